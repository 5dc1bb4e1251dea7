/*
 * Keeps saved calibrations in a key-value store whose values are record texts, with the records'
 * side files in the store's folder. open must succeed first: it prepares the folder and
 * initialises the store, and every later operation checks or relies on that store. save scores the
 * new reference image against every stored one, either adds a new entry or rewrites the entry
 * showing the same picture. remove, saveDetails and readDetails also handle the side files named
 * by a record or built from its id. File deletions are limited to paths inside the data folder.
 */
#include "gaze/calibrationlibrary.h"
#include "gaze/logging.h"

#include "gaze/datafolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <opencv2/core.hpp>

const char *const CalibrationLibrary::notValidText = "Sorry, this calibration file is not valide.";

CalibrationLibrary::CalibrationLibrary() = default;

CalibrationLibrary::~CalibrationLibrary()
{
    close();
}

bool CalibrationLibrary::open()
{
    m_error.clear();
    // A second call on an open store does nothing more, and it also clears any earlier error.
    if (m_store.isInitialised())
        return true;
    const QString folder = QString::fromLatin1(KeyValueStore::folder());
    if (!prepareDataFolder()) {
        m_error = QStringLiteral("Could not create the folder %1 in %2: calibrations cannot be saved. Start Irisel "
                                 "in a folder you can write to.")
                      .arg(folder, QDir::currentPath());
        return false;
    }
    const bool opened = m_store.init(QStringLiteral("Dozi"));
    // A damaged store was moved aside whole (and a fresh one opened, when
    // it could be): said once, with where the old one went.
    m_setAsideNote = m_store.setAsideMessage();
    if (!opened) {
        m_error = QStringLiteral("The calibration store could not be opened in %1: calibrations cannot be saved. "
                                 "Check that the folder can be written to.")
                      .arg(QFileInfo(folder).absoluteFilePath());
        if (!m_setAsideNote.isEmpty())
            m_error = m_setAsideNote + QLatin1Char(' ') + m_error;
        qCDebug(lcGaze).noquote() << m_error;
        return false;
    }
    return true;
}

void CalibrationLibrary::close()
{
    m_store.close();
}

bool CalibrationLibrary::save(CalibrationRecord &record, const QVector<CalibrationPoint> &points)
{
    if (!m_store.isInitialised() || record.id.isEmpty())
        return false;
    const QString id = record.id;
    std::vector<qint32> ints;
    // Samples are flattened five ints each, point after point, into the layout the samples file
    // uses.
    for (const CalibrationPoint &point : points) {
        for (const CalibrationSample &s : point.samples)
            ints.insert(ints.end(), {s.time, s.xEye, s.yEye, s.xScreen, s.yScreen});
    }
    // Nothing to save: no entry is added and no file is written.
    if (ints.empty())
        return false;
    record.samples = ints;
    record.sampleCount = int(ints.size() / 5);
    record.samplesPath = CalibrationRecord::samplesPathFor(id);
    QVector<KeyValueStore::Entry> entries;
    m_store.enumerate(&entries);
    CalibrationRecord best;
    const double best_score = score(entries, record.frame, &best);
    // A new entry is added when no stored image compares (same size and type) or when the closest
    // differs at all. toText(true, true) writes both side files before the text is stored.
    if (best.frame.empty() || best_score > 0) {
        const QString text = record.toText(true, true);
        return !text.isEmpty() && m_store.add(id, text);
    }
    // Same picture: the entry keeps its id and image file, and only its samples change. The new
    // samples file uses the path from the new id, which the rewritten text records, so the old
    // samples file is removed.
    record.id = best.id;
    record.framePath = best.framePath;
    if (!best.samplesPath.isEmpty() && insideDataFolder(best.samplesPath) && QFile::exists(best.samplesPath))
        QFile::remove(best.samplesPath);
    // Only the samples file is written; the existing image file stays.
    const QString text = record.toText(false, true);
    return !text.isEmpty() && m_store.set(best.id, text);
}

double CalibrationLibrary::score(const QVector<KeyValueStore::Entry> &entries, const cv::Mat &image,
                                 CalibrationRecord *bestOut) const
{
    qCDebug(lcGaze) << "Scores :";
    // Starting at 1.0 means a stored image counts only when its per-pixel distance is below 1.0.
    double best = 1.0;
    if (image.empty())
        return best;
    for (const KeyValueStore::Entry &entry : entries) {
        // Each stored record is parsed with its image file read, so its frame can be compared.
        CalibrationRecord stored(entry.second, true, false);
        // Reference images of another size cannot be compared.
        if (stored.frame.empty() || stored.frame.size() != image.size() || stored.frame.type() != image.type())
            continue;
        // The L2 distance is divided by the pixel count. For a 2x2 image differing by 4 in one
        // pixel, that gives 4 / 4 = 1.0, which is not below 1.0, so it is not taken. Identical
        // images give 0.
        const double s = cv::norm(image, stored.frame, cv::NORM_L2) / double(image.rows * image.cols);
        // Strict less-than keeps the first of equally close entries.
        if (s < best) {
            best = s;
            if (bestOut)
                *bestOut = stored;
        }
        qCDebug(lcGaze).noquote() << entry.first << " - " << s;
    }
    return best;
}

