/*
 * Simulates cameras for the capture layer. VirtualBackend keeps a list of shared entries, each
 * holding a spec, a "virtual:N" path, a plugged flag and two control tables. open hands out
 * VirtualCamera views over those entries, and each camera's streams run a thread that takes one
 * BGR picture per period from a PictureSource, encodes it as YUY2, MJPG or raw bytes, and passes
 * it to the sample callback. Unplugging or destroying the backend clears the plugged flag, which
 * cameras and streams check, so their calls fail and the loop ends while shared ownership keeps
 * the entry alive. Text descriptions are parsed into specs, and fromDescription plugs each one.
 */
#include "media/capture/virtualbackend.h"
#include "media/logging.h"

#include "media/capture/devicewatcher.h"

#include <QDebug>
#include <QMutexLocker>
#include <QRegularExpression>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <turbojpeg.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Yx {
namespace Capture {

namespace {

// One simulated property. Only controls marked available answer getRange, get and set; every other
// id fails.
struct Control
{
    bool available = false;
    PropertyRange range;
    int value = 0;
    int flags = FlagsManual;
};

// Camera control ids 0..6, video processing ids 0..7.
constexpr int kControls = 8;

// Used when the spec lists no formats. Frame duration is in 100 ns units, so 30 fps gives 10000000
// / 30 = 333333. An fps of 0 gives 0, which the capture loop raises to its 1 ms floor.
QVector<Capability> defaultFormats(const VirtualCameraSpec &spec)
{
    const qint64 duration = spec.fps > 0 ? qint64(10000000.0 / spec.fps) : 0;
    return {
        {SubtypeYuy2, spec.width, spec.height, duration, true},
        {SubtypeMjpg, spec.width, spec.height, duration, true},
        {SubtypeYuy2, spec.width / 2, spec.height / 2, duration, true},
    };
}

// Saturates an int to 0..255 so colour arithmetic that overshoots never wraps.
inline unsigned char clampByte(int v)
{
    return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

} // namespace

// Shared by the backend list, every camera and every stream opened from it. lock guards only the
// two control tables. plugged is atomic so the capture loop and the accessors can read it without
// the lock.
struct VirtualBackend::Entry
{
    VirtualCameraSpec spec;
    QString path;
    std::atomic<bool> plugged{true};
    QMutex lock; // the controls
    Control camera[kControls];
    Control video[kControls];

    // Returns null for ids outside 0..7, and callers turn that into Failure. Any set other than
    // CameraControl selects the video table.
    Control *control(PropertySet set, int id)
    {
        if (id < 0 || id >= kControls)
            return nullptr;
        return set == PropertySet::CameraControl ? &camera[id] : &video[id];
    }
};

namespace {

// Bit 0 of capabilities marks auto support, and set() checks that bit before it accepts FlagsAuto.
// The current value starts at the default.
void setControl(Control &c, int min, int max, int step, int def, bool canAuto, int flags = FlagsManual)
{
    c.available = true;
    c.range = {min, max, step, def, canAuto ? 1 : 0};
    c.value = def;
    c.flags = flags;
}

// Camera ids 4 and 6 and video ids 0, 1, 4, 5 and 7 are always available. Video id 2 is available
// only for colour cameras, and id 3 only with hasSaturation, defaulting to 64 in colour and 0 in
// grey. All other ids stay unavailable.
void initControls(VirtualBackend::Entry &e)
{
    // Exposure on the log2-seconds scale, -6 = 1/64 s.
    setControl(e.camera[4], -13, -1, 1, -6, true, FlagsAuto);
    setControl(e.camera[6], 0, 250, 5, 0, true, FlagsAuto);
    setControl(e.video[0], 0, 255, 1, 128, false);
    setControl(e.video[1], 0, 255, 1, 32, false);
    if (e.spec.colour)
        setControl(e.video[2], -180, 180, 1, 0, false);
    if (e.spec.hasSaturation)
        setControl(e.video[3], 0, 255, 1, e.spec.colour ? 64 : 0, false);
    setControl(e.video[4], 0, 7, 1, 2, false);
    setControl(e.video[5], 72, 500, 1, 100, false);
    setControl(e.video[7], 2800, 6500, 10, 4600, true, FlagsAuto);
}

// Produces the pictures of one virtual camera: a movie played in a loop, or
// the pattern.
class PictureSource
{
public:
    // The names grey, gray, colour and color, in any case, select the drawn pattern. Any other
    // source is opened as a movie, and if it can't be opened the source falls back to the pattern
    // for good.
    explicit PictureSource(const VirtualCameraSpec &spec) : m_spec(spec)
    {
        const QString s = spec.source.toLower();
        m_pattern = s == QLatin1String("grey") || s == QLatin1String("gray") || s == QLatin1String("colour") ||
                    s == QLatin1String("color");
        if (!m_pattern) {
            m_movie.open(spec.source.toStdString());
            if (!m_movie.isOpened()) {
                qCDebug(lcMedia) << "Virtual camera couldn't open its movie" << spec.source;
                m_pattern = true;
            }
        }
    }

