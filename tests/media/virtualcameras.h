#pragma once

// Shared by the camera tests: virtual cameras installed as the only capture
// backend, and a sink that collects frames on the test's thread.

#include "media/capture/capturelayer.h"
#include "media/capture/virtualbackend.h"
#include "media/frame.h"

#include <QObject>
#include <QVector>

class FrameSink : public QObject
{
    Q_OBJECT

public:
    // Frames come from a capture thread: always queued onto the test's.
    template <typename Source> void listen(Source *source)
    {
        connect(source, &Source::onFrame, this, &FrameSink::take, Qt::QueuedConnection);
    }

    QVector<Yx::Frame> frames;

public slots:
    void take(Yx::Frame frame) { frames.append(frame); }
};

// A fresh virtual backend, for the camera backends of a test.
inline std::shared_ptr<Yx::Capture::VirtualBackend> makeVirtualBackend()
{
    return std::make_shared<Yx::Capture::VirtualBackend>();
}

// The camera backends of a test: `backend` alone.
inline Yx::Capture::Backends only(const std::shared_ptr<Yx::Capture::Backend> &backend)
{
    return Yx::Capture::Backends({backend});
}

inline Yx::Capture::VirtualCameraSpec cameraSpec(const QString &name, bool colour, int width = 320, int height = 240)
{
    Yx::Capture::VirtualCameraSpec spec;
    spec.name = name;
    spec.source = colour ? QStringLiteral("colour") : QStringLiteral("grey");
    spec.colour = colour;
    spec.width = width;
    spec.height = height;
    spec.moving = false;
    return spec;
}

inline Yx::Capture::Moniker virtualMoniker(const QString &path)
{
    return {QStringLiteral("virtual"), path, QString()};
}
