#pragma once

#include <QMetaType>
#include <QSize>
#include <QString>

class QDateTime;

// Description of a frame source for the user and the gaze application: what
// it is (kind), what it is used for (role), an identifying text and an HTML
// description. Always inherited virtually.
class Information
{
public:
    enum Information_role : qint32 {
        NONE = 0,  // only displayed
        FRONT = 1, // scene camera: gaze points are computed in its image
        EYE = 2,   // eye camera: pupil detection runs on its frames
    };
    // Bits of `kind`.
    enum Kind : int { DEVICE = 1, FILE = 2, STREAM = 4, MEMORY = 8 };

    virtual ~Information();
    // HTML text shown in the source's "Information" section.
    virtual QString description() const = 0;
    // The size of the source's pictures now (a camera's current format);
    // not valid when it is not known.
    virtual QSize frameSize() const { return QSize(); }

    Information_role role = NONE;
    QString identifier;
    int kind = 0;

protected:
    explicit Information(int kind);
};

Q_DECLARE_METATYPE(Information::Information_role)

// Long text form of a date used by the descriptions (weekday, month, day, time, year).
QString informationDateText(const QDateTime &date);