    // At the end of the movie it rewinds to frame 0 and retries once. A second failure switches to
    // the pattern permanently. Grey frames are expanded to three channels and resized, so encoders
    // always get width×height BGR. index matters only for the pattern, and a still camera always
    // passes 0, which freezes it.
    cv::Mat picture(qint64 index, int width, int height)
    {
        if (!m_pattern) {
            cv::Mat frame;
            if (!m_movie.read(frame) || frame.empty()) {
                m_movie.set(cv::CAP_PROP_POS_FRAMES, 0);
                if (!m_movie.read(frame) || frame.empty()) {
                    qCDebug(lcMedia) << "Virtual camera couldn't read its movie" << m_spec.source;
                    m_pattern = true;
                }
            }
            if (!m_pattern) {
                if (frame.channels() == 1)
                    cv::cvtColor(frame, frame, cv::COLOR_GRAY2BGR);
                if (frame.cols != width || frame.rows != height)
                    cv::resize(frame, frame, cv::Size(width, height));
                return frame;
            }
        }
        return VirtualBackend::pattern(m_spec.colour, width, height, m_spec.moving ? index : 0);
    }

private:
    VirtualCameraSpec m_spec;
    bool m_pattern = true;
    cv::VideoCapture m_movie;
};

// Formats are fixed when the stream is built. The caller must selectFormat before run. pause keeps
// the picture index and source, so a later run continues the movie. stop drops both, so the next
// run reopens the source and starts at picture 0.
class VirtualStream : public Stream
{
public:
    explicit VirtualStream(std::shared_ptr<VirtualBackend::Entry> entry)
        : m_entry(std::move(entry)),
          m_formats(m_entry->spec.formats.isEmpty() ? defaultFormats(m_entry->spec) : m_entry->spec.formats)
    {
    }

    ~VirtualStream() override { halt(); }

    int capabilityCount() override { return m_formats.size(); }

    qint32 capability(int index, Capability &caps) override
    {
        if (index < 0 || index >= m_formats.size())
            return Failure;
        caps = m_formats[index];
        return Ok;
    }

    // Refused while the thread exists, because loop copies the selected capability only once at
    // its start.
    qint32 selectFormat(int index) override
    {
        if (index < 0 || index >= m_formats.size() || !m_entry->plugged)
            return Failure;
        if (m_thread.joinable())
            return Failure; // the format changes only while stopped
        m_selected = index;
        return Ok;
    }

    void setSampleCallback(SampleCallback callback) override { m_callback = std::move(callback); }

    // Returns False if the stream is already running. m_stopping is cleared before the thread
    // starts; otherwise a previous halt would make the new loop exit at once.
    qint32 run() override
    {
        if (m_selected < 0 || !m_entry->plugged)
            return Failure;
        if (m_thread.joinable())
            return False;
        m_stopping = false;
        m_thread = std::thread([this] { loop(); });
        return Ok;
    }

    // Fails only when no format was ever selected. Otherwise it just stops the thread and keeps
    // all state.
    qint32 pause() override
    {
        if (m_selected < 0)
            return Failure;
        halt();
        return Ok;
    }

