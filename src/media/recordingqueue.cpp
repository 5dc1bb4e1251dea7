#include "media/recordingqueue.h"
#include "media/logging.h"

#include "media/aviwriter.h"
#include "media/jpegencoder.h"
#include "media/sidefile.h"
#include "media/videoencoder.h"
#include "media/workerthread.h"

#include <QDebug>
#include <QFile>
#include <QLoggingCategory>

#include <opencv2/videoio.hpp>

#include <algorithm>
#include <malloc.h>


namespace Yx {

namespace {

// One line per written tick (encoding | tick to written, microseconds); off
// unless asked for with QT_LOGGING_RULES="irisel.media.writer.picture.debug=true".
Q_LOGGING_CATEGORY(lcPicture, "irisel.media.writer.picture", QtInfoMsg)

// Quality of the recorded JPEG pictures: close to what the movie library's
// MJPG encoder gives, at a fraction of its time.
const int kJpegQuality = 90;
// Memory the pictures waiting for an encoder may hold, bytes.
const qint64 kBacklogBytes = qint64(256) << 20;
// Blocks of this size or more get mappings of their own (see pictureMappings).
const int kMmapThreshold = 256 * 1024;

// A recording allocates and frees pictures of hundreds of kilobytes, 120
// times a second, on several threads, between small allocations of every
// size. Left to itself the allocator soon serves such blocks from its arenas
// (its threshold for mappings rises with the first large block freed), and
// the holes they leave among the small blocks make the arenas grow over the
// first half hour of a long recording. With a fixed threshold every picture
// has a mapping of its own, given back whole when it is freed: the process
// stays at the same size for as long as it records. Set once per process.
void pictureMappings()
{
    static std::once_flag once;
    std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold); });
}

} // namespace

RecordingQueue::Mutex::Mutex()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&m_mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    pthread_condattr_t conditionAttributes;
    pthread_condattr_init(&conditionAttributes);
    pthread_condattr_setclock(&conditionAttributes, CLOCK_MONOTONIC);
    pthread_cond_init(&m_condition, &conditionAttributes);
    pthread_condattr_destroy(&conditionAttributes);
}

RecordingQueue::Mutex::~Mutex()
{
    pthread_cond_destroy(&m_condition);
    pthread_mutex_destroy(&m_mutex);
}

void RecordingQueue::Mutex::wait()
{
    pthread_cond_wait(&m_condition, &m_mutex);
}

void RecordingQueue::Mutex::wakeOne()
{
    pthread_cond_signal(&m_condition);
}

void RecordingQueue::Mutex::wakeAll()
{
    pthread_cond_broadcast(&m_condition);
}

void RecordingQueue::Mutex::lock()
{
    pthread_mutex_lock(&m_mutex);
}

void RecordingQueue::Mutex::unlock()
{
    pthread_mutex_unlock(&m_mutex);
}

bool RecordingQueue::Mutex::try_lock()
{
    return pthread_mutex_trylock(&m_mutex) == 0;
}

RecordingQueue::RecordingQueue(Prepare prepare) : m_prepare(std::move(prepare))
{
    pictureMappings();
}

RecordingQueue::~RecordingQueue()
{
    finish();
}

bool RecordingQueue::openMovie(const QString &path, int fourcc, double fps, int width, int height)
{
    const qint64 pictureBytes = std::max<qint64>(1, qint64(width) * height * 3);
    // At most two seconds of ticks, and never more than the memory bound.
    m_bound = int(std::max<qint64>(4, std::min<qint64>(qint64(2 * std::max(1.0, fps)), kBacklogBytes / pictureBytes)));
    if (fourcc == cv::VideoWriter::fourcc('M', 'J', 'P', 'G')) {
        // Pictures are compressed by TurboJPEG on several threads at once.
        m_avi = std::make_unique<AviWriter>();
        m_movieOpen = m_avi->open(path, width, height, fps);
        if (!m_movieOpen)
            m_avi.reset();
        // Pictures are independent: every core can compress one.
        m_threadCount = int(std::max(2u, std::min(4u, std::thread::hardware_concurrency())));
        return m_movieOpen;
    }
    // The other codecs: compressed by libavcodec in tick order (each picture
    // may depend on the one before), one picture out for each in, written to
    // the same AVI writer as it comes.
    if (!VideoEncoder::encodes(fourcc)) {
        qCDebug(lcMedia).noquote() << "No encoder for the codec" << QString::number(fourcc, 16);
        return false;
    }
    m_encoder = std::make_unique<VideoEncoder>();
    const char code[4] = {char(fourcc & 0xff), char((fourcc >> 8) & 0xff), char((fourcc >> 16) & 0xff),
                          char((fourcc >> 24) & 0xff)};
    m_avi = std::make_unique<AviWriter>();
    m_movieOpen = m_encoder->open(fourcc, width, height, fps)
                  && m_avi->open(path, m_encoder->width(), m_encoder->height(), fps, code);
    if (!m_movieOpen) {
        m_encoder.reset();
        m_avi.reset();
    }
    m_threadCount = 1; // one encoder, pictures in order
    return m_movieOpen;
}

bool RecordingQueue::openSideFile(const QString &path, const QByteArray &header)
{
    m_side = std::make_unique<SideFileWriter>();
    if (!m_side->open(path))
        return false;
    if (!header.isEmpty())
        m_side->writeTextLine(header);
    return true;
}

