// Recording at 120 fps: a writer records 1280x720 frames of a 60 fps and of a
// 120 fps source to MJPG for 20 s. Counters: how much later than one period
// after the previous tick each tick came (p99 and maximum, ms), ticks more than
// one period late, the tick's own duration (p99, ms: it only hands the frame
// on), the time to prepare and encode one picture off the tick (write p99 and
// maximum, ms, against the 8.33 ms period), the time from a tick to its picture
// on disk (latency p99, ms), the queue depth (ticks handed on and not yet
// written: p99 and maximum), ticks that repeated a picture because the queue
// was full, the ticks per second, ticks before the first frame arrived (they
// write nothing), and lines lost (lines of writing ticks missing from the side
// file, or pictures of the movie without their line).
//
// BM_Encoder compares the MJPG encoders on the same pictures: FFmpeg through
// the movie library, the movie library's own MJPEG writer (which encodes in
// parallel), TurboJPEG with our AVI writer on one thread, and the recording
// queue (TurboJPEG on every core, written in order). The CPU column is the
// whole process's time, which a busy machine changes less than the wall time.
#include "media/framepublisher.h"
#include "media/aviwriter.h"
#include "media/jpegencoder.h"
#include "media/moviefile.h"
#include "media/recordingoptions.h"
#include "media/recordingqueue.h"
#include "media/workerthread.h"
#include "media/writer.h"

#include <benchmark/benchmark.h>

#include <QLoggingCategory>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace {

const int kFps = 120;
const double kSeconds = 20.0;

// Textured 1280x720 pictures, alike enough to compress as camera pictures do.
std::vector<cv::Mat> texturedPictures()
{
    std::vector<cv::Mat> pictures;
    for (int i = 0; i < 8; ++i) {
        cv::Mat picture(720, 1280, CV_8UC3);
        cv::randu(picture, 0, 256);
        cv::GaussianBlur(picture, picture, cv::Size(0, 0), 4);
        cv::circle(picture, cv::Point(200 + 100 * i, 360), 80, cv::Scalar(30, 30, 30), -1);
        pictures.push_back(picture);
    }
    return pictures;
}