    qint32 stop() override
    {
        halt();
        m_index = 0;
        m_source.reset();
        return Ok;
    }

private:
    // m_stopping is set under m_wakeLock so the loop cannot check the predicate, miss the notify
    // and then sleep a full period. When halt is called from the loop's own thread, for example
    // inside the sample callback, a thread cannot join itself, so it is detached instead and
    // leaves at its next wait.
    void halt()
    {
        {
            std::lock_guard<std::mutex> lock(m_wakeLock);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) {
            if (m_thread.get_id() == std::this_thread::get_id())
                m_thread.detach(); // stopped from its own callback: it ends after this sample
            else
                m_thread.join();
        }
    }

    // The first wait_until targets the start time, which has already passed. So it returns at once
    // with the predicate false, and the first sample is produced immediately.
    void loop()
    {
        pthread_setname_np(pthread_self(), "irisel-vcam");
        const Capability caps = m_formats[m_selected];
        // The absolute value is taken so a capability with negative height still gives a positive
        // row count.
        const int width = caps.width, height = std::abs(caps.height);
        if (!m_source)
            m_source.reset(new PictureSource(m_entry->spec));
        tjhandle jpeg = caps.subtype == SubtypeMjpg ? tjInitCompress() : nullptr;
        std::vector<unsigned char> sample;
        // frameDuration (100 ns units) times 100 gives nanoseconds, with a floor of 10000 units,
        // which is 1 ms. For example, 333333 becomes 33.3333 ms.
        const auto period = std::chrono::nanoseconds(std::max<qint64>(caps.frameDuration, 10000) * 100);
        const auto started = std::chrono::steady_clock::now();
        auto next = started;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_wakeLock);
                // Returns true only when stopping was requested. A timeout with the predicate
                // false falls through to produce a sample.
                if (m_wake.wait_until(lock, next, [this] { return m_stopping.load(); }))
                    break;
            }
            // Checked after every wake, so unplugging ends the loop within one period even with no
            // halt.
            if (!m_entry->plugged)
                break;
            const cv::Mat bgr = m_source->picture(m_index++, width, height);
            if (caps.subtype == SubtypeYuy2) {
                encodeYuy2(bgr, sample);
            } else if (caps.subtype == SubtypeMjpg && jpeg) {
                // tjBufSize gives the worst-case size for 4:2:2. With TJFLAG_NOREALLOC, turbojpeg
                // writes into the vector's buffer and reports the real length in size. On failure
                // size becomes 0, the vector empties, and the callback is skipped.
                unsigned long size = tjBufSize(width, height, TJSAMP_422);
                sample.resize(size);
                unsigned char *out = sample.data();
                if (tjCompress2(jpeg, bgr.data, width, int(bgr.step), height, TJPF_BGR, &out, &size, TJSAMP_422, 90,
                                TJFLAG_NOREALLOC | TJFLAG_FASTDCT) != 0) {
                    qCDebug(lcMedia) << "Virtual camera couldn't compress a sample:" << tjGetErrorStr2(jpeg);
                    size = 0;
                }
                sample.resize(size);
            } else {
                // Any other subtype is delivered as the raw BGR bytes of the picture.
                sample.assign(bgr.data, bgr.data + bgr.total() * bgr.elemSize());
            }
            if (m_callback && !sample.empty()) {
                // The timestamp is the number of seconds since this run of the loop started, not
                // since the stream was first run.
                const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                m_callback(t, sample.data(), long(sample.size()));
            }
            // next advances from the start time rather than from now, so slow callbacks don't add
            // drift. If a sample leaves the schedule more than one period behind, next is reset.
            // For example, with a 33 ms period and a 100 ms stall, the next picture comes at once
            // and pacing then resumes, with no run of catch-up pictures.
            next += period;
            const auto now = std::chrono::steady_clock::now();
            if (next < now - period)
                next = now; // fell behind: no burst to catch up
        }
        if (jpeg)
            tjDestroy(jpeg);
    }

    std::shared_ptr<VirtualBackend::Entry> m_entry;
    QVector<Capability> m_formats;
    int m_selected = -1;
    SampleCallback m_callback;
    std::thread m_thread;
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    std::atomic<bool> m_stopping{false};
    qint64 m_index = 0;
    std::unique_ptr<PictureSource> m_source;
};