void RecordingQueue::startThreads()
{
    for (int i = 0; i < m_threadCount; ++i)
        m_threads.emplace_back([this] {
#ifdef __linux__
            pthread_setname_np(pthread_self(), "WriterEncoder");
#endif
            run();
        });
}

void RecordingQueue::push(Tick tick)
{
    if (m_finished)
        return;
    if (m_threads.empty())
        startThreads();
    if (!tick.repeat && m_pendingPictures.load() >= m_bound && m_hasPicture) {
        // The encoders are behind: keep the rate with the previous picture and
        // its own line rather than grow without limit.
        tick.repeat = true;
        tick.line = m_lastLine;
        ++m_repeatedForBacklog;
        if (!m_behind)
            qCDebug(lcMedia) << "Recording falls behind its rate: the previous picture is repeated until the encoder "
                        "catches up.";
        m_behind = true;
    } else if (!tick.repeat) {
        m_behind = false;
    }
    if (!tick.repeat) {
        m_hasPicture = true;
        ++m_pendingPictures;
    }
    m_lastLine = tick.line;

    Job job;
    job.sequence = m_nextSequence++;
    job.tick = std::move(tick);
    {
        std::lock_guard<Mutex> lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    const qint64 pushed = ++m_pushed;
    const int depth = int(pushed - m_written.load());
    if (depth > m_maxDepth.load())
        m_maxDepth = depth;
    m_mutex.wakeOne();
}

RecordingQueue::Result RecordingQueue::prepare(Job &job, JpegEncoder *encoder)
{
    Result result;
    result.sequence = job.sequence;
    result.line = std::move(job.tick.line);
    result.tickTime = job.tick.tickTime;
    result.repeat = job.tick.repeat;
    if (result.repeat || !m_movieOpen)
        return result;
    const qint64 start = monotonicMicroseconds();
    try {
        cv::Mat picture = m_prepare(job.tick.image, job.tick.datas, job.tick.timestamp);
        if (encoder)
            result.failed = !encoder->encode(picture, result.jpeg);
        else
            result.picture = picture;
    } catch (const cv::Exception &e) {
        qCDebug(lcMedia).noquote() << "Picture couldn't be prepared:" << QString::fromStdString(e.what());
        result.failed = true;
    }
    job.tick.image.release(); // the source's picture is not held longer than needed
    result.encodeUs = monotonicMicroseconds() - start;
    return result;
}

void RecordingQueue::run()
{
    std::unique_ptr<JpegEncoder> encoder;
    if (m_avi && !m_encoder)
        encoder = std::make_unique<JpegEncoder>(kJpegQuality);
    std::unique_lock<Mutex> lock(m_mutex);
    for (;;) {
        while (!m_stopping && m_jobs.empty())
            m_mutex.wait();
        if (m_jobs.empty())
            return; // stopping, and nothing left
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        Result result = prepare(job, encoder.get());
        lock.lock();
        m_done.emplace(result.sequence, std::move(result));
        if (m_sinkBusy)
            continue; // the thread writing now takes it in its turn
        // Write every result whose turn has come; results finished by other
        // threads meanwhile are found on the next pass, under the lock.
        m_sinkBusy = true;
        while (!m_done.empty() && m_done.begin()->first == m_nextToWrite) {
            Result next = std::move(m_done.begin()->second);
            m_done.erase(m_done.begin());
            lock.unlock();
            write(next);
            lock.lock();
            ++m_nextToWrite;
        }
        m_sinkBusy = false;
    }
}

void RecordingQueue::write(Result &result)
{
    const bool picture = !result.repeat;
    if (m_encoder && !result.repeat && !result.failed)
        m_lastPicture = result.picture;
    // Another codec's picture is compressed here, in order, before its line
    // is written: a repeated tick compresses the previous picture again.
    bool key = true;
    if (m_encoder && !m_lastPicture.empty() && !m_encoder->encode(m_lastPicture, m_lastJpeg, key))
        m_lastJpeg.clear();
    if (m_movieOpen && m_encoder && m_lastJpeg.empty()) {
        qCDebug(lcMedia) << "Picture couldn't be compressed: the tick is left out.";
    } else if (m_movieOpen && result.failed && m_lastJpeg.empty()) {
        // No picture to stand in: the line would belong to nothing.
        qCDebug(lcMedia) << "Picture couldn't be encoded: the tick is left out.";
    } else {
        if (m_side)
            m_side->writeTextLine(result.line);
        if (m_avi) {
            if (!m_encoder && !result.repeat && !result.failed)
                m_lastJpeg = std::move(result.jpeg);
            m_avi->writeFrame(m_lastJpeg.data(), m_lastJpeg.size(), key);
        }
    }
    if (picture)
        --m_pendingPictures;
    ++m_written;
    qCDebug(lcPicture).noquote() << result.encodeUs << "|" << (monotonicMicroseconds() - result.tickTime);
}

void RecordingQueue::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    {
        std::lock_guard<Mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_mutex.wakeAll();
    for (std::thread &thread : m_threads)
        thread.join();
    m_threads.clear();
    // Every thread left with nothing queued, and the last writer wrote every result in turn.
    if (m_repeatedForBacklog.load() > 0)
        qCDebug(lcMedia).noquote() << "Recording repeated" << m_repeatedForBacklog.load()
                           << "pictures because the encoder fell behind.";
    if (m_avi)
        m_avi->close();
    m_avi.reset();
    m_encoder.reset();
    if (m_side)
        m_side->close();
    m_side.reset();
    m_movieOpen = false;
}

} // namespace Yx
