/*
 * Emulates the V4L2 capture driver behind the interposed C library calls. Emulator::plug()
 * registers a CameraState under the canonical path of each node, then creates the node files and
 * their links. Hooks::open() turns each open of those paths into an OpenFile whose eventfd is the
 * descriptor the program sees. ioctls reach dispatch() under the camera lock, and the program must
 * call them in order: REQBUFS, mmap, QBUF, STREAMON, then poll and DQBUF, then STREAMOFF. A sensor
 * thread started by STREAMON moves buffers from the queued list to the done list and keeps each
 * eventfd's count at the number of done buffers, which is how real poll() wakes. EmulatedCamera
 * lets a test read the same state under the same lock.
 */
#include "v4l2emulator.h"

#include "emulatorhooks.h"
#include "testpattern.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <opencv2/core.hpp>

#include <turbojpeg.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace V4l2Emulation {

namespace Hooks {
// Counts registered node paths, open handles and live mappings; the interposed entry points do no
// lookup while it is 0.
std::atomic<int> inUse{0};
}

namespace {

struct Buffer
{
    // A buffer moves from Dequeued to Queued on QBUF, from Queued to Done when the sensor thread
    // fills it, and back to Dequeued on DQBUF or STREAMOFF.
    enum State { Dequeued, Queued, Done };
    // Start of the buffer in the memfd, index * bufferLength. The program passes this same value
    // as its mmap offset.
    size_t offset = 0;
    quint32 bytesused = 0;
    quint32 sequence = 0;
    timeval timestamp{};
    bool error = false;
    State state = Dequeued;
};

struct OpenFile;

// Resolves symlinks and relative parts, so a by-id or by-path link reaches the same key as its
// node. A path that does not exist gives an empty key, and open then falls through to the C
// library.
std::string canonical(const char *path)
{
    char resolved[PATH_MAX];
    return ::realpath(path, resolved) ? std::string(resolved) : std::string();
}

template <size_t N> void copyText(__u8 (&field)[N], const QString &text)
{
    // Zero-filling first and copying at most N - 1 bytes leaves the field always NUL-terminated: a
    // 40-byte name in a 32-byte field keeps 31 bytes.
    std::memset(field, 0, N);
    const QByteArray bytes = text.toUtf8();
    std::memcpy(field, bytes.constData(), std::min<size_t>(N - 1, size_t(bytes.size())));
}

size_t pageAligned(size_t n)
{
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: 320 x 240 YUYV needs 153600 bytes, 37.5 pages of 4096, which
    // becomes 38 pages, or 155648 bytes.
    return (n + page - 1) / page * page;
}

} // namespace

// Everything the driver of one camera holds. Guarded by `lock`.
struct CameraState
{
    // Owned copy of the description; format, size and the control pointers all point into it, so
    // it stays unchanged after plug.
    CameraSpec spec;
    QString node, metadataNode, idLink, pathLink;
    QStringList links;                // every link made for its nodes
    std::string nodeKey, metadataKey; // canonical paths

    // Mutable so that const getters and the const-qualified ioctl helpers can still lock it.
    mutable std::mutex lock;
    // Notified on QBUF, on each finished frame, on stop and on unplug; the sensor thread and
    // blocking DQBUF both wait on it.
    std::condition_variable changed;
    // Set once by unplugCamera; every later ioctl or mmap on the camera's handles answers ENODEV.
    bool gone = false;
    // Current value per control id, seeded with every spec control's default at plug, which keeps
    // values.at() from throwing for a spec control.
    std::map<quint32, int> values;

    // The format, as the last VIDIOC_S_FMT and VIDIOC_S_PARM left it.
    const Format *format = nullptr;
    const FrameSize *size = nullptr;
    int bytesPerLine = 0;
    quint32 sizeImage = 0;
    v4l2_fract interval{1, 30};

    // The capture queue and the handle that owns it.
    OpenFile *owner = nullptr;
    std::vector<Buffer> buffers;
    size_t bufferLength = 0;
    int memfd = -1;
    unsigned char *memory = nullptr;
    size_t memorySize = 0;
    bool streaming = false;
    // vb2 answers polls with an error until a buffer is queued after
    // VIDIOC_REQBUFS or VIDIOC_STREAMOFF.
    bool waitingForBuffers = true;
    // queued holds buffer indices in QBUF order and the sensor fills the front one; done holds
    // them in completion order and DQBUF takes the front one.
    std::deque<int> queued, done;
    std::thread generator;
    // Asks the sensor thread to leave its loop; stopGenerator sets it and clears it again after
    // the join.
    bool stopGenerator = false;
    // The stream failed (failAfterFrames), until VIDIOC_STREAMOFF; it fails once.
    bool failed = false;
    // Survives STREAMOFF, unlike failed, so a camera's stream fails at most once in its life.
    bool hasFailed = false;

    quint64 delivered = 0;
    // Successful DQBUFs, compared against failAfterFrames and vanishAfterFrames.
    quint64 dequeued = 0;
    // Changed under mappingLock rather than the camera lock, hence atomic, so it can be read
    // without either lock.
    std::atomic<int> mapped{0};
    // Handles open on either node, not owned here: each stays alive through the registry's
    // shared_ptr until close removes it from this list.
    std::vector<OpenFile *> files;

    const Control *control(quint32 id) const
    {
        // First control with the id, or null. Absent controls are returned too, so callers test
        // fault themselves.
        for (const Control &c : spec.controls)
            if (c.id == id)
                return &c;
        return nullptr;
    }
};

namespace {

struct OpenFile
{
    std::shared_ptr<CameraState> camera;
    bool metadata = false;
    // The eventfd's number is also the descriptor open() returns, so close() and poll() act on a
    // real kernel object.
    int fd = -1; // an eventfd: readable while a buffer is done
    // Taken from O_NONBLOCK at open time only: DQBUF with nothing done then answers EAGAIN instead
    // of waiting.
    bool nonblocking = false;
};

// Every camera ever plugged stays here: handles may outlive a camera.
struct Registry
{
    std::mutex lock;
    // The bool marks the metadata node. Unplug erases both entries, so the paths stop opening
    // while handles already open stay in files.
    std::map<std::string, std::pair<std::shared_ptr<CameraState>, bool>> nodes; // key: canonical path
    std::unordered_map<int, std::shared_ptr<OpenFile>> files;
    // Holds every camera ever plugged, so its state outlives the unplug; unplugAll walks this
    // list.
    std::vector<std::shared_ptr<CameraState>> cameras;
};

Registry &registry()
{
    // Allocated and never deleted, so no destructor runs at exit and hooks called late in process
    // teardown still find it.
    static Registry *r = new Registry; // lives for the whole run
    return *r;
}

// Mappings of emulated buffers, looked up on every munmap: a fixed table so
// that nothing is allocated under its lock.
struct Mapping
{
    // A null address marks a free slot.
    void *address;
    CameraState *camera;
};
// Guards the table and the counts it changes. It is taken after a camera lock in mmap, and never
// the other way round.
std::mutex mappingLock;
Mapping mappings[512];

void addMapping(void *address, CameraState *camera)
{
    std::lock_guard<std::mutex> guard(mappingLock);
    // Takes the first free slot and counts the mapping in the camera and in inUse;
    // Hooks::unmapping undoes both.
    for (Mapping &m : mappings)
        if (!m.address) {
            m = {address, camera};
            camera->mapped++;
            Hooks::inUse++;
            return;
        }
}

std::shared_ptr<OpenFile> fileOf(int fd)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    const auto it = r.files.find(fd);
    // A shared_ptr copy keeps the handle alive for the call even if another thread closes it
    // meanwhile.
    return it == r.files.end() ? nullptr : it->second;
}