// A thin view on a shared entry. Every call checks plugged, so a camera that outlives unplug only
// reports failure.
class VirtualCamera : public Camera
{
public:
    explicit VirtualCamera(std::shared_ptr<VirtualBackend::Entry> entry) : m_entry(std::move(entry)) {}

    qint32 identity(Identity &id) override
    {
        if (!m_entry->plugged)
            return Failure;
        id.friendlyName = m_entry->spec.name;
        id.description = QStringLiteral("Virtual camera (%1)").arg(m_entry->spec.source);
        id.devicePath = m_entry->path;
        return Ok;
    }

    // Both sets are reported as present, and each control decides for itself whether it exists.
    bool hasProperties(PropertySet) override { return true; }

    qint32 getRange(PropertySet set, int id, PropertyRange &range) override
    {
        QMutexLocker lock(&m_entry->lock);
        const Control *c = m_entry->control(set, id);
        if (!m_entry->plugged || !c || !c->available)
            return Failure;
        range = c->range;
        return Ok;
    }

    qint32 get(PropertySet set, int id, int &value, int &flags) override
    {
        QMutexLocker lock(&m_entry->lock);
        const Control *c = m_entry->control(set, id);
        if (!m_entry->plugged || !c || !c->available)
            return Failure;
        value = c->value;
        flags = c->flags;
        return Ok;
    }

    // FlagsAuto only switches the flag and keeps the stored value, and it is accepted only when
    // capability bit 0 is set. A manual value is checked against minimum and maximum only; for
    // example, exposure accepts -13..-1.
    qint32 set(PropertySet set, int id, int value, int flags) override
    {
        QMutexLocker lock(&m_entry->lock);
        Control *c = m_entry->control(set, id);
        if (!m_entry->plugged || !c || !c->available)
            return Failure;
        if (flags == FlagsAuto) {
            if (!(c->range.capabilities & 1))
                return Failure;
            c->flags = FlagsAuto;
            return Ok;
        }
        if (value < c->range.minimum || value > c->range.maximum)
            return Failure;
        c->value = value;
        c->flags = FlagsManual;
        return Ok;
    }

    // Each stream gets its own thread and picture source but shares the entry's plugged flag.
    std::unique_ptr<Stream> createStream() override
    {
        if (!m_entry->plugged)
            return nullptr;
        return std::unique_ptr<Stream>(new VirtualStream(m_entry));
    }

    bool connected() override { return m_entry->plugged; }

private:
    std::shared_ptr<VirtualBackend::Entry> m_entry;
};

} // namespace

VirtualBackend::VirtualBackend() = default;

// Cameras and streams may still hold entries after the backend is gone. Clearing plugged makes
// their calls fail and their loops stop.
VirtualBackend::~VirtualBackend()
{
    for (const auto &e : m_entries)
        e->plugged = false;
}

QString VirtualBackend::name() const
{
    return QStringLiteral("virtual");
}

// Reports False for an empty list and Ok otherwise. Each moniker carries the backend name, the
// entry path and the friendly name.
QVector<Moniker> VirtualBackend::enumerate(qint32 *result)
{
    QMutexLocker lock(&m_lock);
    QVector<Moniker> list;
    for (const auto &e : m_entries)
        list.append({name(), e->path, e->spec.name});
    if (result)
        *result = list.isEmpty() ? False : Ok;
    return list;
}

// Matches on the path alone. Each call builds a new camera object over the same shared entry, so
// controls set through one are seen by all.
std::shared_ptr<Camera> VirtualBackend::open(const Moniker &moniker)
{
    QMutexLocker lock(&m_lock);
    for (const auto &e : m_entries)
        if (e->path == moniker.path)
            return std::make_shared<VirtualCamera>(e);
    return nullptr;
}

// Controls are set up before the entry is published under m_lock. m_nextId only grows, so paths
// are never reused after an unplug. The watcher is told only after the lock is released.
QString VirtualBackend::plug(const VirtualCameraSpec &spec)
{
    auto entry = std::make_shared<Entry>();
    entry->spec = spec;
    initControls(*entry);
    {
        QMutexLocker lock(&m_lock);
        entry->path = QStringLiteral("virtual:%1").arg(m_nextId++);
        m_entries.append(entry);
    }
    DeviceWatcher::announceChange();
    return entry->path;
}