// A camera on its own thread at `fps`, cycling through textured pictures.
class Camera : public Yx::FramePublisher
{
    Q_OBJECT
public:
    explicit Camera(int fps) : m_pictures(texturedPictures())
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1000 / fps);
        m_timer.moveToThread(&m_thread);
        moveToThread(&m_thread);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            Yx::Frame frame{m_pictures[m_count % m_pictures.size()].clone(), Yx::time_stamp::now(), {}};
            emit onFrame(frame);
            emit onFrameData(frame.timestamp, {{5, 640}, {6, 360}, {4, 30}, {3, 0}, {9, m_count}, {2, 2}});
            ++m_count;
        });
        m_thread.start();
        QMetaObject::invokeMethod(&m_timer, "start", Qt::QueuedConnection);
    }
    ~Camera() override
    {
        QMetaObject::invokeMethod(&m_timer, "stop", Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    qint32 play() override { return 0; }
    qint32 pause() override { return 0; }
    qint32 stop() override { return 0; }
    qint32 state() override { return 3; }
    double frameRate() override { return 1000.0 / m_timer.interval(); }
    QSharedPointer<Yx::ManagerFilter> filterManager() override { return {}; }

private:
    QThread m_thread;
    QTimer m_timer;
    std::vector<cv::Mat> m_pictures;
    int m_count = 0;
};

// The writer's debug lines: per tick "duration_us | start_us | rate | depth",
// per written picture "encode_us | latency_us".
struct Tick
{
    double durationUs;
    qint64 start;
    int depth;
};
// Two locks: the tick never waits for an encoder thread's line.
QMutex ticksLock;
std::vector<Tick> ticks;
QMutex picturesLock;
std::vector<std::pair<double, double>> pictures;

void collectTicks(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    const QStringList parts = message.split(QStringLiteral(" | "));
    if (qstrcmp(context.category, "irisel.media.writer") == 0 && parts.size() == 4) {
        QMutexLocker lock(&ticksLock);
        ticks.push_back({parts[0].toDouble(), parts[1].toLongLong(), parts[3].toInt()});
    } else if (qstrcmp(context.category, "irisel.media.writer.picture") == 0 && parts.size() == 2) {
        QMutexLocker lock(&picturesLock);
        pictures.emplace_back(parts[0].toDouble(), parts[1].toDouble());
    }
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[size_t(p * double(values.size() - 1))];
}

void BM_Recorder(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("record"));
    qint64 written = 0;
    qint64 repeated = 0;
    {
        QMutexLocker lock(&ticksLock);
        QMutexLocker picturesLocker(&picturesLock);
        ticks.clear();
        pictures.clear();
    }
    for (auto _ : state) {
        auto camera = QSharedPointer<Camera>::create(int(state.range(0)));
        camera->setPairCount(6);
        QThread::msleep(200); // the camera is running before recording starts
        QLoggingCategory::setFilterRules(
            QStringLiteral("irisel.media.writer.debug=true\nirisel.media.writer.picture.debug=true"));
        qInstallMessageHandler(collectTicks);
        {
            auto writer = QSharedPointer<Yx::Writer>::create(QSize(1280, 720), kFps, base,
                                                             cv::VideoWriter::fourcc('M', 'J', 'P', 'G'));
            writer->open(camera, QSharedPointer<Information>(), true);
            QThread::msleep(int(kSeconds * 1000));
            emit writer->onRelease();
            QThread::msleep(200); // the release has stopped the ticks
            written = writer->writtenTicks();
            repeated = writer->repeatedForBacklog();
        }
        qInstallMessageHandler(nullptr);
        QLoggingCategory::setFilterRules(QString());
    }

    const double periodUs = 1e6 / kFps;
    std::vector<double> lateness, durations, depths, encodes, latencies;
    int late = 0;
    {
        QMutexLocker lock(&ticksLock);
        QMutexLocker picturesLocker(&picturesLock);
        for (const auto &picture : pictures) {
            if (picture.first > 0) // repeated pictures are not encoded again
                encodes.push_back(picture.first / 1000.0);
            latencies.push_back(picture.second / 1000.0);
        }
        for (size_t i = 0; i < ticks.size(); ++i) {
            durations.push_back(ticks[i].durationUs / 1000.0);
            depths.push_back(ticks[i].depth);
            if (i == 0)
                continue;
            // How much later than one period after the previous tick this one came.
            const double behind = double(ticks[i].start - ticks[i - 1].start) - periodUs;
            lateness.push_back(std::max(0.0, behind) / 1000.0);
            if (behind > periodUs)
                ++late;
        }
    }
    MovieFile recorded(base + ".avi", base + ".yxf");
    const int tickCount = int(ticks.size());
    state.counters["ticks_per_s"] =
        tickCount > 1 ? 1e6 * (tickCount - 1) / double(ticks.back().start - ticks.front().start) : 0;
    state.counters["late_p99_ms"] = percentile(lateness, 0.99);
    state.counters["late_max_ms"] = percentile(lateness, 1.0);
    state.counters["ticks_late_over_period"] = late;
    state.counters["tick_p99_ms"] = percentile(durations, 0.99);
    state.counters["tick_max_ms"] = percentile(durations, 1.0);
    state.counters["write_p99_ms"] = percentile(encodes, 0.99);
    state.counters["write_max_ms"] = percentile(encodes, 1.0);
    state.counters["latency_p99_ms"] = percentile(latencies, 0.99);
    state.counters["queue_depth_p99"] = percentile(depths, 0.99);
    state.counters["queue_depth_max"] = percentile(depths, 1.0);
    state.counters["repeated_for_backlog"] = double(repeated);
    state.counters["period_ms"] = periodUs / 1000.0;
    state.counters["lines"] = recorded.lineCount;
    state.counters["movie_frames"] = recorded.frameCount;
    state.counters["ticks_without_frame"] = double(tickCount - written);
    // Lines written by the ticks but missing from the file, plus pictures without their line.
    state.counters["lost_lines"] =
        double(std::abs(written - recorded.lineCount) + std::abs(recorded.frameCount - recorded.lineCount));
}

} // namespace

BENCHMARK(BM_Recorder)->ArgName("camera_fps")->Arg(60)->Arg(120)->Iterations(1)->Unit(benchmark::kSecond);

// The encoders on 240 pictures of 1280x720: wall time per picture, the
// pictures per second that gives, and the bytes per picture.
enum EncoderKind { FFmpegMovieLibrary, MovieLibraryMjpeg, TurboJpegOneThread, TurboJpegQueue };

