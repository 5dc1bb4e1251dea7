/*
 * Implements the capture layer over Video4Linux2. The backend lists the folder's video nodes that
 * can capture and stream, names each by its stable by-id or by-path link, and opens one into a
 * camera that holds the node's descriptor in a shared Fd. The camera maps the program's property
 * numbers onto V4L2 controls and their automatic switches, converting exposure between log2
 * seconds and the driver's 100 µs units. Each stream built from the camera shares that descriptor
 * and lists format, size and interval combinations as capabilities. On run it sets the format,
 * maps the driver's buffers and starts a thread that polls the node and an eventfd, hands each
 * filled buffer to the sample callback, and reports through the end callback when the camera fails
 * by itself.
 */
#include "media/capture/v4l2backend.h"
#include "media/logging.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <linux/videodev2.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace Yx {
namespace Capture {

namespace {

// Retries while a signal interrupts the call, so callers see only real failures; otherwise it
// returns what ::ioctl returns, with errno set on -1.
int xioctl(int fd, unsigned long request, void *arg)
{
    int r;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
}

// A file descriptor shared by a camera and its capture graph.
struct Fd
{
    explicit Fd(int fd) : fd(fd) {}
    // Closes the descriptor when the last holder lets go: the camera and every stream built from
    // it share one Fd through shared_ptr, so a stream keeps the node open even after its camera
    // object is gone.
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int fd;
};

bool captureCapable(int fd, v4l2_capability &cap)
{
    std::memset(&cap, 0, sizeof cap);
    if (xioctl(fd, VIDIOC_QUERYCAP, &cap) == -1)
        return false;
    // When the driver sets V4L2_CAP_DEVICE_CAPS, device_caps describes this node alone, while
    // capabilities covers the whole device, which may include metadata or output nodes.
    const quint32 caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

QString cString(const __u8 *text, size_t size)
{
    // The driver's fixed-size text fields need not end in a NUL, so the length is bounded by the
    // field size.
    return QString::fromUtf8(reinterpret_cast<const char *>(text),
                             int(strnlen(reinterpret_cast<const char *>(text), size)));
}

// The stable name of a node: its /dev/v4l/by-id link, else its by-path link,
// else the node itself.
QString stablePath(const QString &devFolder, const QString &node)
{
    // Links are compared by the file they finally resolve to. by-id is searched before by-path and
    // each folder in name order, so the first matching link wins.
    const QString canonical = QFileInfo(node).canonicalFilePath();
    for (const char *sub : {"v4l/by-id", "v4l/by-path"}) {
        QDir dir(devFolder + QLatin1Char('/') + QLatin1String(sub));
        for (const QFileInfo &link : dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
            if (link.canonicalFilePath() == canonical)
                return link.absoluteFilePath();
    }
    return node;
}

// How one of the program's properties maps onto V4L2 controls.
struct ControlMap
{
    quint32 cid = 0;     // 0: the camera has no such control on V4L2
    quint32 autoCid = 0; // its automatic-mode switch, if any
    bool exposure = false;
};

// Maps the property numbers of the capture layer to V4L2 control ids. Roll, any id missing from
// the switch and every unknown id give a zero cid, which the camera methods answer with Failure.
ControlMap controlFor(PropertySet set, int id)
{
    if (set == PropertySet::CameraControl) {
        switch (id) {
        case 0: return {V4L2_CID_PAN_ABSOLUTE, 0, false};
        case 1: return {V4L2_CID_TILT_ABSOLUTE, 0, false};
        case 2: return {}; // roll: none on V4L2
        case 3: return {V4L2_CID_ZOOM_ABSOLUTE, 0, false};
        // Only exposure carries the exposure flag: its value is converted to and from log2
        // seconds, and its automatic switch is a menu rather than an on/off control.
        case 4: return {V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CID_EXPOSURE_AUTO, true};
        case 5: return {V4L2_CID_IRIS_ABSOLUTE, 0, false};
        case 6: return {V4L2_CID_FOCUS_ABSOLUTE, V4L2_CID_FOCUS_AUTO, false};
        default: return {};
        }
    }
    // Every set other than CameraControl is read as VideoProcAmp.
    switch (id) {
    case 0: return {V4L2_CID_BRIGHTNESS, 0, false};
    case 1: return {V4L2_CID_CONTRAST, 0, false};
    case 2: return {V4L2_CID_HUE, V4L2_CID_HUE_AUTO, false};
    case 3: return {V4L2_CID_SATURATION, 0, false};
    case 4: return {V4L2_CID_SHARPNESS, 0, false};
    case 5: return {V4L2_CID_GAMMA, 0, false};
    case 7: return {V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE, false};
    default: return {};
    }
}

bool queryControl(int fd, quint32 cid, v4l2_queryctrl &q)
{
    std::memset(&q, 0, sizeof q);
    q.id = cid;
    // A control that the driver lists but flags as disabled counts as absent.
    return xioctl(fd, VIDIOC_QUERYCTRL, &q) == 0 && !(q.flags & V4L2_CTRL_FLAG_DISABLED);
}

bool getControl(int fd, quint32 cid, int &value)
{
    v4l2_control c{};
    c.id = cid;
    if (xioctl(fd, VIDIOC_G_CTRL, &c) == -1)
        return false;
    value = c.value;
    return true;
}

bool setControl(int fd, quint32 cid, int value)
{
    v4l2_control c{};
    c.id = cid;
    c.value = value;
    return xioctl(fd, VIDIOC_S_CTRL, &c) == 0;
}

bool exposureMenuHas(int fd, int item)
{
    v4l2_querymenu m{};
    m.id = V4L2_CID_EXPOSURE_AUTO;
    // VIDIOC_QUERYMENU fails for menu items the driver does not offer, so success means the item
    // exists.
    m.index = quint32(item);
    return xioctl(fd, VIDIOC_QUERYMENU, &m) == 0;
}

// The automatic exposure mode the camera offers, or -1: UVC cameras mostly
// offer aperture priority (the exposure time chosen by the camera), some
// the fully automatic mode, some only the manual one.
int automaticExposure(int fd)
{
    // Aperture priority is tried first, so a camera offering both automatic modes is put in
    // aperture priority.
    if (exposureMenuHas(fd, V4L2_EXPOSURE_APERTURE_PRIORITY))
        return V4L2_EXPOSURE_APERTURE_PRIORITY;
    if (exposureMenuHas(fd, V4L2_EXPOSURE_AUTO))
        return V4L2_EXPOSURE_AUTO;
    return -1;
}

quint32 subtypeOf(quint32 pixelformat)
{
    switch (pixelformat) {
    case V4L2_PIX_FMT_YUYV: return SubtypeYuy2;
    case V4L2_PIX_FMT_MJPEG: return SubtypeMjpg;
    default: return pixelformat; // kept as reported; the program does not use it
    }
}

quint32 pixelformatOf(quint32 subtype)
{
    // Inverse of subtypeOf for the two known codes; any other value passes back unchanged, so a
    // pixel format kept as reported round-trips.
    if (subtype == SubtypeYuy2)
        return V4L2_PIX_FMT_YUYV;
    if (subtype == SubtypeMjpg)
        return V4L2_PIX_FMT_MJPEG;
    return subtype;
}

class V4l2Stream : public Stream
{
public:
    explicit V4l2Stream(std::shared_ptr<Fd> fd) : m_fd(std::move(fd))
    {
        // The eventfd lets halt wake the capture thread out of poll; without it the stream is
        // invalid and createStream returns null.
        m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        // Capabilities are listed once, here; selectFormat and allocate index into this list.
        listCapabilities();
    }

    ~V4l2Stream() override
    {
        stop();
        if (m_wakeFd >= 0)
            ::close(m_wakeFd);
    }

    bool valid() const { return m_wakeFd >= 0; }

    int capabilityCount() override { return m_caps.size(); }

    qint32 capability(int index, Capability &caps) override
    {
        if (index < 0 || index >= m_caps.size())
            return Failure;
        caps = m_caps[index];
        return Ok;
    }

    qint32 selectFormat(int index) override
    {
        // The format cannot change while buffers are allocated; stop releases them first, a pause
        // does not.
        if (index < 0 || index >= m_caps.size() || !m_buffers.empty())
            return Failure;
        m_selected = index;
        return Ok;
    }

    void setSampleCallback(SampleCallback callback) override { m_callback = std::move(callback); }
    void setEndCallback(EndCallback callback) override { m_endCallback = std::move(callback); }

    qint32 run() override
    {
        if (m_selected < 0)
            return Failure;
        // A thread that is still delivering is left alone and the call answers False.
        if (m_thread.joinable() && !m_ended)
            return False;
        if (m_ended) {
            // The stream ended by itself: start it again from its buffers up.
            halt();
            release();
            m_ended = false;
        }
        // Buffers kept by a pause are reused; only a first run, or one after stop or an end,
        // allocates them.
        if (m_buffers.empty() && !allocate())
            return Failure;
        // Every mapped buffer is queued before streaming starts, so the driver has a buffer ready
        // for each frame.
        for (size_t i = 0; i < m_buffers.size(); ++i) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = quint32(i);
            if (xioctl(m_fd->fd, VIDIOC_QBUF, &b) == -1) {
                qCDebug(lcMedia) << "Camera buffer couldn't be queued:" << strerror(errno);
                release();
                return Failure;
            }
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(m_fd->fd, VIDIOC_STREAMON, &type) == -1) {
            qCDebug(lcMedia) << "Camera couldn't start streaming:" << strerror(errno);
            release();
            return Failure;
        }
        // Cleared before the thread starts, so a flag left by the last halt does not end the new
        // loop at once.
        m_stopping = false;
        m_thread = std::thread([this] { loop(); });
        return Ok;
    }

    qint32 pause() override
    {
        if (m_selected < 0)
            return Failure;
        // Stops the thread and the streaming but keeps the buffers mapped, so the next run
        // requeues them without setting the format again.
        halt();
        return Ok;
    }

    qint32 stop() override
    {
        halt();
        release();
        return Ok;
    }

private:
    void listCapabilities()
    {
        const int fd = m_fd->fd;
        // Formats, then sizes per format, then intervals per size are enumerated by index until
        // the ioctl fails, which ends each list.
        for (quint32 f = 0;; ++f) {
            v4l2_fmtdesc desc{};
            desc.index = f;
            desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (xioctl(fd, VIDIOC_ENUM_FMT, &desc) == -1)
                break;
            bool listed = false;
            for (quint32 s = 0;; ++s) {
                v4l2_frmsizeenum size{};
                size.index = s;
                size.pixel_format = desc.pixelformat;
                if (xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == -1)
                    break;
                listed = true;
                if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                    addSize(desc.pixelformat, int(size.discrete.width), int(size.discrete.height));
                } else {
                    // Stepwise or continuous: the smallest and the largest size.
                    addSize(desc.pixelformat, int(size.stepwise.min_width), int(size.stepwise.min_height));
                    addSize(desc.pixelformat, int(size.stepwise.max_width), int(size.stepwise.max_height));
                    // Stepwise and continuous ranges are reported only at index 0, so the loop
                    // stops after adding both ends of the range.
                    break;
                }
            }
            if (!listed)
                addCurrentFormat(desc.pixelformat);
        }
    }

    // A driver that lists no frame sizes for a format (some capture cards and
    // older webcams) still streams the format it holds: offer that one.
    void addCurrentFormat(quint32 pixelformat)
    {
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(m_fd->fd, VIDIOC_G_FMT, &fmt) == -1 || fmt.fmt.pix.pixelformat != pixelformat
            || fmt.fmt.pix.width == 0 || fmt.fmt.pix.height == 0)
            return;
        const int before = m_caps.size();
        addSize(pixelformat, int(fmt.fmt.pix.width), int(fmt.fmt.pix.height));
        // No interval listed either: the rate the camera runs at.
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // The current streaming rate is used only when addSize added exactly one capability and
        // found no interval for it, that is, duration 0.
        if (m_caps.size() == before + 1 && m_caps.last().frameDuration == 0
            && xioctl(m_fd->fd, VIDIOC_G_PARM, &parm) == 0 && parm.parm.capture.timeperframe.denominator > 0) {
            const v4l2_fract fr = parm.parm.capture.timeperframe;
            // In 100 ns units: a timeperframe of 1/30 gives 10000000 / 30, about 333333.
            m_caps.last().frameDuration = qint64(10000000.0 * fr.numerator / fr.denominator);
        }
    }