// plugged is cleared before the entry leaves the list, so streams and cameras still holding it see
// the removal even though the entry lives on.
bool VirtualBackend::unplug(const QString &path)
{
    {
        QMutexLocker lock(&m_lock);
        auto it = std::find_if(m_entries.begin(), m_entries.end(),
                               [&](const std::shared_ptr<Entry> &e) { return e->path == path; });
        if (it == m_entries.end())
            return false;
        (*it)->plugged = false;
        m_entries.erase(it);
    }
    DeviceWatcher::announceChange();
    return true;
}

// A grey camera at the spec's default size and a colour camera at 1280×720.
QVector<VirtualCameraSpec> VirtualBackend::defaultPair()
{
    VirtualCameraSpec eye;
    eye.name = QStringLiteral("USB2.0 Camera");
    eye.source = QStringLiteral("grey");
    eye.colour = false;
    VirtualCameraSpec front;
    front.name = QStringLiteral("FHD Camera");
    front.source = QStringLiteral("colour");
    front.width = 1280;
    front.height = 720;
    return {eye, front};
}

// Items are separated by ';', and each is NAME=SOURCE followed by comma options, or the word
// default. For example, "eye=grey,640x480,30fps;default" yields three specs. Any error clears
// specs and stores a message. A grey or gray source sets colour off, and later grey/colour options
// override it. Widths must be even and 16..8192, heights 8..8192, and rates above 0 and at most
// 1000.
bool VirtualBackend::parse(const QString &text, QVector<VirtualCameraSpec> &specs, QString *error)
{
    specs.clear();
    const auto fail = [&](const QString &message) {
        if (error)
            *error = message;
        specs.clear();
        return false;
    };
    static const QRegularExpression sizeRe(QStringLiteral("^(\\d+)x(\\d+)$"));
    static const QRegularExpression fpsRe(QStringLiteral("^(\\d+(?:\\.\\d+)?)fps$"));
    for (const QString &raw : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString item = raw.trimmed();
        if (item.isEmpty())
            continue;
        if (item.compare(QLatin1String("default"), Qt::CaseInsensitive) == 0) {
            specs += defaultPair();
            continue;
        }
        const int eq = item.indexOf(QLatin1Char('='));
        // Rejects both a missing '=' (-1) and an empty name ('=' at position 0).
        if (eq <= 0)
            return fail(QStringLiteral("Virtual camera \"%1\" has no NAME=SOURCE form").arg(item));
        VirtualCameraSpec spec;
        spec.name = item.left(eq).trimmed();
        // Splitting always yields at least one part, so first() exists even when nothing follows
        // '='.
        const QStringList parts = item.mid(eq + 1).split(QLatin1Char(','));
        spec.source = parts.first().trimmed();
        if (spec.source.isEmpty())
            return fail(QStringLiteral("Virtual camera \"%1\" has no source").arg(spec.name));
        const QString s = spec.source.toLower();
        spec.colour = !(s == QLatin1String("grey") || s == QLatin1String("gray"));
        for (int i = 1; i < parts.size(); ++i) {
            const QString option = parts[i].trimmed().toLower();
            QRegularExpressionMatch m;
            if ((m = sizeRe.match(option)).hasMatch()) {
                spec.width = m.captured(1).toInt();
                spec.height = m.captured(2).toInt();
                if (spec.width < 16 || spec.height < 8 || spec.width % 2 || spec.width > 8192 || spec.height > 8192)
                    return fail(QStringLiteral("Virtual camera \"%1\" has an unusable size").arg(spec.name));
            } else if ((m = fpsRe.match(option)).hasMatch()) {
                spec.fps = m.captured(1).toDouble();
                if (spec.fps <= 0 || spec.fps > 1000)
                    return fail(QStringLiteral("Virtual camera \"%1\" has an unusable rate").arg(spec.name));
            } else if (option == QLatin1String("grey") || option == QLatin1String("gray")) {
                spec.colour = false;
            } else if (option == QLatin1String("colour") || option == QLatin1String("color")) {
                spec.colour = true;
            } else if (option == QLatin1String("still")) {
                spec.moving = false;
            } else {
                return fail(
                    QStringLiteral("Virtual camera \"%1\" has an unknown option \"%2\"").arg(spec.name, option));
            }
        }
        specs.append(spec);
    }
    return true;
}

