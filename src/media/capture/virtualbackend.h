#pragma once

// Virtual cameras: capture devices that play a movie file or a moving test
// pattern, with really encoded YUY2 and MJPG samples delivered at the
// format's rate on their own thread. For users without a rig and for tests.

#include "media/capture/capturelayer.h"

#include <opencv2/core/mat.hpp>

#include <QMutex>

#include <vector>

namespace Yx {
namespace Capture {

struct VirtualCameraSpec
{
    QString name = QStringLiteral("Virtual Camera");
    // "grey" or "colour": a moving pattern; anything else: a movie file path.
    QString source = QStringLiteral("colour");
    int width = 640;
    int height = 480;
    double fps = 30.0;
    // Empty: YUY2 width x height, MJPG width x height, YUY2 half size, all at fps.
    QVector<Capability> formats;
    // Grey cameras report saturation 0, colour cameras 64.
    bool colour = true;
    // Without it the camera has no saturation control (no colour answer).
    bool hasSaturation = true;
    // False: the pattern stands still (every sample shows picture 0).
    bool moving = true;
};

class VirtualBackend : public Backend
{
public:
    VirtualBackend();
    ~VirtualBackend() override;

    QString name() const override;
    QVector<Moniker> enumerate(qint32 *result) override;
    std::shared_ptr<Camera> open(const Moniker &moniker) override;

    // Plugs a camera in and returns its device path; unplugging stops its
    // streams. Both announce the change to the hot-plug watchers.
    QString plug(const VirtualCameraSpec &spec);
    bool unplug(const QString &path);

    // "NAME=SOURCE[,OPTION]...;..." (README, "Cameras"); "default" gives the
    // eye and front pair. Returns false with a message on a malformed entry.
    static bool parse(const QString &text, QVector<VirtualCameraSpec> &specs, QString *error = nullptr);
    static QVector<VirtualCameraSpec> defaultPair();
    // The backend a description gives (the IRISEL_VIRTUAL_CAMERAS syntax),
    // or null when it is empty or does not parse (said on the log).
    static std::shared_ptr<VirtualBackend> fromDescription(const QString &text);

    // Picture number `index` of the test pattern, 8-bit BGR.
    static cv::Mat pattern(bool colour, int width, int height, qint64 index);

    struct Entry;

private:
    QMutex m_lock;
    QVector<std::shared_ptr<Entry>> m_entries;
    int m_nextId = 0;
};

// Packs an 8-bit BGR picture (even width) as YUY2 with the BT.601 integer
// formula; each pair of pixels shares the mean of their chroma.
void encodeYuy2(const cv::Mat &bgr, std::vector<unsigned char> &yuy2);

} // namespace Capture
} // namespace Yx