    // Adds one capability per discrete interval of the size, or one for the shortest interval of a
    // stepwise or continuous range. A size with no listed intervals gets one capability with
    // duration 0, which allocate leaves to the camera's own rate.
    void addSize(quint32 pixelformat, int width, int height)
    {
        const quint32 subtype = subtypeOf(pixelformat);
        bool any = false;
        for (quint32 i = 0;; ++i) {
            v4l2_frmivalenum iv{};
            iv.index = i;
            iv.pixel_format = pixelformat;
            iv.width = quint32(width);
            iv.height = quint32(height);
            if (xioctl(m_fd->fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) == -1)
                break;
            const v4l2_fract fr = iv.type == V4L2_FRMIVAL_TYPE_DISCRETE ? iv.discrete : iv.stepwise.min;
            // A zero denominator gives duration 0 instead of a division by zero.
            const qint64 duration = fr.denominator ? qint64(10000000.0 * fr.numerator / fr.denominator) : 0;
            m_caps.append({subtype, width, height, duration, true});
            any = true;
            if (iv.type != V4L2_FRMIVAL_TYPE_DISCRETE)
                break;
        }
        if (!any)
            m_caps.append({subtype, width, height, 0, true});
    }

    bool allocate()
    {
        const int fd = m_fd->fd;
        const Capability caps = m_caps[m_selected];
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.width = quint32(caps.width);
        // Capability heights may be negative for bottom-up layouts; V4L2 takes the height as a
        // positive number.
        fmt.fmt.pix.height = quint32(std::abs(caps.height));
        fmt.fmt.pix.pixelformat = pixelformatOf(caps.subtype);
        fmt.fmt.pix.field = V4L2_FIELD_ANY;
        if (xioctl(fd, VIDIOC_S_FMT, &fmt) == -1) {
            qCDebug(lcMedia) << "Camera format couldn't be set:" << strerror(errno);
            return false;
        }
        // S_FMT adjusts a request to what the driver supports rather than failing, so any change
        // of size or pixel format is treated as a refusal.
        if (int(fmt.fmt.pix.width) != caps.width || int(fmt.fmt.pix.height) != std::abs(caps.height) ||
            fmt.fmt.pix.pixelformat != pixelformatOf(caps.subtype)) {
            qCDebug(lcMedia) << "Camera refused the format" << caps.width << "x" << caps.height;
            return false;
        }
        if (caps.frameDuration > 0) {
            v4l2_streamparm parm{};
            parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            // The duration goes over 10000000, e.g. 333333/10000000 for about 30 frames a second.
            parm.parm.capture.timeperframe.numerator = quint32(caps.frameDuration);
            parm.parm.capture.timeperframe.denominator = 10000000;
            xioctl(fd, VIDIOC_S_PARM, &parm); // a camera keeping its own rate still delivers
        }
        v4l2_requestbuffers req{};
        req.count = 4;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        // Four buffers are asked for; the driver may grant another count, and fewer than two is
        // treated as failure.
        if (xioctl(fd, VIDIOC_REQBUFS, &req) == -1 || req.count < 2) {
            qCDebug(lcMedia) << "Camera buffers couldn't be requested:" << strerror(errno);
            return false;
        }
        for (quint32 i = 0; i < req.count; ++i) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = i;
            if (xioctl(fd, VIDIOC_QUERYBUF, &b) == -1) {
                // release unmaps the buffers mapped before this one and frees the driver's set.
                release();
                return false;
            }
            void *p = ::mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, b.m.offset);
            if (p == MAP_FAILED) {
                qCDebug(lcMedia) << "Camera buffer couldn't be mapped:" << strerror(errno);
                release();
                return false;
            }
            // Each mapping is kept with its length so that release can unmap it.
            m_buffers.push_back({p, b.length});
        }
        // Frame period in milliseconds: 333333 / 10000 = 33 at 30 frames a second; it sets the
        // poll timeout in capture.
        m_period = caps.frameDuration > 0 ? caps.frameDuration / 10000 : 33; // milliseconds
        // YUY2 rows padded by the driver are packed before delivery.
        m_rowBytes = caps.subtype == SubtypeYuy2 ? size_t(caps.width) * 2 : 0;
        // Only YUY2, two bytes a pixel, is packed: a 640-wide picture has 1280-byte rows, and with
        // a bytesperline of 1536 each row is copied without its 256 bytes of padding. Other
        // formats leave both values at 0, which turns packing off.
        m_strideBytes = m_rowBytes ? std::max<size_t>(fmt.fmt.pix.bytesperline, m_rowBytes) : 0;
        m_rows = size_t(std::abs(caps.height));
        return true;
    }

    void release()
    {
        for (const auto &b : m_buffers)
            ::munmap(b.first, b.second);
        // REQBUFS with a count of 0 frees the driver's buffers, so a later S_FMT may change the
        // format.
        if (!m_buffers.empty()) {
            v4l2_requestbuffers req{};
            req.count = 0;
            req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            req.memory = V4L2_MEMORY_MMAP;
            xioctl(m_fd->fd, VIDIOC_REQBUFS, &req);
        }
        m_buffers.clear();
    }

    // Ends the capture thread and the streaming; the buffers stay mapped.
    void halt()
    {
        if (m_thread.joinable()) {
            // The flag is set before the eventfd is written, so the woken thread sees it and
            // leaves its loop.
            m_stopping = true;
            const quint64 one = 1;
            if (::write(m_wakeFd, &one, sizeof one) < 0) {
                // the thread still sees the flag at its next wake-up
            }
            // When halt is reached on the capture thread itself, such as from a callback that
            // pauses or stops the stream, a thread cannot join itself, so it is detached instead.
            if (m_thread.get_id() == std::this_thread::get_id())
                m_thread.detach();
            else
                m_thread.join();
            // Drains wake-ups left in the nonblocking eventfd, so the next run's poll does not
            // return at once.
            quint64 drain;
            while (::read(m_wakeFd, &drain, sizeof drain) > 0) {
            }
        }
        if (!m_buffers.empty()) {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            xioctl(m_fd->fd, VIDIOC_STREAMOFF, &type); // fails harmlessly when the camera is gone
        }
    }

    void loop()
    {
        const QString why = capture();
        // A loop that ended because it was asked to stop is not reported; only an end while
        // m_stopping is clear counts as ended by itself.
        if (m_stopping)
            return;
        // Ended by itself: said once, through the owner.
        m_ended = true;
        qCDebug(lcMedia).noquote() << "Camera stopped delivering samples:" << why;
        if (m_endCallback)
            m_endCallback(why);
    }

    // Delivers samples until asked to stop (empty result) or until the camera
    // fails (a few words on why).
    QString capture()
    {
        pthread_setname_np(pthread_self(), "irisel-v4l2");
        const int fd = m_fd->fd;
        const auto started = std::chrono::steady_clock::now();
        // Wait up to a few frame periods before checking the camera again.
        const int timeoutMs = int(std::max<qint64>(200, 4 * m_period));
        while (!m_stopping) {
            // The node and the wake eventfd are polled together, so halt can cut the wait short.
            pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
            const int r = ::poll(fds, 2, timeoutMs);
            if (m_stopping)
                break;
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                return QString::fromLocal8Bit(strerror(errno));
            }
            if (r == 0)
                continue;
            // An error or hang-up on the node, such as a camera pulled out, ends the loop with a
            // reason.
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                // The reason is in what the dequeue answers.
                v4l2_buffer b{};
                b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
                b.memory = V4L2_MEMORY_MMAP;
                if (xioctl(fd, VIDIOC_DQBUF, &b) == -1 && errno != EAGAIN)
                    return QString::fromLocal8Bit(strerror(errno));
                return QStringLiteral("the camera reported an error");
            }
            if (!(fds[0].revents & POLLIN))
                continue;
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            // The node was opened nonblocking, so EAGAIN means no buffer was ready after all and
            // the loop waits again.
            if (xioctl(fd, VIDIOC_DQBUF, &b) == -1) {
                if (errno == EAGAIN)
                    continue;
                return QString::fromLocal8Bit(strerror(errno));
            }
            // Buffers the driver flags as errored, empty buffers, and indices outside the mapped
            // set are not delivered, but they are still requeued below.
            if (b.index < m_buffers.size() && !(b.flags & V4L2_BUF_FLAG_ERROR) && b.bytesused > 0 && m_callback) {
                // Sample times count from the start of this capture thread, so they restart near
                // zero on each run.
                const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                const auto *data = static_cast<const unsigned char *>(m_buffers[b.index].first);
                // Packs only when the stride exceeds the packed row and the buffer holds every
                // padded row; otherwise the driver's bytes go out as they are. m_packed is reused
                // from sample to sample.
                if (m_strideBytes > m_rowBytes && size_t(b.bytesused) >= m_strideBytes * m_rows) {
                    m_packed.resize(m_rowBytes * m_rows);
                    for (size_t row = 0; row < m_rows; ++row)
                        std::memcpy(m_packed.data() + row * m_rowBytes, data + row * m_strideBytes, m_rowBytes);
                    m_callback(t, m_packed.data(), long(m_packed.size()));
                } else {
                    m_callback(t, data, long(b.bytesused));
                }
            }
            // Each dequeued buffer goes back to the driver, delivered or not; a failure here ends
            // the stream.
            if (xioctl(fd, VIDIOC_QBUF, &b) == -1)
                return QString::fromLocal8Bit(strerror(errno));
        }
        return QString();
    }

    std::shared_ptr<Fd> m_fd;
    int m_wakeFd = -1;
    QVector<Capability> m_caps;
    int m_selected = -1;
    SampleCallback m_callback;
    EndCallback m_endCallback;
    // Atomic because the capture thread writes it and run reads it on the owner's thread.
    std::atomic<bool> m_ended{false}; // the capture thread ended by itself
    std::vector<std::pair<void *, size_t>> m_buffers;
    qint64 m_period = 33;
    size_t m_rowBytes = 0;
    size_t m_strideBytes = 0;
    size_t m_rows = 0;
    std::vector<unsigned char> m_packed;
    std::thread m_thread;
    // Set by halt on the owner's thread and read by the capture loop.
    std::atomic<bool> m_stopping{false};
};

