#pragma once

// The platform side of local cameras: one small interface that every capture
// backend (V4L2 for real cameras, virtual cameras for tests and demos)
// implements, and the factory that finds cameras across the backends in use.
// Code above this layer includes only this header.

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

namespace Yx {
namespace Capture {

// Results of the capture operations: 0 success, 1 success with nothing done,
// negative failure. The values are the usual 32-bit ones.
constexpr qint32 Ok = 0;
constexpr qint32 False = 1;
constexpr qint32 Failure = qint32(0x80004005u);
constexpr qint32 AccessDenied = qint32(0x80070005u);
constexpr qint32 InvalidPointer = qint32(0x80004003u);
constexpr qint32 NotImplemented = qint32(0x80004001u);

inline bool failed(qint32 result)
{
    return result < 0;
}

// A camera as the enumeration reports it: the backend that owns it and the
// stable path it answers to.
struct Moniker
{
    QString backend;
    QString path;
    QString friendlyName;
};

struct Identity
{
    QString friendlyName;
    QString description;
    QString devicePath;
};

// The two property families, numbered as the program numbers them:
// camera control 0 pan, 1 tilt, 2 roll, 3 zoom, 4 exposure, 5 iris, 6 focus;
// video processing 0 brightness, 1 contrast, 2 hue, 3 saturation,
// 4 sharpness, 5 gamma, 7 white balance.
enum class PropertySet { CameraControl, VideoProcAmp };

// Property modes.
constexpr int FlagsAuto = 1;
constexpr int FlagsManual = 2;

struct PropertyRange
{
    int minimum = 0;
    int maximum = 0;
    int step = 0;
    int defaultValue = 0;
    int capabilities = 0; // bit 0: automatic mode supported
};

constexpr quint32 fourcc(char a, char b, char c, char d)
{
    return quint32(quint8(a)) | (quint32(quint8(b)) << 8) | (quint32(quint8(c)) << 16) | (quint32(quint8(d)) << 24);
}
constexpr quint32 SubtypeYuy2 = fourcc('Y', 'U', 'Y', '2');
constexpr quint32 SubtypeMjpg = fourcc('M', 'J', 'P', 'G');
constexpr quint32 SubtypeRgb24 = fourcc('R', 'G', 'B', '3');

// One capture capability of a camera.
struct Capability
{
    quint32 subtype = 0; // four-character code of the sample layout
    int width = 0;
    int height = 0;           // may be negative for bottom-up layouts
    qint64 frameDuration = 0; // average frame duration, 100 ns units
    bool videoInfo = true;    // false: a header the program cannot read
};

// Called on the capture thread with each sample; the bytes are valid only
// during the call. The sample time is in seconds since the stream ran.
using SampleCallback = std::function<void(double sampleTime, const unsigned char *buffer, long length)>;
// Called on the capture thread, once, when a running stream ends by itself
// (the camera failed or was pulled out), with a few words on why.
using EndCallback = std::function<void(const QString &why)>;

// The capture graph of one camera: its capability list, the selected
// capability, and run/pause/stop of a capture thread that delivers samples.
class Stream
{
public:
    virtual ~Stream();
    virtual int capabilityCount() = 0;
    virtual qint32 capability(int index, Capability &caps) = 0;
    virtual qint32 selectFormat(int index) = 0;
    // Set before run; the callback runs on the capture thread.
    virtual void setSampleCallback(SampleCallback callback) = 0;
    // Set before run; a backend whose streams never end by themselves ignores it.
    virtual void setEndCallback(EndCallback) {}
    // Starts the capture thread; also after the stream ended by itself.
    virtual qint32 run() = 0;
    virtual qint32 pause() = 0;
    // Stops delivering and joins the capture thread.
    virtual qint32 stop() = 0;
};

// One opened camera: identity, properties and its capture graph.
class Camera
{
public:
    virtual ~Camera();
    virtual qint32 identity(Identity &identity) = 0;
    virtual bool hasProperties(PropertySet set) = 0;
    virtual qint32 getRange(PropertySet set, int id, PropertyRange &range) = 0;
    virtual qint32 get(PropertySet set, int id, int &value, int &flags) = 0;
    virtual qint32 set(PropertySet set, int id, int value, int flags) = 0;
    // A new capture graph, or null when it cannot be built.
    virtual std::unique_ptr<Stream> createStream() = 0;
    // False once the camera was pulled out after it was opened; plugged
    // back, it is a new camera to open again.
    virtual bool connected() { return true; }
};

class Backend
{
public:
    virtual ~Backend();
    virtual QString name() const = 0;
    // The cameras present now, in the system's order; *result gets the outcome.
    virtual QVector<Moniker> enumerate(qint32 *result) = 0;
    // Null when the camera is gone or cannot be opened.
    virtual std::shared_ptr<Camera> open(const Moniker &moniker) = 0;
    // The folder whose entries come and go with the cameras (empty: none).
    virtual QString nodeFolder() const { return QString(); }
};

// The camera backends a program uses. The program chooses them and hands
// them to the media manager (and tests build their own); nothing reads them
// from a process-wide list. A copy shares the same backends.
class Backends
{
public:
    Backends() = default;
    explicit Backends(QVector<std::shared_ptr<Backend>> list) : m_list(std::move(list)) {}
    // V4L2, then the virtual cameras described by `virtualCameras` in the
    // virtual cameras' syntax (README, "Cameras"); none when it is empty. A
    // description that does not parse gives no virtual cameras and a line on
    // the log.
    static Backends standard(const QString &virtualCameras = QString());

    QVector<std::shared_ptr<Backend>> list() const { return m_list; }
    bool isEmpty() const { return m_list.isEmpty(); }
    // Every camera of every backend; *result gets the outcome.
    QVector<Moniker> enumerate(qint32 *result = nullptr) const;
    // Null when no backend of that name is used, or the camera cannot be opened.
    std::shared_ptr<Camera> open(const Moniker &moniker) const;
    // The folders whose entries come and go with the cameras.
    QStringList nodeFolders() const;

private:
    QVector<std::shared_ptr<Backend>> m_list;
};

} // namespace Capture
} // namespace Yx