// Keeps the handle's eventfd count equal to the number of done buffers.
void signalDone(CameraState &c)
{
    // Called with the camera lock held; with no owner there is no eventfd to update.
    if (!c.owner)
        return;
    // The eventfd is non-blocking, so each read returns the whole counter and zeroes it, and the
    // loop ends at EAGAIN. The write then sets the counter to the number of done buffers, for
    // example 2 with two frames ready, so the descriptor is readable exactly while a frame waits.
    quint64 drain;
    while (::read(c.owner->fd, &drain, sizeof drain) > 0) {
    }
    const quint64 n = c.done.size();
    if (n && ::write(c.owner->fd, &n, sizeof n) < 0) {
        // cannot fail below the counter's maximum
    }
}

void wakeAll(CameraState &c)
{
    const quint64 one = 1;
    // A write of 1 to every handle's eventfd wakes any real poll blocked on it, so that pollMask
    // is asked again and sees the change.
    for (OpenFile *f : c.files)
        if (::write(f->fd, &one, sizeof one) < 0) {
        }
    c.changed.notify_all();
}

bool autoActive(const CameraState &c, const Control &control)
{
    // True only when the control names a master and that master is in automatic mode. An absent or
    // disabled master never counts as automatic, so its dependent stays active.
    if (!control.autoId)
        return false;
    const Control *master = c.control(control.autoId);
    if (!master || master->fault == Control::Absent || master->fault == Control::Disabled)
        return false;
    const int v = c.values.at(master->id);
    // For exposure every mode but manual is automatic: item 3, aperture priority, counts. For a
    // boolean master any nonzero value does.
    return master->id == V4L2_CID_EXPOSURE_AUTO ? v != V4L2_EXPOSURE_MANUAL : v != 0;
}

// ----- Formats -----

int bytesPerLineOf(const Format &f, int width)
{
    switch (f.pixelformat) {
    // 320 pixels with 64 bytes of padding give 704; compressed formats report 0, as V4L2 does for
    // them.
    case V4L2_PIX_FMT_YUYV: return width * 2 + f.rowPadding;
    case V4L2_PIX_FMT_RGB24: return width * 3;
    default: return 0; // compressed
    }
}

quint32 sizeImageOf(const Format &f, int width, int height)
{
    switch (f.pixelformat) {
    case V4L2_PIX_FMT_YUYV: return quint32(bytesPerLineOf(f, width) * height);
    case V4L2_PIX_FMT_RGB24: return quint32(width * height * 3);
    // A compressed frame gets a worst case of two bytes per pixel: MJPG at 1280 x 720 may use up
    // to 1,843,200 bytes.
    default: return quint32(width * height * 2); // the most a compressed frame may take
    }
}

const Format *findFormat(const CameraSpec &spec, quint32 pixelformat)
{
    for (const Format &f : spec.formats)
        if (f.pixelformat == pixelformat)
            return &f;
    // Null when the camera lacks that pixel format; callers fall back or answer EINVAL.
    return nullptr;
}

const FrameSize *nearestSize(const Format &f, int width, int height)
{
    // Needs a format with at least one size. Distance is the sum of the width and height
    // differences, and on a tie the earlier size wins.
    const FrameSize *best = &f.sizes.front();
    for (const FrameSize &s : f.sizes)
        if (std::abs(s.width - width) + std::abs(s.height - height) <
            std::abs(best->width - width) + std::abs(best->height - height))
            best = &s;
    return best;
}

double seconds(const v4l2_fract &f)
{
    // A zero denominator counts as 0 seconds rather than dividing by zero.
    return f.denominator ? double(f.numerator) / f.denominator : 0.0;
}

v4l2_fract nearestInterval(const FrameSize &s, const v4l2_fract &wanted)
{
    // Needs at least one interval, and on a tie the first, the default, stays.
    v4l2_fract best = s.intervals.front();
    for (const v4l2_fract &i : s.intervals)
        if (std::abs(seconds(i) - seconds(wanted)) < std::abs(seconds(best) - seconds(wanted)))
            best = i;
    return best;
}

void fillPix(v4l2_pix_format &pix, const Format &f, const FrameSize &s)
{
    // Zeroing first clears every field this function does not set.
    std::memset(&pix, 0, sizeof pix);
    pix.width = quint32(s.width);
    pix.height = quint32(s.height);
    pix.pixelformat = f.pixelformat;
    pix.field = V4L2_FIELD_NONE;
    pix.bytesperline = quint32(bytesPerLineOf(f, s.width));
    pix.sizeimage = sizeImageOf(f, s.width, s.height);
    pix.colorspace = V4L2_COLORSPACE_SRGB;
}

// ----- Frames -----

// Renders frame `sequence` of the current format into a buffer.
class FrameMaker
{
public:
    // A TurboJPEG compressor is made only for MJPG; for any other format m_jpeg stays null.
    FrameMaker(bool colour, quint32 pixelformat, int width, int height, int bytesPerLine)
        : m_colour(colour), m_pixelformat(pixelformat), m_width(width), m_height(height), m_bytesPerLine(bytesPerLine)
    {
        if (pixelformat == V4L2_PIX_FMT_MJPEG)
            m_jpeg = tjInitCompress();
    }
    ~FrameMaker()
    {
        if (m_jpeg)
            tjDestroy(m_jpeg);
    }

    // Returns bytesused for the buffer, or 0 when a JPEG could not be made or did not fit in
    // capacity.
    quint32 render(quint32 sequence, unsigned char *out, size_t capacity)
    {
        const cv::Mat bgr = TestPattern::picture(m_colour, m_width, m_height, sequence);
        switch (m_pixelformat) {
        case V4L2_PIX_FMT_YUYV:
            TestPattern::encodeYuyv(bgr, m_bytesPerLine, out);
            // Always the full padded size, padding included, matching sizeImage for YUYV.
            return quint32(m_bytesPerLine * m_height);
        case V4L2_PIX_FMT_MJPEG: {
            // Sized to TurboJPEG's worst case for 4:2:2; with TJFLAG_NOREALLOC the compressor
            // writes into this vector instead of allocating its own buffer.
            m_compressed.resize(tjBufSize(m_width, m_height, TJSAMP_422));
            unsigned char *jpeg = m_compressed.data();
            unsigned long size = m_compressed.size();
            if (!m_jpeg ||
                tjCompress2(m_jpeg, bgr.data, m_width, int(bgr.step), m_height, TJPF_BGR, &jpeg, &size, TJSAMP_422, 90,
                            TJFLAG_NOREALLOC) != 0 ||
                size > capacity)
                return 0;
            std::memcpy(out, jpeg, size);
            return quint32(size);
        }
        case V4L2_PIX_FMT_RGB24: {
            // Wraps the driver's buffer without copying, with unpadded rows, and swaps blue and
            // red in each pixel.
            cv::Mat rgb(m_height, m_width, CV_8UC3, out);
            for (int y = 0; y < m_height; ++y)
                for (int x = 0; x < m_width; ++x) {
                    const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
                    rgb.at<cv::Vec3b>(y, x) = {p[2], p[1], p[0]};
                }
            return quint32(m_width * m_height * 3);
        }
        // Formats with no renderer, such as H.264, get up to 4096 zero bytes, which no decoder
        // accepts as a picture.
        default:
            std::memset(out, 0, std::min<size_t>(capacity, 4096));
            return quint32(std::min<size_t>(capacity, 4096));
        }
    }

private:
    bool m_colour;
    quint32 m_pixelformat;
    int m_width, m_height, m_bytesPerLine;
    tjhandle m_jpeg = nullptr;
    std::vector<unsigned char> m_compressed;
};