QVector<CalibrationLibrary::Entry> CalibrationLibrary::list(bool readFiles)
{
    QVector<KeyValueStore::Entry> stored;
    m_store.enumerate(&stored);
    QVector<Entry> entries;
    entries.reserve(stored.size());
    for (const KeyValueStore::Entry &pair : qAsConst(stored)) {
        Entry entry;
        entry.key = pair.first;
        entry.value = pair.second;
        // Samples are not read by the constructor here. They are read just below, only when
        // readFiles is set.
        entry.record = CalibrationRecord(pair.second, readFiles, false);
        if (readFiles && entry.record.samples.empty())
            entry.record.readSamplesFile();
        // A missing or malformed details file only leaves hasDetails false; the entry is still
        // listed.
        entry.hasDetails = readDetails(pair.first, &entry.details);
        entries.append(entry);
    }
    return entries;
}

bool CalibrationLibrary::find(const QString &key, CalibrationRecord *record, bool readFrame)
{
    QString value;
    if (!m_store.get(key, &value))
        return false;
    if (record)
        *record = CalibrationRecord(value, readFrame, true);
    return true;
}

bool CalibrationLibrary::remove(const QString &key)
{
    QString value;
    if (m_store.get(key, &value)) {
        const CalibrationRecord record(value, false, false);
        // Paths come from the stored text, or from the key for details. Only regular files inside
        // the data folder are deleted.
        for (const QString &path : {record.samplesPath, record.framePath, CalibrationDetails::pathFor(key)}) {
            if (!path.isEmpty() && insideDataFolder(path) && QFileInfo(path).isFile())
                QFile::remove(path);
        }
    }
    // The key is removed even when its text named nothing or could not be read.
    return m_store.remove(key);
}

bool CalibrationLibrary::saveDetails(const QString &id, const CalibrationDetails &details)
{
    QString value;
    // The id becomes part of a file path, so an id with "/" is refused. The id must also be stored
    // already.
    if (id.isEmpty() || id.contains(QLatin1Char('/')) || !m_store.get(id, &value))
        return false;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old details in place.
    QSaveFile file(CalibrationDetails::pathFor(id));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(details.toJson());
    return file.commit();
}

bool CalibrationLibrary::readDetails(const QString &id, CalibrationDetails *details) const
{
    if (id.isEmpty() || id.contains(QLatin1Char('/')))
        return false;
    QFile file(CalibrationDetails::pathFor(id));
    // A details file is a few kilobytes; anything far larger is not one.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 4 * 1024 * 1024)
        return false;
    CalibrationDetails read;
    if (!CalibrationDetails::fromJson(file.readAll(), &read))
        return false;
    if (details)
        *details = read;
    return true;
}

bool CalibrationLibrary::rename(const QString &key, const QString &name)
{
    QString value;
    if (name.trimmed().isEmpty() || name.contains(QLatin1Char('#')) || !m_store.get(key, &value))
        return false;
    CalibrationRecord record(value, false, false);
    // An empty id means the stored text did not parse as a record.
    if (record.id.isEmpty())
        return false;
    // "#" is refused above because it separates the record's fields.
    record.name = name.trimmed();
    // Neither side file is rewritten; only the text changes.
    const QString text = record.toText(false, false);
    return !text.isEmpty() && m_store.set(key, text);
}

bool CalibrationLibrary::keyFromFile(const QString &path, QString *key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A key is a short decimal text; a large file cannot be one.
    const QString text = QString::fromUtf8(file.read(256));
    QString value;
    // A file with more than 256 bytes is not at its end after the read and is refused. The text is
    // matched as read, without trimming.
    if (text.isEmpty() || !file.atEnd() || !m_store.get(text, &value))
        return false;
    if (key)
        *key = text;
    return true;
}

bool CalibrationLibrary::insideDataFolder(const QString &path) const
{
    // A stored record is read from disk and may have been damaged or
    // written by someone else: only the store's own folder is ever cleaned.
    const QString folder = QFileInfo(QString::fromLatin1(KeyValueStore::folder())).absoluteFilePath();
    const QString file = QFileInfo(path).absoluteFilePath();
    // Both paths are made absolute and cleaned first, so "Data/../x" resolves outside the folder.
    // The appended "/" keeps a sibling folder sharing the name as a prefix from matching.
    return QDir::cleanPath(file).startsWith(QDir::cleanPath(folder) + QLatin1Char('/'));
}
