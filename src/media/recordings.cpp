/*
 * Keeps the list of running recordings and the choices the next recording is made with. start
 * checks the folder, settles the picture size and path, and opens a Writer. It keeps that writer
 * even when only its movie or only its side file opened. stop and the destructor release each
 * writer before dropping it. The query methods look up every entry under a source name, and one
 * name may have several.
 */
#include "media/recordings.h"

#include "media/recordingoptions.h"
#include "media/writer.h"

#include <QDir>
#include <QFileInfo>

namespace Yx {

Recordings::Recordings(QObject *parent) : QObject(parent)
{
    m_choices.folder = QDir::currentPath() + QStringLiteral("/Samples");
    const QVector<RateChoice> rates = rateChoices();
    // The default rate is the preselected entry's (30 fps), and the codec is the first choice's
    // fourcc.
    m_choices.fps = rates.value(rateChoiceDefault()).fps;
    m_choices.fourcc = codecChoices().value(0).fourcc;
}

Recordings::~Recordings()
{
    // Each writer finishes its tick, closes its files and joins its thread.
    for (const Recording &recording : qAsConst(m_recordings))
        emit recording.writer->onRelease();
    m_recordings.clear();
}

bool Recordings::start(const Publisher &publisher, const QSize &frameSize, QString *message)
{
    const QString name = publisher.name;
    const QString target = m_choices.folder.trimmed();
    // mkpath also succeeds when the folder already exists, so isWritable is what rejects a folder
    // that exists but cannot be written.
    if (target.isEmpty() || !QDir().mkpath(target) || !QFileInfo(target).isWritable()) {
        if (message)
            *message = QStringLiteral("The folder \"%1\" cannot be written: %2 is not recorded.").arg(target, name);
        return false;
    }
    // The size given, else the source's own size now, else 640 x 480.
    QSize size = frameSize;
    if ((!size.isValid() || size.isEmpty()) && publisher.information)
        size = publisher.information->frameSize();
    if (!size.isValid() || size.isEmpty())
        size = QSize(640, 480);
    const QString basePath = recordingBasePath(target, name);
    auto writer = QSharedPointer<Writer>::create(size, m_choices.fps, basePath, m_choices.fourcc);
    QString note;
    // Three outcomes: both files opened (empty note), the movie failed (side file only), or only
    // the side file failed. All three keep the writer and return true.
    if (writer->open(publisher.publisher, publisher.information, m_choices.raw)) {
        note.clear();
    } else if (!writer->movieOpen()) {
        QString codec = QString::number(m_choices.fourcc);
        // Finds the codec's panel text for the message. An unlisted fourcc is shown as its decimal
        // number.
        for (const CodecChoice &choice : codecChoices())
            if (choice.fourcc == m_choices.fourcc)
                codec = choice.text;
        note = QStringLiteral("The movie of %1 couldn't be opened with the codec %2: only its side file is written.")
                   .arg(name, codec);
    } else {
        note = QStringLiteral("The side file of %1 couldn't be opened: only its movie is written.").arg(name);
    }
    if (message)
        *message = note;
    // The timer starts only once the writer exists, so elapsedMs counts from here.
    Recording recording{name, writer, QElapsedTimer(), m_choices.raw};
    recording.running.start();
    m_recordings.append(recording);
    emit recordingStateChanged(name, true);
    return true;
}

bool Recordings::stop(const QString &name)
{
    bool stopped = false;
    // Walks backwards so that remove(i) never shifts an entry still to be visited. Every recording
    // of the name stops, and the signal is sent once.
    for (int i = m_recordings.size() - 1; i >= 0; --i) {
        if (m_recordings[i].name != name)
            continue;
        emit m_recordings[i].writer->onRelease();
        m_recordings.remove(i); // the writer joins its thread with its files closed
        stopped = true;
    }
    if (stopped)
        emit recordingStateChanged(name, false);
    return stopped;
}

void Recordings::stopAll()
{
    // names() returns a copy, so stop() removing entries does not disturb this loop.
    for (const QString &name : names())
        stop(name);
}

bool Recordings::isRecording(const QString &name) const
{
    for (const Recording &recording : m_recordings)
        if (recording.name == name)
            return true;
    return false;
}

QStringList Recordings::names() const
{
    QStringList list;
    for (const Recording &recording : m_recordings)
        if (!list.contains(recording.name))
            list.append(recording.name);
    return list;
}

qint64 Recordings::elapsedMs(const QString &name) const
{
    // start appends, so the first match is the oldest recording of the name.
    for (const Recording &recording : m_recordings)
        if (recording.name == name)
            return recording.running.elapsed();
    return 0;
}

qint64 Recordings::bytesOnDisk(const QString &name) const
{
    qint64 bytes = 0;
    for (const Recording &recording : m_recordings) {
        if (recording.name != name)
            continue;
        const QString base = recording.writer->basePath();
        bytes += QFileInfo(base + QStringLiteral(".avi")).size();
        // The side file's extension follows the raw choice the recording started with, not the
        // current choices. A file not yet on disk adds 0.
        bytes += QFileInfo(base + (recording.raw ? QStringLiteral(".yxf") : QStringLiteral(".csv"))).size();
    }
    return bytes;
}

QStringList Recordings::paths(const QString &name) const
{
    QStringList list;
    for (const Recording &recording : m_recordings)
        if (recording.name == name)
            list.append(recording.writer->basePath());
    return list;
}

} // namespace Yx