void unplugCamera(const std::shared_ptr<CameraState> &c);

// The camera's sensor: while streaming, fills the oldest queued buffer at
// every frame interval; a frame that finds no queued buffer is dropped.
void generate(std::shared_ptr<CameraState> c)
{
    // Holds the camera lock except while rendering. The shared_ptr parameter keeps the state alive
    // for as long as the thread runs.
    pthread_setname_np(pthread_self(), "v4l2-emulator");
    std::unique_lock<std::mutex> lock(c->lock);
    // Built once per stream: S_FMT is refused while buffers exist, so the format cannot change
    // under it.
    FrameMaker maker(c->spec.colour, c->format->pixelformat, c->size->width, c->size->height, c->bytesPerLine);
    // An interval of 1/30 gives a period of about 33.3 ms.
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds(c->interval)));
    const bool paced = c->spec.paced;
    const auto started = std::chrono::steady_clock::now();
    quint32 slot = 0;
    auto stopped = [&] { return c->stopGenerator || c->gone || !c->streaming; };
    for (;;) {
        // wait_until returns the predicate's value, so true means the stream was stopped rather
        // than the period having run out.
        if (paced) {
            // Frame n is ready at the end of period n.
            if (c->changed.wait_until(lock, started + period * (slot + 1), stopped))
                break;
            // Fallen behind (a busy machine): the frames of the past are lost.
            const auto periods = quint32((std::chrono::steady_clock::now() - started) / period);
            if (periods > slot + 1)
                slot = periods - 1;
        } else {
            // Unpaced streams make a frame as soon as a buffer is queued; QBUF's notify wakes this
            // wait.
            c->changed.wait(lock, [&] { return stopped() || !c->queued.empty(); });
            if (stopped())
                break;
        }
        // The sequence number advances even when no buffer is queued, so a dropped frame leaves a
        // gap, as with a real driver.
        const quint32 sequence = slot++;
        if (c->queued.empty())
            continue;
        const int index = c->queued.front();
        c->queued.pop_front();
        unsigned char *target = c->memory + c->buffers[size_t(index)].offset;
        const size_t capacity = c->bufferLength;
        // With corruptEvery 3, sequences 0, 3, 6 and so on are garbled.
        const bool corrupt = c->spec.corruptEvery > 0 && sequence % quint32(c->spec.corruptEvery) == 0;
        // The buffer is in neither list while it renders, so QBUF and DQBUF cannot touch it.
        // STREAMOFF and close join this thread before freeing the memory.
        lock.unlock(); // the buffer belongs to the driver until it is done
        quint32 used = maker.render(sequence, target, capacity);
        // For used = 1000, bytes 500..999 are zeroed.
        if (corrupt) // a transfer that lost packets: the frame's second half is missing
            std::memset(target + used / 2, 0, used - used / 2);
        lock.lock();
        // STREAMOFF has already returned every buffer as dequeued, so this frame is not recorded.
        if (stopped())
            break; // STREAMOFF gives every buffer back
        Buffer &b = c->buffers[size_t(index)];
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // CLOCK_MONOTONIC in microseconds, matching the TIMESTAMP_MONOTONIC flag that describe()
        // reports.
        b.timestamp = {now.tv_sec, now.tv_nsec / 1000};
        b.sequence = sequence;
        b.bytesused = used;
        b.error = corrupt;
        b.state = Buffer::Done;
        c->done.push_back(index);
        ++c->delivered;
        signalDone(*c);
        c->changed.notify_all();
    }
}

// Ends the sensor thread; called without the camera's lock.
void stopGenerator(CameraState &c)
{
    // The thread object is swapped out under the lock so only one caller joins it, and the join
    // happens without the lock because the sensor thread needs the lock to leave its loop.
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(c.lock);
        c.stopGenerator = true;
        c.changed.notify_all();
        thread.swap(c.generator);
    }
    if (thread.joinable()) {
        // A thread cannot join itself, so when this runs on the sensor thread it is detached
        // instead.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
    std::lock_guard<std::mutex> guard(c.lock);
    // Cleared so that a later STREAMON starts a thread that runs.
    c.stopGenerator = false;
}

// VIDIOC_STREAMOFF: every buffer goes back to the application, dequeued.
void cancelQueue(CameraState &c)
{
    // Caller holds the lock and has already stopped the sensor thread.
    c.failed = false;
    c.streaming = false;
    // Until the next QBUF, a poll for input answers POLLERR.
    c.waitingForBuffers = true;
    c.queued.clear();
    c.done.clear();
    for (Buffer &b : c.buffers)
        b.state = Buffer::Dequeued;
    signalDone(c);
    c.changed.notify_all();
}

// Frees the buffers; mappings the application keeps stay valid (the
// memory goes when they are unmapped).
void freeBuffers(CameraState &c)
{
    // Only the driver's own mapping and memfd go; a mapping the program still holds keeps the
    // shared memory alive.
    if (c.memory)
        Real::munmap(c.memory, c.memorySize);
    if (c.memfd >= 0)
        Real::close(c.memfd);
    c.memory = nullptr;
    c.memfd = -1;
    c.memorySize = 0;
    c.buffers.clear();
}

void releaseQueue(const std::shared_ptr<CameraState> &c, OpenFile *file)
{
    {
        std::lock_guard<std::mutex> guard(c->lock);
        // Only the handle that owns the queue releases it; the lock is dropped before
        // stopGenerator, which takes it itself.
        if (c->owner != file)
            return;
    }
    stopGenerator(*c); // streaming until it ended: nothing frees the buffers under it
    std::lock_guard<std::mutex> guard(c->lock);
    cancelQueue(*c);
    freeBuffers(*c);
    c->owner = nullptr;
}

