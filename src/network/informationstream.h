#pragma once

#include "media/information.h"
#include "network/ipaddress.h"

#include <QSharedPointer>

namespace Yx {
class VideoStream;
}

// Description of a network stream: its address and the format from its INFO answer.
class InformationStream : public virtual Information
{
public:
    explicit InformationStream(const QSharedPointer<Yx::VideoStream> &stream);
    QString description() const override;
    QSize frameSize() const override { return width > 0 && height > 0 ? QSize(width, height) : QSize(); }

    IpAddress address;
    int height = -1;
    int width = -1;
    int channels = -1;
    int fps = -1;
    QString streamName;
    QSharedPointer<Yx::VideoStream> stream;

protected:
    QString streamText() const;
};