class V4l2Camera : public Camera
{
public:
    V4l2Camera(std::shared_ptr<Fd> fd, QString path) : m_fd(std::move(fd)), m_path(std::move(path)) {}

    qint32 identity(Identity &id) override
    {
        v4l2_capability cap;
        if (!captureCapable(m_fd->fd, cap))
            return Failure;
        id.friendlyName = cString(cap.card, sizeof cap.card);
        // The description joins the driver name and the bus info with a space.
        id.description =
            cString(cap.driver, sizeof cap.driver) + QLatin1Char(' ') + cString(cap.bus_info, sizeof cap.bus_info);
        id.devicePath = m_path;
        return Ok;
    }

    // Both families are claimed; a control the camera lacks fails later in getRange, get or set.
    bool hasProperties(PropertySet) override { return true; }

    qint32 getRange(PropertySet set, int id, PropertyRange &range) override
    {
        const ControlMap map = controlFor(set, id);
        v4l2_queryctrl q;
        if (!map.cid || !queryControl(m_fd->fd, map.cid, q))
            return Failure;
        v4l2_queryctrl qa;
        // Automatic mode counts only when the switch control exists and, for exposure, its menu
        // offers aperture priority or full automatic mode.
        const bool canAuto = map.autoCid && queryControl(m_fd->fd, map.autoCid, qa) &&
                             (!map.exposure || automaticExposure(m_fd->fd) >= 0);
        // Exposure limits are reported in log2 seconds with step 1: a driver range of 1 to 10000
        // units (100 µs to 1 s) becomes -13 to 0.
        if (map.exposure) {
            range.minimum = V4l2Backend::exposureFromV4l2(q.minimum);
            range.maximum = V4l2Backend::exposureFromV4l2(q.maximum);
            range.step = 1;
            range.defaultValue = V4l2Backend::exposureFromV4l2(q.default_value);
        } else {
            range.minimum = q.minimum;
            range.maximum = q.maximum;
            range.step = q.step;
            range.defaultValue = q.default_value;
        }
        range.capabilities = canAuto ? 1 : 0;
        return Ok;
    }

