#pragma once

// Real cameras through V4L2: video-capture nodes with streaming, YUYV
// (offered as "YUY2") and MJPG formats, memory-mapped capture on a named
// thread, controls mapped onto the program's property numbering.

#include "media/capture/capturelayer.h"

namespace Yx {
namespace Capture {

class V4l2Backend : public Backend
{
public:
    explicit V4l2Backend(const QString &devFolder = QStringLiteral("/dev"));

    QString name() const override;
    QVector<Moniker> enumerate(qint32 *result) override;
    std::shared_ptr<Camera> open(const Moniker &moniker) override;
    QString nodeFolder() const override { return m_folder; }

    // Exposure on the program's scale (log2 of seconds) to V4L2's 100 µs
    // units and back.
    static int exposureToV4l2(int log2Seconds);
    static int exposureFromV4l2(int units);

private:
    QString m_folder;
};

} // namespace Capture
} // namespace Yx