void unplugCamera(const std::shared_ptr<CameraState> &c)
{
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        // Taken out of the registry first so that new opens fall through; each erased key lowers
        // inUse. A second unplug finds nothing to erase and then stops at the gone check.
        for (const std::string &key : {c->nodeKey, c->metadataKey})
            if (!key.empty() && r.nodes.erase(key))
                Hooks::inUse--;
    }
    {
        std::lock_guard<std::mutex> guard(c->lock);
        if (c->gone)
            return;
        c->gone = true;
        // Wakes pollers through the eventfds and a blocked DQBUF through the condition variable;
        // both then see gone.
        wakeAll(*c);
    }
    stopGenerator(*c);
    // The kernel removes the nodes, then udev the links.
    for (const QString &path : QStringList{c->node, c->metadataNode} + c->links)
        if (!path.isEmpty())
            ::unlink(QFile::encodeName(path).constData());
}

// ----- The ioctls -----

int queryCap(const CameraState &c, bool metadata, v4l2_capability &cap)
{
    std::memset(&cap, 0, sizeof cap);
    copyText(cap.driver, c.spec.driver);
    copyText(cap.card, c.spec.card);
    copyText(cap.bus_info, c.spec.busInfo);
    cap.version = (6u << 16) | (1u << 8);
    // The metadata node reports meta capture in device_caps, and capabilities covers both nodes
    // when the camera has a metadata node.
    const quint32 video = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
    const quint32 meta = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
    cap.device_caps = metadata ? meta : video;
    cap.capabilities = video | (c.spec.metadataNode ? meta : 0) | V4L2_CAP_DEVICE_CAPS;
    return 0;
}

int enumFmt(const CameraState &c, bool metadata, v4l2_fmtdesc &d)
{
    // index and type are kept across the memset because the caller's enumeration depends on them.
    const quint32 index = d.index, type = d.type;
    std::memset(&d, 0, sizeof d);
    d.index = index;
    d.type = type;
    if (metadata) {
        // The metadata node offers a single format, at index 0.
        if (type != V4L2_BUF_TYPE_META_CAPTURE || index > 0)
            return EINVAL;
        d.pixelformat = V4L2_META_FMT_UVC;
        copyText(d.description, QStringLiteral("UVC Payload Header Metadata"));
        return 0;
    }
    // An index past the last format ends the program's enumeration with EINVAL.
    if (type != V4L2_BUF_TYPE_VIDEO_CAPTURE || index >= c.spec.formats.size())
        return EINVAL;
    const Format &f = c.spec.formats[index];
    d.pixelformat = f.pixelformat;
    d.flags =
        (f.pixelformat == V4L2_PIX_FMT_MJPEG || f.pixelformat == V4L2_PIX_FMT_H264) ? V4L2_FMT_FLAG_COMPRESSED : 0;
    copyText(d.description, f.description);
    return 0;
}

int enumFrameSizes(const CameraState &c, v4l2_frmsizeenum &e)
{
    const Format *f = findFormat(c.spec, e.pixel_format);
    // A format with listsSizes false answers EINVAL from the first index on, as if it listed
    // nothing.
    if (!f || !f->listsSizes || e.index >= f->sizes.size())
        return EINVAL;
    const FrameSize &s = f->sizes[e.index];
    std::memset(e.reserved, 0, sizeof e.reserved);
    e.type = V4L2_FRMSIZE_TYPE_DISCRETE;
    e.discrete = {quint32(s.width), quint32(s.height)};
    return 0;
}

int enumFrameIntervals(const CameraState &c, v4l2_frmivalenum &e)
{
    const Format *f = findFormat(c.spec, e.pixel_format);
    if (!f || !f->listsSizes)
        return EINVAL;
    // Intervals are listed only for an exact listed size; any other size answers EINVAL.
    for (const FrameSize &s : f->sizes)
        if (quint32(s.width) == e.width && quint32(s.height) == e.height) {
            if (e.index >= s.intervals.size())
                return EINVAL;
            std::memset(e.reserved, 0, sizeof e.reserved);
            e.type = V4L2_FRMIVAL_TYPE_DISCRETE;
            e.discrete = s.intervals[e.index];
            return 0;
        }
    return EINVAL;
}

