#pragma once

#include <QMetaType>
#include <QRect>
#include <QSharedPointer>
#include <QString>

class Information;
namespace Yx {
class FramePublisher;
}

// An opened source: its unique name (also its panel's), description, the
// source itself and the region of interest shown (null rect = whole picture).
struct Publisher
{
    QString name;
    QSharedPointer<Information> information;
    QSharedPointer<Yx::FramePublisher> publisher;
    QRect region;
};

Q_DECLARE_METATYPE(Publisher)