// Blank text gives null, and so does a parse error, which is logged. Text with only separators,
// such as ";", parses to no specs and gives a backend with no cameras.
std::shared_ptr<VirtualBackend> VirtualBackend::fromDescription(const QString &text)
{
    if (text.trimmed().isEmpty())
        return nullptr;
    QVector<VirtualCameraSpec> specs;
    QString error;
    if (!parse(text, specs, &error)) {
        qCDebug(lcMedia).noquote() << error;
        return nullptr;
    }
    auto backend = std::make_shared<VirtualBackend>();
    for (const auto &spec : specs)
        backend->plug(spec);
    return backend;
}

// The angle runs through one full cycle every 300 pictures; for example, index 75 gives t = π/2.
// In grey mode at 640×480 with index 0, the pupil is at (400, 240) with radius 48, the iris disc
// has radius 180, and the glint sits 16 right and 12 up from the pupil with radius 8.
cv::Mat VirtualBackend::pattern(bool colour, int width, int height, qint64 index)
{
    cv::Mat m(height, width, CV_8UC3);
    const double t = double(index % 300) / 300.0 * 2.0 * M_PI;
    if (!colour) {
        // An eye in infrared light: grey iris field, dark pupil moving on a
        // small circle, a bright glint.
        m.setTo(cv::Scalar::all(150));
        const cv::Point centre(int(width / 2 + width / 8 * std::cos(t)), int(height / 2 + height / 8 * std::sin(t)));
        cv::circle(m, cv::Point(width / 2, height / 2), std::min(width, height) * 3 / 8, cv::Scalar::all(110), -1);
        cv::circle(m, centre, std::max(2, std::min(width, height) / 10), cv::Scalar::all(25), -1, cv::LINE_AA);
        cv::circle(m, centre + cv::Point(width / 40, -height / 40), std::max(1, std::min(width, height) / 60),
                   cv::Scalar::all(250), -1);
    } else {
        // A scene: eight colour bars and a white square going left to right.
        static const cv::Scalar bars[8] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                           {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
        // Bar edges use width*i/8, so any remainder of the division is spread across the bars. The
        // square then slides between x = 0 and width - side as sin(t) swings.
        for (int i = 0; i < 8; ++i)
            m.colRange(width * i / 8, width * (i + 1) / 8).setTo(bars[i]);
        const int side = std::max(4, height / 6);
        const int x = int((width - side) * (0.5 + 0.5 * std::sin(t)));
        cv::rectangle(m, cv::Rect(x, height / 2 - side / 2, side, side), cv::Scalar(40, 40, 200), -1);
    }
    return m;
}

// Each pair of pixels becomes Y0 U Y1 V, 2 bytes per pixel. Luma is computed per pixel, and chroma
// from the rounded average of the pair, using BT.601 limited-range integer coefficients. For
// example, two white pixels give Y = 235 and U = V = 128. Width must be even because pixels are
// taken in pairs.
void encodeYuy2(const cv::Mat &bgr, std::vector<unsigned char> &yuy2)
{
    CV_Assert(bgr.type() == CV_8UC3 && bgr.cols % 2 == 0);
    const int width = bgr.cols, height = bgr.rows;
    yuy2.resize(size_t(width) * height * 2);
    auto lum = [](int r, int g, int b) { return clampByte(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16); };
    for (int y = 0; y < height; ++y) {
        const unsigned char *p = bgr.ptr<unsigned char>(y);
        unsigned char *o = yuy2.data() + size_t(y) * width * 2;
        for (int x = 0; x < width; x += 2, p += 6, o += 4) {
            const int b = (p[0] + p[3] + 1) / 2, g = (p[1] + p[4] + 1) / 2, r = (p[2] + p[5] + 1) / 2;
            o[0] = lum(p[2], p[1], p[0]);
            o[1] = clampByte(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
            o[2] = lum(p[5], p[4], p[3]);
            o[3] = clampByte(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
        }
    }
}

} // namespace Capture
} // namespace Yx