int handleFormat(CameraState &c, bool metadata, unsigned long request, v4l2_format &f)
{
    // G_FMT reports the current format. S_FMT and TRY_FMT fall back to the first format for an
    // unknown fourcc and snap to the nearest listed size.
    if (metadata || f.type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return EINVAL;
    if (request == VIDIOC_G_FMT) {
        fillPix(f.fmt.pix, *c.format, *c.size);
        return 0;
    }
    const Format *chosen = findFormat(c.spec, f.fmt.pix.pixelformat);
    // Asking the front camera for H.264 gives MJPG, its first format.
    if (!chosen)
        chosen = &c.spec.formats.front();
    const FrameSize *size = nearestSize(*chosen, int(f.fmt.pix.width), int(f.fmt.pix.height));
    fillPix(f.fmt.pix, *chosen, *size);
    // TRY_FMT returns the adjusted answer without changing the camera.
    if (request == VIDIOC_TRY_FMT)
        return 0;
    // Buffers are sized from sizeImage, so the format stays fixed until REQBUFS 0 frees them.
    if (!c.buffers.empty())
        return EBUSY;
    c.format = chosen;
    c.size = size;
    c.bytesPerLine = bytesPerLineOf(*chosen, size->width);
    c.sizeImage = sizeImageOf(*chosen, size->width, size->height);
    // As UVC does: the supported interval nearest to the one in use.
    c.interval = nearestInterval(*size, c.interval);
    return 0;
}

int parm(CameraState &c, bool metadata, unsigned long request, v4l2_streamparm &p)
{
    // ENOTTY is the answer for an ioctl the driver does not implement.
    if (c.spec.refusesParm || metadata)
        return ENOTTY;
    if (p.type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return EINVAL;
    if (request == VIDIOC_S_PARM) {
        // The rate is fixed while streaming because the sensor thread computed its period at
        // start.
        if (c.streaming)
            return EBUSY;
        const v4l2_fract wanted = p.parm.capture.timeperframe;
        c.interval =
            (wanted.numerator && wanted.denominator) ? nearestInterval(*c.size, wanted) : c.size->intervals.front();
    }
    // Both G_PARM and S_PARM answer with the interval now in use.
    std::memset(&p.parm, 0, sizeof p.parm);
    p.parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
    p.parm.capture.timeperframe = c.interval;
    return 0;
}

int requestBuffers(CameraState &c, OpenFile *file, v4l2_requestbuffers &req)
{
    // Only MMAP buffers on the video node are offered.
    if (file->metadata || req.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || req.memory != V4L2_MEMORY_MMAP)
        return EINVAL;
    // Another handle's queue blocks this one until that handle frees or closes it.
    if (c.owner && c.owner != file)
        return EBUSY;
    if (c.streaming)
        return EBUSY;
    std::memset(req.reserved, 0, sizeof req.reserved);
    req.capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP | V4L2_BUF_CAP_SUPPORTS_ORPHANED_BUFS;
    // Any earlier buffers go first, whatever the new count.
    freeBuffers(c);
    // A count of 0 frees the buffers and gives up ownership.
    if (req.count == 0) {
        c.owner = nullptr;
        return 0;
    }
    // The count is clamped to 2..32: a request for 1 gets 2 and one for 100 gets 32; the granted
    // count goes back in req.count.
    const quint32 count = std::min<quint32>(std::max<quint32>(req.count, 2), 32);
    // Page-aligned so that every buffer's offset is a valid mmap offset into the memfd.
    c.bufferLength = pageAligned(c.sizeImage);
    c.memorySize = c.bufferLength * count;
    c.memfd = ::memfd_create("v4l2-emulator", MFD_CLOEXEC);
    if (c.memfd < 0 || ::ftruncate(c.memfd, off_t(c.memorySize)) != 0)
        return ENOMEM;
    void *memory = Real::mmap(nullptr, c.memorySize, PROT_READ | PROT_WRITE, MAP_SHARED, c.memfd, 0);
    if (memory == MAP_FAILED) {
        freeBuffers(c);
        return ENOMEM;
    }
    c.memory = static_cast<unsigned char *>(memory);
    c.buffers.resize(count);
    for (quint32 i = 0; i < count; ++i)
        c.buffers[i].offset = c.bufferLength * i;
    c.owner = file;
    c.waitingForBuffers = true;
    req.count = count;
    return 0;
}

// Keeps the caller's type. length reports sizeImage rather than the page-rounded bufferLength.
void describe(const CameraState &c, quint32 index, v4l2_buffer &b)
{
    const Buffer &buffer = c.buffers[index];
    const quint32 type = b.type;
    std::memset(&b, 0, sizeof b);
    b.index = index;
    b.type = type;
    b.memory = V4L2_MEMORY_MMAP;
    b.m.offset = quint32(buffer.offset);
    b.length = c.sizeImage;
    b.field = V4L2_FIELD_NONE;
    b.flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_SOE;
    if (buffer.state == Buffer::Queued)
        b.flags |= V4L2_BUF_FLAG_QUEUED;
    // Payload size, sequence and timestamp are reported only for a filled buffer.
    if (buffer.state == Buffer::Done) {
        b.flags |= V4L2_BUF_FLAG_DONE | (buffer.error ? V4L2_BUF_FLAG_ERROR : 0);
        b.bytesused = buffer.bytesused;
        b.sequence = buffer.sequence;
        b.timestamp = buffer.timestamp;
    }
}

int queryBuffer(const CameraState &c, v4l2_buffer &b)
{
    if (b.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b.index >= c.buffers.size())
        return EINVAL;
    describe(c, b.index, b);
    return 0;
}

int queueBuffer(CameraState &c, OpenFile *file, v4l2_buffer &b)
{
    // A handle that does not own the queue gets EBUSY when another handle owns it and EINVAL when
    // nobody does.
    if (c.owner != file)
        return c.owner ? EBUSY : EINVAL;
    if (b.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b.memory != V4L2_MEMORY_MMAP || b.index >= c.buffers.size())
        return EINVAL;
    Buffer &buffer = c.buffers[b.index];
    // Queuing a buffer twice, or one still waiting to be dequeued, is refused.
    if (buffer.state != Buffer::Dequeued)
        return EINVAL; // already queued
    buffer.state = Buffer::Queued;
    buffer.bytesused = 0;
    buffer.error = false;
    c.waitingForBuffers = false;
    c.queued.push_back(int(b.index));
    // Wakes an unpaced sensor thread waiting for a buffer.
    c.changed.notify_all();
    describe(c, b.index, b);
    return 0;
}

int dequeueBuffer(CameraState &c, OpenFile *file, v4l2_buffer &b, std::unique_lock<std::mutex> &lock)
{
    if (c.owner != file)
        return c.owner ? EBUSY : EINVAL;
    if (b.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b.memory != V4L2_MEMORY_MMAP)
        return EINVAL;
    if (!c.streaming)
        return EINVAL;
    // Failure is tested before the done list, so EIO comes back even while frames are waiting.
    if (c.failed)
        return EIO;
    // With failAfterFrames 5, five DQBUFs succeed and the sixth answers EIO. The stream then stays
    // failed until STREAMOFF, and hasFailed stops a repeat.
    if (c.spec.failAfterFrames > 0 && !c.hasFailed && c.dequeued >= quint64(c.spec.failAfterFrames)) {
        c.failed = c.hasFailed = true;
        return EIO;
    }
    if (c.done.empty()) {
        if (file->nonblocking)
            return EAGAIN;
        // The wait releases the lock. STREAMOFF wakes it with nothing done, which answers EINVAL
        // below, and an unplug answers ENODEV.
        c.changed.wait(lock, [&] { return !c.done.empty() || !c.streaming || c.gone; });
        if (c.gone)
            return ENODEV;
        if (c.done.empty())
            return EINVAL;
    }
    const int index = c.done.front();
    c.done.pop_front();
    describe(c, quint32(index), b);
    c.buffers[size_t(index)].state = Buffer::Dequeued;
    // The buffer is back with the program now, so DONE is cleared while ERROR stays.
    b.flags &= ~quint32(V4L2_BUF_FLAG_DONE);
    ++c.dequeued;
    signalDone(c);
    return 0;
}

int queryControl(const CameraState &c, v4l2_queryctrl &q)
{
    // With a NEXT flag the answer is the control with the smallest id above the given one, so
    // enumeration follows id order, not spec order; id 0 with the flag gives the lowest id.
    const quint32 next = q.id & (V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
    const quint32 id = q.id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
    const Control *found = nullptr;
    for (const Control &ctrl : c.spec.controls) {
        // Absent controls do not exist for queries, in lookups and in enumeration alike.
        if (ctrl.fault == Control::Absent)
            continue;
        if (next ? (ctrl.id > id && (!found || ctrl.id < found->id)) : ctrl.id == id)
            found = &ctrl;
    }
    if (!found)
        return EINVAL;
    std::memset(&q, 0, sizeof q);
    q.id = found->id;
    q.type = found->type;
    copyText(q.name, found->name);
    q.minimum = found->minimum;
    q.maximum = found->maximum;
    q.step = found->step;
    q.default_value = found->defaultValue;
    if (found->fault == Control::Disabled)
        q.flags |= V4L2_CTRL_FLAG_DISABLED;
    // A dependent control whose master is automatic is reported inactive.
    if (autoActive(c, *found))
        q.flags |= V4L2_CTRL_FLAG_INACTIVE;
    return 0;
}

int queryMenu(const CameraState &c, v4l2_querymenu &m)
{
    static const char *const exposureModes[] = {"Auto Mode", "Manual Mode", "Shutter Priority Mode",
                                                "Aperture Priority Mode"};
    const Control *ctrl = c.control(m.id);
    // The index must lie in the range and have its bit set: for the eye camera's 0b0011, index 2
    // answers EINVAL.
    if (!ctrl || ctrl->fault == Control::Absent || ctrl->type != V4L2_CTRL_TYPE_MENU || int(m.index) < ctrl->minimum ||
        int(m.index) > ctrl->maximum || !((ctrl->menuItems >> m.index) & 1u))
        return EINVAL;
    const QByteArray name = ctrl->id == V4L2_CID_EXPOSURE_AUTO && m.index < 4
                                ? QByteArray(exposureModes[m.index])
                                : QByteArray("Item ") + QByteArray::number(m.index);
    __u8 text[sizeof m.name] = {};
    std::memcpy(text, name.constData(), std::min<size_t>(sizeof text - 1, size_t(name.size())));
    std::memcpy(m.name, text, sizeof text); // a packed field: copied, not bound
    m.reserved = 0;
    return 0;
}

int getControl(const CameraState &c, v4l2_control &v)
{
    const Control *ctrl = c.control(v.id);
    if (!ctrl || ctrl->fault == Control::Absent || ctrl->fault == Control::Disabled ||
        ctrl->fault == Control::ReadEinval)
        return EINVAL;
    if (ctrl->fault == Control::ReadEio)
        return EIO;
    // In automatic mode the camera's own choice is read, not the stored value.
    v.value = autoActive(c, *ctrl) ? ctrl->automaticValue : c.values.at(ctrl->id);
    return 0;
}

int setControl(CameraState &c, v4l2_control &v)
{
    const Control *ctrl = c.control(v.id);
    if (!ctrl || ctrl->fault == Control::Absent || ctrl->fault == Control::Disabled)
        return EINVAL;
    if (ctrl->fault == Control::WriteEio)
        return EIO;
    // Writes are refused while the master is automatic, even an in-range value.
    if (autoActive(c, *ctrl))
        return EACCES; // its automatic mode is on
    int value = v.value;
    if (ctrl->type == V4L2_CTRL_TYPE_MENU) {
        // Menus take only an existing item and are never rounded or clamped.
        if (value < ctrl->minimum || value > ctrl->maximum || !((ctrl->menuItems >> value) & 1u))
            return EINVAL;
    } else {
        // As UVC does: rounded to the step, then clamped to the range.
        const int step = std::max(1, ctrl->step);
        if (value > ctrl->minimum)
            value = int(ctrl->minimum + (qint64(value) - ctrl->minimum + step / 2) / step * step);
        value = std::min(std::max(value, ctrl->minimum), ctrl->maximum);
    }
    c.values[ctrl->id] = value;
    // The stored value is echoed back, so the caller sees the rounding.
    v.value = value;
    return 0;
}

int dispatch(OpenFile *file, unsigned long request, void *arg)
{
    const std::shared_ptr<CameraState> &camera = file->camera;
    CameraState &c = *camera;
    // Stream starts and stops are handled apart because STREAMOFF must drop the lock to join the
    // sensor thread.
    if (request == VIDIOC_STREAMON || request == VIDIOC_STREAMOFF) {
        std::unique_lock<std::mutex> lock(c.lock);
        if (c.gone)
            return ENODEV;
        if (file->metadata || *static_cast<int *>(arg) != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return EINVAL;
        // STREAMOFF on a camera that has no queue owner is a harmless no-op; STREAMON there is an
        // error.
        if (c.owner != file)
            return c.owner ? EBUSY : (request == VIDIOC_STREAMON ? EINVAL : 0);
        if (request == VIDIOC_STREAMON) {
            if (c.buffers.empty())
                return EINVAL;
            // A frame costs its full sizeImage, or a quarter of it for MJPG, and is multiplied by
            // the frame rate.
            const qint64 perFrame = c.format->pixelformat == V4L2_PIX_FMT_MJPEG ? c.sizeImage / 4 : c.sizeImage;
            if (c.spec.bandwidth > 0 && perFrame / seconds(c.interval) > c.spec.bandwidth)
                return ENOSPC;
            // A second STREAMON while streaming succeeds without starting another thread.
            if (!c.streaming) {
                c.streaming = true;
                c.generator = std::thread(generate, camera);
            }
            return 0;
        }
        lock.unlock();
        stopGenerator(c); // streaming until it ended: nothing frees the buffers under it
        lock.lock();
        cancelQueue(c);
        return 0;
    }

    std::unique_lock<std::mutex> lock(c.lock);
    if (c.gone)
        return ENODEV;
    // With vanishAfterFrames 10, the 11th DQBUF that finds a frame ready unplugs the camera. The
    // lock is dropped first because unplugCamera takes it and joins the sensor thread.
    if (request == VIDIOC_DQBUF && c.spec.vanishAfterFrames > 0 && c.dequeued >= quint64(c.spec.vanishAfterFrames) &&
        !c.done.empty()) {
        // Pulled out between the poll that saw this frame and its dequeue.
        lock.unlock();
        unplugCamera(camera);
        return ENODEV;
    }
    switch (request) {
    case VIDIOC_QUERYCAP: return queryCap(c, file->metadata, *static_cast<v4l2_capability *>(arg));
    case VIDIOC_ENUM_FMT: return enumFmt(c, file->metadata, *static_cast<v4l2_fmtdesc *>(arg));
    default: break;
    }
    // STREAMON and STREAMOFF on the metadata node were already refused above with EINVAL.
    if (file->metadata)
        return ENOTTY; // the metadata node answers only the two above here
    switch (request) {
    case VIDIOC_ENUM_FRAMESIZES: return enumFrameSizes(c, *static_cast<v4l2_frmsizeenum *>(arg));
    case VIDIOC_ENUM_FRAMEINTERVALS: return enumFrameIntervals(c, *static_cast<v4l2_frmivalenum *>(arg));
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT: return handleFormat(c, false, request, *static_cast<v4l2_format *>(arg));
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: return parm(c, false, request, *static_cast<v4l2_streamparm *>(arg));
    case VIDIOC_REQBUFS: return requestBuffers(c, file, *static_cast<v4l2_requestbuffers *>(arg));
    case VIDIOC_QUERYBUF: return queryBuffer(c, *static_cast<v4l2_buffer *>(arg));
    case VIDIOC_QBUF: return queueBuffer(c, file, *static_cast<v4l2_buffer *>(arg));
    case VIDIOC_DQBUF: return dequeueBuffer(c, file, *static_cast<v4l2_buffer *>(arg), lock);
    case VIDIOC_QUERYCTRL: return queryControl(c, *static_cast<v4l2_queryctrl *>(arg));
    case VIDIOC_QUERYMENU: return queryMenu(c, *static_cast<v4l2_querymenu *>(arg));
    case VIDIOC_G_CTRL: return getControl(c, *static_cast<v4l2_control *>(arg));
    case VIDIOC_S_CTRL: return setControl(c, *static_cast<v4l2_control *>(arg));
    default: return ENOTTY;
    }
}

// The poll answer of one handle, as vb2 gives it.
short pollMask(OpenFile *file, short events)
{
    CameraState &c = *file->camera;
    std::lock_guard<std::mutex> guard(c.lock);
    short mask;
    // Once unplugged, every handle reports error and hang-up, plus POLLPRI when asked for.
    if (c.gone)
        mask = POLLERR | POLLHUP | POLLPRI;
    else if (file->metadata || c.owner != file || !c.streaming || c.failed
             || (c.waitingForBuffers && (events & POLLIN)))
        mask = POLLERR;
    else
        mask = c.done.empty() ? 0 : (POLLIN | POLLRDNORM);
    // POLLERR and POLLHUP are reported whether asked for or not, as poll() does.
    return mask & (events | POLLERR | POLLHUP);
}

} // namespace

// ----- Hooks -----

namespace Hooks {

bool open(const char *path, int flags, int *fd)
{
    // A null or nonexistent path, or one no camera registered, is left to the C library.
    if (!path)
        return false;
    const std::string key = canonical(path);
    if (key.empty())
        return false;
    std::shared_ptr<CameraState> camera;
    bool metadata = false;
    Registry &r = registry();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        const auto it = r.nodes.find(key);
        if (it == r.nodes.end())
            return false;
        camera = it->second.first;
        metadata = it->second.second;
    }
    auto file = std::make_shared<OpenFile>();
    file->camera = camera;
    file->metadata = metadata;
    file->nonblocking = flags & O_NONBLOCK;
    // Always non-blocking so that signalDone's draining read cannot block; close-on-exec follows
    // the open flags.
    file->fd = ::eventfd(0, EFD_NONBLOCK | ((flags & O_CLOEXEC) ? EFD_CLOEXEC : 0));
    // The open is still claimed: it returns -1, with errno left as eventfd set it.
    if (file->fd < 0) {
        *fd = -1;
        return true;
    }
    {
        std::lock_guard<std::mutex> guard(camera->lock);
        // Listed on the camera before being published in the registry, so any ioctl that finds the
        // handle also finds it in the camera's list.
        camera->files.push_back(file.get());
    }
    {
        std::lock_guard<std::mutex> guard(r.lock);
        r.files[file->fd] = file;
        inUse++;
    }
    *fd = file->fd;
    return true;
}

bool close(int fd, int *result)
{
    std::shared_ptr<OpenFile> file;
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        // Removed from the registry first, so concurrent ioctls on this descriptor already fall
        // through.
        const auto it = r.files.find(fd);
        if (it == r.files.end())
            return false;
        file = it->second;
        r.files.erase(it);
        inUse--;
    }
    // Closing the handle that owns the queue stops the stream and frees the buffers.
    releaseQueue(file->camera, file.get());
    {
        // The camera's list no longer points at the handle before the shared_ptr held here lets it
        // go.
        std::lock_guard<std::mutex> guard(file->camera->lock);
        auto &files = file->camera->files;
        files.erase(std::remove(files.begin(), files.end(), file.get()), files.end());
    }
    *result = Real::close(fd);
    return true;
}

bool ioctl(int fd, unsigned long request, void *arg, int *result)
{
    const std::shared_ptr<OpenFile> file = fileOf(fd);
    if (!file)
        return false;
    // A null argument answers EFAULT without reaching dispatch; errors follow the ioctl convention
    // of -1 with errno set.
    const int error = arg ? dispatch(file.get(), request, arg) : EFAULT;
    if (error) {
        errno = error;
        *result = -1;
    } else {
        *result = 0;
    }
    return true;
}

bool mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset, void **result)
{
    const std::shared_ptr<OpenFile> file = fileOf(fd);
    if (!file)
        return false;
    CameraState &c = *file->camera;
    std::lock_guard<std::mutex> guard(c.lock);
    int error = 0;
    // Only a shared mapping starting exactly at a buffer and no longer than bufferLength is
    // granted: with buffers of 155648 bytes, offset 155648 maps buffer 1.
    if (c.gone)
        error = ENODEV;
    else if (file->metadata || !(flags & MAP_SHARED))
        error = EINVAL;
    else if (std::none_of(c.buffers.begin(), c.buffers.end(),
                          [&](const Buffer &b) { return off_t(b.offset) == offset; }) ||
             length > c.bufferLength)
        error = EINVAL;
    if (error) {
        errno = error;
        *result = MAP_FAILED;
        return true;
    }
    *result = Real::mmap(addr, length, prot, flags, c.memfd, offset);
    // The memfd is mapped, not the handle's eventfd, so the program and the driver share the same
    // pages.
    if (*result != MAP_FAILED)
        addMapping(*result, &c);
    return true;
}

void unmapping(void *addr)
{
    std::lock_guard<std::mutex> guard(mappingLock);
    // Matches only a mapping's start address; an unmap that starts elsewhere changes no count.
    for (Mapping &m : mappings)
        if (m.address == addr) {
            m.camera->mapped--;
            m.address = nullptr;
            inUse--;
            return;
        }
}

bool poll(struct pollfd *fds, nfds_t count, int timeout, int *result)
{
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        // A set with no emulated descriptor goes entirely to the C library.
        if (std::none_of(fds, fds + count, [&](const pollfd &p) { return r.files.count(p.fd) != 0; }))
            return false;
    }
    std::vector<std::shared_ptr<OpenFile>> files(count);
    for (nfds_t i = 0; i < count; ++i)
        files[i] = fileOf(fds[i].fd);
    std::vector<short> wanted(count);
    for (nfds_t i = 0; i < count; ++i)
        wanted[i] = fds[i].events;
    // Used only for a positive timeout. A negative timeout keeps wait negative, so the real poll
    // blocks without limit; 0 makes a single pass.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    for (;;) {
        // Answers that need no waiting: an error, a done buffer.
        int ready = 0;
        for (nfds_t i = 0; i < count; ++i)
            if (files[i] && pollMask(files[i].get(), wanted[i]))
                ++ready;
        int wait = timeout;
        // Something is already ready: the real poll only collects the state of the other
        // descriptors, without waiting.
        if (ready)
            wait = 0;
        else if (timeout > 0)
            wait = int(std::max<qint64>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                       .count()));
        // Emulated descriptors are watched for POLLIN on their eventfds, which become readable
        // when a frame is done or the camera is woken. The events the caller asked for are
        // restored right after.
        for (nfds_t i = 0; i < count; ++i)
            fds[i].events = files[i] ? POLLIN : wanted[i];
        // A real poll error is passed on as is, with its errno.
        const int n = Real::poll(fds, count, wait);
        for (nfds_t i = 0; i < count; ++i)
            fds[i].events = wanted[i];
        if (n < 0) {
            *result = n;
            return true;
        }
        ready = 0;
        for (nfds_t i = 0; i < count; ++i) {
            // Each emulated descriptor's revents are replaced by the driver's answer, whatever the
            // eventfd reported.
            if (files[i])
                fds[i].revents = pollMask(files[i].get(), wanted[i]);
            if (fds[i].revents)
                ++ready;
        }
        // An eventfd can wake the poll after another thread has dequeued the frame; with nothing
        // ready and time left, the loop waits again.
        if (ready || wait == 0) {
            *result = ready;
            return true;
        }
        // Woken for nothing (the buffer was taken meanwhile): wait on.
    }
}

} // namespace Hooks