    qint32 get(PropertySet set, int id, int &value, int &flags) override
    {
        const ControlMap map = controlFor(set, id);
        int v = 0;
        if (!map.cid || !getControl(m_fd->fd, map.cid, v))
            return Failure;
        value = map.exposure ? V4l2Backend::exposureFromV4l2(v) : v;
        // Manual when there is no automatic switch or it cannot be read. Exposure counts as
        // automatic in any menu mode other than manual, the other properties when their switch is
        // nonzero.
        flags = FlagsManual;
        int a = 0;
        if (map.autoCid && getControl(m_fd->fd, map.autoCid, a))
            flags = (map.exposure ? a != V4L2_EXPOSURE_MANUAL : a != 0) ? FlagsAuto : FlagsManual;
        return Ok;
    }

    qint32 set(PropertySet set, int id, int value, int flags) override
    {
        const ControlMap map = controlFor(set, id);
        if (!map.cid)
            return Failure;
        const int fd = m_fd->fd;
        // Choosing automatic mode leaves the value alone and only sets the switch.
        if (flags == FlagsAuto) {
            if (!map.autoCid)
                return Failure;
            if (map.exposure) {
                const int mode = automaticExposure(fd);
                return mode >= 0 && setControl(fd, map.autoCid, mode) ? Ok : Failure;
            }
            return setControl(fd, map.autoCid, 1) ? Ok : Failure;
        }
        // A manual value first turns the automatic switch off if it is on. That write is not
        // checked; the result comes from writing the value.
        if (map.autoCid) {
            int a = 0;
            if (getControl(fd, map.autoCid, a) && (map.exposure ? a != V4L2_EXPOSURE_MANUAL : a != 0))
                setControl(fd, map.autoCid, map.exposure ? V4L2_EXPOSURE_MANUAL : 0);
        }
        int v = value;
        if (map.exposure) {
            v4l2_queryctrl q;
            // Example: -5 gives round(10000 / 32) = 313 units, about 31 ms, clamped to the
            // driver's range when the range can be queried.
            v = V4l2Backend::exposureToV4l2(value);
            if (queryControl(fd, map.cid, q))
                v = std::min(std::max(v, q.minimum), q.maximum);
        }
        return setControl(fd, map.cid, v) ? Ok : Failure;
    }

