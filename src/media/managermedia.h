#pragma once

#include "media/capture/capturelayer.h"
#include "network/streamregistry.h"

#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QVector>

class MovieFile;

namespace cv {
class Mat;
}

namespace Yx {

class Device;
class DeviceWatcher;
class FramePublisher;

// Knows every frame source available to the program. The camera list
// follows cameras being plugged in and pulled out; the colour probe tells
// a colour camera from a grey (eye) one. The network side (socket start-up,
// gateway, stream search and the registered streams) comes from
// StreamRegistry. Lives on the GUI thread.
class ManagerMedia : public QObject, public StreamRegistry
{
    Q_OBJECT

public:
    // Cameras come from `backends`; buildOutputs: every new device builds
    // its output at once.
    explicit ManagerMedia(const Capture::Backends &backends, bool buildOutputs = true, QObject *parent = nullptr);
    ~ManagerMedia() override;

    // The cameras, in the order the system enumerates them.
    QVector<QSharedPointer<Device>> devices() const { return m_devices; }

    // Enumerates the cameras again: a camera that stays keeps its object,
    // a new one gets a device, a vanished one is unplugged. Emits
    // onDevicesListChanged only when the list changed.
    void refreshDevices();

    // 1 colour, 0 grey, -1 no answer. A camera answers from its saturation
    // property; any other source is played until its first frame (at most
    // about 100 ms, processing events) and judged from its pixels.
    int colourOf(const QSharedPointer<FramePublisher> &source);
    // The colour measure of a BGR picture: above 500 means colour.
    static qint64 colourMeasure(const cv::Mat &bgr);

    bool buildOutputs() const { return m_buildOutputs; }
    const Capture::Backends &backends() const { return m_backends; }

    // The movies of the folder scanned last, each with its ".yxf" side file
    // when one of the same name stands beside it.
    QVector<QSharedPointer<MovieFile>> movies() const { return m_movies; }
    // Rebuilds the movie list from the *.avi, *.mp4, *.mjpeg and *.mkv files of a folder.
    void scanFolder(const QString &folder);

signals:
    void onDevicesListChanged();

private:
    qint32 enumerateDevices();

    Capture::Backends m_backends;
    QVector<QSharedPointer<Device>> m_devices;
    QVector<QSharedPointer<MovieFile>> m_movies;
    QPointer<DeviceWatcher> m_eventFilter;
    bool m_buildOutputs;
};

} // namespace Yx