void BM_Encoder(benchmark::State &state)
{
    const auto kind = EncoderKind(state.range(0));
    const std::vector<cv::Mat> source = texturedPictures();
    const int count = 240;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("encoded.avi"));
    const int mjpg = cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
    double seconds = 0;
    for (auto _ : state) {
        const qint64 start = Yx::monotonicMicroseconds();
        if (kind == FFmpegMovieLibrary || kind == MovieLibraryMjpeg) {
            cv::VideoWriter movie(path.toStdString(), kind == FFmpegMovieLibrary ? cv::CAP_FFMPEG : cv::CAP_OPENCV_MJPEG,
                                  mjpg, kFps, cv::Size(1280, 720), true);
            for (int i = 0; i < count; ++i)
                movie.write(source[size_t(i) % source.size()]);
            movie.release();
        } else if (kind == TurboJpegOneThread) {
            Yx::AviWriter movie;
            movie.open(path, 1280, 720, kFps);
            Yx::JpegEncoder encoder(90);
            std::vector<unsigned char> jpeg;
            for (int i = 0; i < count; ++i) {
                encoder.encode(source[size_t(i) % source.size()], jpeg);
                movie.writeFrame(jpeg.data(), jpeg.size());
            }
            movie.close();
        } else {
            Yx::RecordingQueue queue([](const cv::Mat &image, const std::vector<Yx::frame_data> &, Yx::time_stamp) {
                return image;
            });
            queue.openMovie(path, mjpg, kFps, 1280, 720);
            for (int i = 0; i < count; ++i) {
                // Never into the bound: every picture is encoded, none repeated.
                while (queue.depth() >= queue.backlogBound() - 1)
                    QThread::usleep(200);
                Yx::RecordingQueue::Tick tick;
                tick.image = source[size_t(i) % source.size()];
                queue.push(std::move(tick));
            }
            queue.finish();
        }
        seconds = double(Yx::monotonicMicroseconds() - start) / 1e6;
    }
    state.counters["ms_per_frame"] = 1000.0 * seconds / count;
    state.counters["frames_per_s"] = count / seconds;
    state.counters["bytes_per_frame"] = double(QFileInfo(path).size()) / count;
    MovieFile check(path);
    state.counters["frames_read_back"] = check.frameCount;
}

BENCHMARK(BM_Encoder)
    ->ArgName("ffmpeg0_cvmjpeg1_turbo2_queue3")
    ->DenseRange(0, 3)
    ->MeasureProcessCPUTime() // every thread that encodes counts
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Every codec of the recording panel through the recording queue, 1280 x 720
// textured pictures: pictures per second it compresses and writes (the
// predicting codecs on one thread, in order), bytes per picture, and the
// pictures the container reader gives back.
void BM_PanelCodec(benchmark::State &state)
{
    const QVector<Yx::CodecChoice> codecs = Yx::codecChoices();
    const int fourcc = Yx::platformFourcc(codecs[int(state.range(0))].fourcc);
    const std::vector<cv::Mat> source = texturedPictures();
    const int count = 240;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("encoded.avi"));
    double seconds = 0;
    for (auto _ : state) {
        const qint64 start = Yx::monotonicMicroseconds();
        Yx::RecordingQueue queue([](const cv::Mat &image, const std::vector<Yx::frame_data> &, Yx::time_stamp) {
            return image;
        });
        queue.openMovie(path, fourcc, kFps, 1280, 720);
        for (int i = 0; i < count; ++i) {
            while (queue.depth() >= queue.backlogBound() - 1)
                QThread::usleep(200);
            Yx::RecordingQueue::Tick tick;
            tick.image = source[size_t(i) % source.size()];
            queue.push(std::move(tick));
        }
        queue.finish();
        seconds = double(Yx::monotonicMicroseconds() - start) / 1e6;
    }
    state.SetLabel(codecs[int(state.range(0))].text.toStdString());
    state.counters["ms_per_frame"] = 1000.0 * seconds / count;
    state.counters["frames_per_s"] = count / seconds;
    state.counters["bytes_per_frame"] = double(QFileInfo(path).size()) / count;
    MovieFile check(path);
    state.counters["frames_read_back"] = check.frameCount;
}

BENCHMARK(BM_PanelCodec)
    ->ArgName("codec")
    ->DenseRange(0, 4)
    ->MeasureProcessCPUTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

#include "bench_recorder.moc"