    std::unique_ptr<Stream> createStream() override
    {
        // The stream shares the camera's descriptor, so it stays usable if the camera object goes
        // first.
        std::unique_ptr<V4l2Stream> stream(new V4l2Stream(m_fd));
        if (!stream->valid())
            return nullptr;
        return stream;
    }

    // A node pulled out answers ENODEV on every handle opened before, even
    // once a camera plugged back gets the same node.
    bool connected() override
    {
        v4l2_capability cap;
        // Success or any failure other than ENODEV counts as connected; only ENODEV means the node
        // has gone.
        return xioctl(m_fd->fd, VIDIOC_QUERYCAP, &cap) == 0 || errno != ENODEV;
    }

private:
    std::shared_ptr<Fd> m_fd;
    QString m_path;
};

QStringList videoNodes(const QString &devFolder)
{
    // Only entries named video followed by digits are kept, sorted by number, so video10 comes
    // after video2 rather than before it as in name order.
    QStringList nodes = QDir(devFolder).entryList({QStringLiteral("video*")}, QDir::System | QDir::Files);
    static const QRegularExpression number(QStringLiteral("^video(\\d+)$"));
    QList<QPair<int, QString>> sorted;
    for (const QString &n : nodes) {
        const auto m = number.match(n);
        if (m.hasMatch())
            sorted.append({m.captured(1).toInt(), devFolder + QLatin1Char('/') + n});
    }
    std::sort(sorted.begin(), sorted.end());
    QStringList out;
    for (const auto &p : sorted)
        out.append(p.second);
    return out;
}

} // namespace