// ----- The test side -----

EmulatedCamera::EmulatedCamera(std::shared_ptr<CameraState> state) : d(std::move(state)) {}

const CameraSpec &EmulatedCamera::spec() const
{
    return d->spec;
}

QString EmulatedCamera::node() const
{
    return d->node;
}

QString EmulatedCamera::metadataNode() const
{
    return d->metadataNode;
}

QString EmulatedCamera::link() const
{
    // The by-id link when the camera has one, else the by-path link; both name the video node's
    // index-0 link.
    return d->idLink.isEmpty() ? d->pathLink : d->idLink;
}

void EmulatedCamera::unplug()
{
    unplugCamera(d);
}

bool EmulatedCamera::plugged() const
{
    std::lock_guard<std::mutex> guard(d->lock);
    return !d->gone;
}

int EmulatedCamera::control(quint32 id) const
{
    std::lock_guard<std::mutex> guard(d->lock);
    const auto it = d->values.find(id);
    // INT_MIN for an id the spec lacks. This is the stored value, not the automatic one that
    // VIDIOC_G_CTRL may report.
    return it == d->values.end() ? INT_MIN : it->second;
}

quint32 EmulatedCamera::pixelformat() const
{
    std::lock_guard<std::mutex> guard(d->lock);
    return d->format->pixelformat;
}

