#pragma once

#include "media/publisher.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSharedPointer>
#include <QSize>
#include <QStringList>
#include <QVector>

namespace Yx {

class Writer;

// What a new recording is made with: where it goes, its rate and codec, and
// whether it is a raw movie with its ".yxf" side file or pictures with the
// results drawn and a ".csv".
struct RecordingChoices
{
    QString folder;       // made when missing
    int fps = 30;
    int fourcc = -1;      // a CodecChoice's fourcc
    bool raw = false;
};

// The recordings being made, one writer (or more) per source name. The
// program owns them; the recorder page shows them and changes the choices,
// and anything else (a remote command) may start and stop them too. Every
// writer is released, its files flushed and closed, when it stops and when
// this object is destroyed. GUI thread only.
class Recordings : public QObject
{
    Q_OBJECT

public:
    explicit Recordings(QObject *parent = nullptr);
    ~Recordings() override;

    // The choices the next recording is made with ("Samples" in the working
    // folder, 30 fps and the first codec until changed).
    RecordingChoices choices() const { return m_choices; }
    void setChoices(const RecordingChoices &choices) { m_choices = choices; }

    // Starts recording `publisher` with pictures of `frameSize` (when not
    // valid: the source's own size now, else 640 x 480) and the current
    // choices. False, with a sentence in
    // `message`, when nothing could be started; true with a sentence when
    // only part of it (the movie or the side file) could be opened.
    bool start(const Publisher &publisher, const QSize &frameSize, QString *message = nullptr);
    // Stops every recording of `name`; false when none ran.
    bool stop(const QString &name);
    void stopAll();

    bool isRecording(const QString &name) const;
    bool isEmpty() const { return m_recordings.isEmpty(); }
    // Names of the sources being recorded, in the order they started.
    QStringList names() const;
    // Paths without extension of the recordings of `name`, oldest first.
    QStringList paths(const QString &name) const;
    // How long the recording of `name` has run (milliseconds; 0 when none
    // runs) and how many bytes its files hold on disk now.
    qint64 elapsedMs(const QString &name) const;
    qint64 bytesOnDisk(const QString &name) const;

signals:
    void recordingStateChanged(QString name, bool state);

private:
    struct Recording
    {
        QString name;
        QSharedPointer<Writer> writer;
        QElapsedTimer running;
        bool raw = false;
    };
    RecordingChoices m_choices;
    QVector<Recording> m_recordings;
};

} // namespace Yx