V4l2Backend::V4l2Backend(const QString &devFolder) : m_folder(devFolder) {}

QString V4l2Backend::name() const
{
    return QStringLiteral("v4l2");
}

QVector<Moniker> V4l2Backend::enumerate(qint32 *result)
{
    QVector<Moniker> list;
    for (const QString &node : videoNodes(m_folder)) {
        // Each node is opened only long enough to ask its capabilities; nodes that cannot be
        // opened are skipped without a word.
        const int fd = ::open(node.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        v4l2_capability cap;
        // Metadata and output nodes of the same camera are left out.
        if (captureCapable(fd, cap))
            list.append({name(), stablePath(m_folder, node), cString(cap.card, sizeof cap.card)});
        ::close(fd);
    }
    if (result)
        *result = list.isEmpty() ? False : Ok;
    return list;
}

std::shared_ptr<Camera> V4l2Backend::open(const Moniker &moniker)
{
    // The stable link is resolved again on each open, so the node opened is whatever the link
    // points to now; a link that no longer exists gives an empty path and null.
    const QString node = QFileInfo(moniker.path).canonicalFilePath();
    if (node.isEmpty())
        return nullptr;
    const int fd = ::open(node.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // Wrapped at once, so the descriptor is closed when the capability check below fails.
    auto shared = std::make_shared<Fd>(fd);
    v4l2_capability cap;
    if (!captureCapable(fd, cap))
        return nullptr;
    // The camera keeps the moniker's stable path, not the node, as its device path.
    return std::make_shared<V4l2Camera>(shared, moniker.path);
}

int V4l2Backend::exposureToV4l2(int log2Seconds)
{
    // Log2 seconds to 100 µs units: 0 gives 10000 (1 s), -1 gives 5000, -10 gives 10000 / 1024
    // rounded to 10.
    return int(std::lround(std::ldexp(10000.0, log2Seconds)));
}

int V4l2Backend::exposureFromV4l2(int units)
{
    // The inverse, rounded to the nearest whole power of two; values below 1 are read as 1, so 0
    // gives round(log2(0.0001)) = -13.
    return int(std::lround(std::log2(std::max(units, 1) / 10000.0)));
}

} // namespace Capture
} // namespace Yx