int EmulatedCamera::width() const
{
    std::lock_guard<std::mutex> guard(d->lock);
    return d->size->width;
}

int EmulatedCamera::height() const
{
    std::lock_guard<std::mutex> guard(d->lock);
    return d->size->height;
}

double EmulatedCamera::fps() const
{
    std::lock_guard<std::mutex> guard(d->lock);
    // The inverse of the interval: 1/30 s gives 30.0, and a zero numerator gives 0.
    return d->interval.numerator ? double(d->interval.denominator) / d->interval.numerator : 0.0;
}

bool EmulatedCamera::streaming() const
{
    std::lock_guard<std::mutex> guard(d->lock);
    return d->streaming;
}

int EmulatedCamera::buffers() const
{
    std::lock_guard<std::mutex> guard(d->lock);
    return int(d->buffers.size());
}

int EmulatedCamera::mappedBuffers() const
{
    // Read without the camera lock because the count is atomic and changes under mappingLock.
    return d->mapped;
}

int EmulatedCamera::openFiles() const
{
    std::lock_guard<std::mutex> guard(d->lock);
    return int(d->files.size());
}

quint64 EmulatedCamera::framesDelivered() const
{
    std::lock_guard<std::mutex> guard(d->lock);
    return d->delivered;
}

namespace {

QString linkPath(const QString &base, const QString &sub, const QString &name, int index)
{
    // An empty name means no link: with base /tmp/x, sub by-id, name N and index 1 the path is
    // /tmp/x/v4l/by-id/N-video-index1.
    if (name.isEmpty())
        return QString();
    return base + QStringLiteral("/v4l/") + sub + QLatin1Char('/') + name + QStringLiteral("-video-index%1").arg(index);
}

// udev's links, relative as udev makes them; none for a camera pulled out.
void makeLinks(const std::shared_ptr<CameraState> &c)
{
    // Runs under the camera lock so that an unplug cannot interleave, and makes nothing for a
    // camera already pulled out.
    std::lock_guard<std::mutex> guard(c->lock);
    if (c->gone)
        return;
    const QString base = QFileInfo(c->node).absolutePath();
    const auto link = [&](const QString &sub, const QString &name, int index, const QString &target) {
        const QString path = linkPath(base, sub, name, index);
        if (path.isEmpty() || target.isEmpty())
            return;
        QDir(base).mkpath(QStringLiteral("v4l/") + sub);
        ::unlink(QFile::encodeName(path).constData());
        // Recorded even if the symlink fails, so unplug still tries to remove it.
        c->links.append(path);
        // The target is relative: the link sits two folders below base, so ../../videoN reaches
        // the node.
        if (::symlink(QFile::encodeName(QStringLiteral("../../") + QFileInfo(target).fileName()).constData(),
                      QFile::encodeName(path).constData()) != 0)
            qWarning("V4L2 emulation: link %s couldn't be made", qPrintable(path));
    };
    for (const QString &sub : {QStringLiteral("by-id"), QStringLiteral("by-path")}) {
        const QString &name = sub == QLatin1String("by-id") ? c->spec.idLink : c->spec.pathLink;
        link(sub, name, 0, c->node);
        // A camera without a metadata node has an empty path here, and no index-1 link is made.
        link(sub, name, 1, c->metadataNode);
    }
}

} // namespace

namespace Emulator {

std::shared_ptr<EmulatedCamera> plug(const QString &folder, const CameraSpec &spec, int node, int linksAfterMs)
{
    // The spec needs at least one format with at least one size: format and size point into this
    // copy, not into the argument.
    auto c = std::make_shared<CameraState>();
    c->spec = spec;
    for (const Control &ctrl : spec.controls)
        c->values[ctrl.id] = ctrl.defaultValue;
    c->format = &c->spec.formats.front();
    c->size = &c->format->sizes.front();
    c->bytesPerLine = bytesPerLineOf(*c->format, c->size->width);
    c->sizeImage = sizeImageOf(*c->format, c->size->width, c->size->height);
    // A size listed without intervals starts at 1/30 s.
    c->interval = c->size->intervals.empty() ? v4l2_fract{1, 30} : c->size->intervals.front();

    QDir dir(folder);
    const QString base = QString::fromStdString(canonical(QFile::encodeName(dir.absolutePath()).constData()));
    // The video node takes number node and the metadata node takes node + 1, so a camera with
    // metadata uses two numbers.
    c->node = base + QStringLiteral("/video%1").arg(node);
    if (spec.metadataNode)
        c->metadataNode = base + QStringLiteral("/video%1").arg(node + 1);
    // Keys come from the canonical folder plus the file name, the same string realpath later
    // returns for the created file.
    c->nodeKey = QFile::encodeName(c->node).toStdString();
    c->metadataKey = QFile::encodeName(c->metadataNode).toStdString();

    // Known before the nodes appear: whoever sees them can open them.
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        r.cameras.push_back(c);
        r.nodes[c->nodeKey] = {c, false};
        Hooks::inUse++;
        if (spec.metadataNode) {
            r.nodes[c->metadataKey] = {c, true};
            Hooks::inUse++;
        }
    }
    for (const QString &path : {c->node, c->metadataNode})
        if (!path.isEmpty()) {
            QFile f(path);
            // Empty files, so the paths exist; canonical() needs that to resolve them on open.
            f.open(QIODevice::WriteOnly);
        }
    c->idLink = linkPath(base, QStringLiteral("by-id"), spec.idLink, 0);
    c->pathLink = linkPath(base, QStringLiteral("by-path"), spec.pathLink, 0);
    if (linksAfterMs <= 0) {
        makeLinks(c);
    } else {
        std::thread([c, linksAfterMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(linksAfterMs));
            makeLinks(c);
        }).detach();
    }
    return std::make_shared<EmulatedCamera>(c);
}

void unplugAll()
{
    std::vector<std::shared_ptr<CameraState>> cameras;
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        // Copied under the registry lock because unplugCamera takes that lock itself; cameras
        // already unplugged return early.
        cameras = r.cameras;
    }
    for (const auto &c : cameras)
        unplugCamera(c);
}

bool interposed()
{
    // The ioctl every call of the program finds must be this library's.
    Dl_info mine{}, found{};
    // True only when the ioctl found through global lookup lives in the same loaded object as
    // unplugAll, this library.
    void *global = dlsym(RTLD_DEFAULT, "ioctl");
    return global && dladdr(reinterpret_cast<void *>(&unplugAll), &mine) && dladdr(global, &found) &&
           mine.dli_fbase == found.dli_fbase;
}

} // namespace Emulator

} // namespace V4l2Emulation
