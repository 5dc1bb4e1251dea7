/*
 * FrameInput reads a sequence of pictures from one of three sources chosen in open: a folder of
 * image files, a text list of image paths, or a movie with an optional .yxf side file of recorded
 * times. Each call to next hands out one picture with a result of PICTURE, UNDECODABLE or END, and
 * advances m_index and the timestamp m_stamp. name, source and m_why describe the current item.
 * Folder and list items are timed from the rate; movie frames take their time from the side file
 * when it has a usable line. open must succeed before next, because the movie paths use m_movie.
 */
#include "media/frameinput.h"
#include "media/picturesize.h"

#include "media/filekind.h"
#include "media/aviindex.h"
#include "media/moviefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>

#include <dirent.h>
#include <unistd.h>

namespace {

// Failed reads in a row after which a movie counts as ended even before its
// announced frame count (the count of some containers is an estimate).
const int kMaxFailedReads = 25;

// Whether a file name (as bytes) ends with a picture suffix.
bool hasImageSuffix(const QByteArray &name)
{
    // Matched without regard to case on the bytes after the last dot; a name with no dot has no
    // suffix.
    static const QList<QByteArray> suffixes{"png", "jpg", "jpeg", "bmp",  "tif", "tiff", "pgm",
                                            "ppm", "pbm", "pnm",  "webp", "jp2", "exr",  "hdr"};
    const int dot = name.lastIndexOf('.');
    return dot >= 0 && suffixes.contains(name.mid(dot + 1).toLower());
}

bool isListFile(const QFileInfo &info)
{
    static const QStringList suffixes{"txt", "lst", "list"};
    // Any other regular file is opened as a movie.
    return suffixes.contains(info.suffix().toLower());
}

// File names in the order people read them, whatever the locale: runs of
// digits compare as numbers ("eye2" before "eye10"), the rest by character;
// names that tie that way compare plainly.
bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool readingOrder(const QString &a, const QString &b)
{
    int i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // A whole run of digits is compared at once. For "eye2" against "eye10", the runs 2 and 10
        // differ in length, so eye2 comes first.
        if (isDigit(a[i]) && isDigit(b[j])) {
            int ei = i, ej = j;
            while (ei < a.size() && isDigit(a[ei]))
                ++ei;
            while (ej < b.size() && isDigit(b[ej]))
                ++ej;
            // Leading zeros do not count: compare the significant digits by length, then by value.
            int si = i, sj = j;
            // The loop stops one digit short, so a run of zeros keeps a single digit: "000" is
            // compared as "0".
            while (si + 1 < ei && a[si] == QLatin1Char('0'))
                ++si;
            while (sj + 1 < ej && b[sj] == QLatin1Char('0'))
                ++sj;
            if (ei - si != ej - sj)
                return ei - si < ej - sj;
            // Runs of significant digits with the same length compare as text, which for digits
            // matches numeric order.
            const int c = QStringRef(&a, si, ei - si).compare(QStringRef(&b, sj, ej - sj));
            if (c != 0)
                return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return j < b.size(); // the shorter name first
    // Names that tie so far, such as "eye01" and "eye1", fall back to plain comparison, so the
    // sort still gets a strict order.
    return a < b;
}

} // namespace

bool FrameInput::usableRate(double fps)
{
    // NaN and infinities fail isfinite; minRate and maxRate bound the accepted rates.
    return std::isfinite(fps) && fps >= minRate && fps <= maxRate;
}

FrameInput::FrameInput() = default;
FrameInput::~FrameInput() = default;

bool FrameInput::open(const QString &path, double fps, QString *error)
{
    const QFileInfo info(path);
    // error must not be null, because every failure writes its sentence through it.
    if (!info.exists()) {
        *error = QStringLiteral("%1 does not exist.").arg(path);
        return false;
    }
    if (!info.isReadable()) {
        *error = QStringLiteral("%1 cannot be read.").arg(path);
        return false;
    }
    // An unusable rate falls back to 30 here; for a movie, the movie's own rate is tried first
    // further on.
    m_fps = usableRate(fps) ? fps : 30;

    if (info.isDir()) {
        m_kind = FOLDER;
        // Listed by the bytes of the names: a name that is not valid UTF-8
        // is a file like any other. Nothing is left out without a sentence.
        const QByteArray folder = QFile::encodeName(path);
        DIR *dir = ::opendir(folder.constData());
        if (!dir) {
            *error = QStringLiteral("%1 cannot be read.").arg(path);
            return false;
        }
        QList<QByteArray> names;
        // readdir returns names in no set order, so they are sorted below; "." and ".." are
        // dropped.
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names << name;
        }
        ::closedir(dir);
        QStringList shown;
        for (const QByteArray &name : names)
            shown << Yx::escapedFileName(name);
        std::vector<int> order(size_t(names.size()));
        std::iota(order.begin(), order.end(), 0);
        // Sorting is done on the escaped names, so names that are not UTF-8 still sort the same
        // way every time. The index vector keeps each raw name paired with its shown name.
        std::sort(order.begin(), order.end(), [&shown](int a, int b) { return readingOrder(shown[a], shown[b]); });
        const QByteArray base = folder.endsWith('/') ? folder : folder + '/';
        for (int i : order) {
            const QByteArray file = base + names[i];
            // The checks run in turn: not a regular file, no picture suffix, unreadable. The first
            // one that applies writes the sentence kept in m_leftOut.
            const QString kind = Yx::notRegularFile(file);
            if (!kind.isEmpty()) {
                m_leftOut << QStringLiteral("%1 in the folder is %2, not a picture file; left out.").arg(shown[i], kind);
            } else if (!hasImageSuffix(names[i])) {
                m_leftOut << QStringLiteral("%1 in the folder has no picture suffix; left out.").arg(shown[i]);
            } else if (::access(file.constData(), R_OK) != 0) {
                m_leftOut << QStringLiteral("%1 in the folder cannot be read; left out.").arg(shown[i]);
            } else {
                m_files << file;
                m_sources << shown[i];
            }
        }
        if (m_files.isEmpty()) {
            *error = QStringLiteral("No images in the folder %1.").arg(path);
            return false;
        }
        m_total = m_files.size();
        return true;
    }

    const QString kind = Yx::notRegularFile(path);
    if (!kind.isEmpty()) {
        *error = QStringLiteral("%1 is %2: give a movie, a folder of images or a list of image paths.").arg(path, kind);
        return false;
    }

    if (isListFile(info)) {
        m_kind = LIST;
        QFile list(path);
        if (!list.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("%1 cannot be read.").arg(path);
            return false;
        }
        // Lines as bytes: each names its picture as the system spells it.
        const QByteArray base = QFile::encodeName(info.absolutePath()) + '/';
        while (!list.atEnd()) {
            // trimmed removes surrounding whitespace, including the line end. Blank lines and
            // lines starting with # are skipped.
            const QByteArray line = list.readLine().trimmed();
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            // Relative paths are taken from the list's own folder, not from the working directory.
            m_files << (line.startsWith('/') ? line : base + line);
            m_sources << Yx::escapedFileName(line);
        }
        if (m_files.isEmpty()) {
            *error = QStringLiteral("The list %1 names no image.").arg(path);
            return false;
        }
        m_total = m_files.size();
        return true;
    }

    m_kind = MOVIE;
    // The side file shares the movie's base name with the suffix .yxf. A symbolic link counts even
    // when its target is missing, since exists follows links.
    const QString side = info.absoluteDir().filePath(info.completeBaseName() + QStringLiteral(".yxf"));
    m_movie = std::make_unique<MovieFile>(info.absoluteFilePath(),
                                          QFileInfo::exists(side) || QFileInfo(side).isSymLink() ? side : QString());
    if (!m_movie->isOpen()) {
        *error = m_movie->movieProblem.isEmpty() ? QStringLiteral("%1 is not a movie that can be read.").arg(path)
                                                 : m_movie->movieProblem;
        return false;
    }
    // The movie's own rate replaces the caller's only when the caller's rate was unusable.
    if (!usableRate(fps))
        m_fps = usableRate(m_movie->fps) ? m_movie->fps : 30;
    // What the container announces (a movie cut short holds fewer).
    m_total = std::max(0, m_movie->avi ? m_movie->avi->announced() : m_movie->frameCount);
    m_sources << info.fileName();
    return true;
}

void FrameInput::setMaxSide(int pixels)
{
    // A value of zero or less restores the default; the bound is also passed on to MovieFile.
    m_maxSide = pixels > 0 ? pixels : defaultMaxSide;
    MovieFile::setMaxPictureSide(m_maxSide);
}

QString FrameInput::sideFileProblem() const
{
    return m_movie ? m_movie->sideFileProblem : QString();
}

QString FrameInput::sideFilePath() const
{
    return m_movie && m_movie->sideFileOpen ? m_movie->sideFilePath : QString();
}

QStringList FrameInput::inputFiles() const
{
    // Folder and list pictures are returned in reading order, decoded from their bytes. A movie
    // gives the movie path, then the side file path when one was given.
    if (m_kind != MOVIE) {
        QStringList files;
        for (const QByteArray &file : m_files)
            files << QFile::decodeName(file);
        return files;
    }
    QStringList files{m_movie->moviePath};
    if (!m_movie->sideFilePath.isEmpty())
        files << m_movie->sideFilePath;
    return files;
}

QString FrameInput::name() const
{
    // A movie, or an index outside the list, is named by its frame number.
    if (m_kind != MOVIE && m_index >= 0 && m_index < m_files.size())
        return Yx::escapedFileName(m_files.at(m_index));
    return QStringLiteral("frame %1").arg(m_index);
}

QString FrameInput::source() const
{
    if (m_kind == MOVIE)
        return m_sources.value(0);
    // value gives an empty string for an index outside the list.
    return m_sources.value(m_index);
}

Yx::time_stamp FrameInput::computedTime(int index) const
{
    // Time in microseconds from the index: at 25 fps, index 3 gives 120000.
    return Yx::time_stamp(std::llround(index * 1e6 / m_fps));
}

Yx::time_stamp FrameInput::movieTime(int index)
{
    // A side-file line is used only within the file's line count and only when it holds a positive
    // time.
    if (m_movie->sideFileOpen && index < m_movie->lineCount) {
        const Yx::time_stamp recorded = m_movie->sideFileEntry(index).timestamp;
        if (recorded.value() > 0) {
            m_lastRecordedIndex = index;
            m_lastRecorded = recorded;
            return recorded;
        }
    }
    // A line that is missing or does not parse: go on from the last recorded
    // time, so that the times keep their clock.
    if (m_lastRecordedIndex >= 0)
        return Yx::time_stamp(m_lastRecorded.value() + std::llround((index - m_lastRecordedIndex) * 1e6 / m_fps));
    // Until a line has been recorded, the time comes from the rate alone.
    return computedTime(index);
}

FrameInput::Result FrameInput::next(cv::Mat *picture)
{
    *picture = cv::Mat();
    // m_why describes only the latest item, so it is cleared on each call.
    m_why.clear();
    Result result = END;
    if (m_kind == MOVIE) {
        // readsPictures decides between reading pictures by index from the container and decoding
        // frames in sequence through the capture.
        result = m_movie->readsPictures() ? nextContainerPicture(picture) : nextMovieFrame(picture);
    } else if (m_index + 1 < m_files.size()) {
        ++m_index;
        m_stamp = computedTime(m_index);
        result = readImage(picture);
    }
    // The container's JPEG pictures come grey already; the others are made so.
    if (result == PICTURE && m_grey && picture->channels() == 3)
        cv::cvtColor(*picture, *picture, cv::COLOR_BGR2GRAY);
    return result;
}

FrameInput::Result FrameInput::readImage(cv::Mat *picture)
{
    const QByteArray &file = m_files.at(m_index);
    // A pipe or a device is never opened: reading one would not end.
    const QString kind = Yx::notRegularFile(file);
    if (!kind.isEmpty()) {
        m_why = QStringLiteral("is %1, not a picture file").arg(kind);
        return UNDECODABLE;
    }
    // The size the header declares, before a byte is decoded.
    qint64 width = 0, height = 0;
    // A header size above the bound is refused without decoding. A header that cannot be read
    // leaves the decision to imread.
    if (pictureSize(file, &width, &height) && (width > m_maxSide || height > m_maxSide)) {
        m_why = QStringLiteral("is %1 x %2 pixels, above the bound of %3 on a side (--max-side); not decoded")
                    .arg(width)
                    .arg(height)
                    .arg(m_maxSide);
        return UNDECODABLE;
    }
    // A decoder exception becomes an empty picture and is reported like any other undecodable
    // file.
    try {
        *picture = cv::imread(file.toStdString(), cv::IMREAD_COLOR);
    } catch (const cv::Exception &) {
        *picture = cv::Mat();
    }
    if (picture->empty()) {
        m_why = QStringLiteral("could not be decoded");
        return UNDECODABLE;
    }
    return PICTURE;
}

FrameInput::Result FrameInput::nextContainerPicture(cv::Mat *picture)
{
    // m_ended makes END stick once it has been reached.
    if (m_ended || m_index + 1 >= m_movie->avi->count()) {
        m_ended = true;
        return END;
    }
    ++m_index;
    m_stamp = movieTime(m_index);
    QString why;
    // m_grey is passed on so that the container can hand back grey pictures, which next then
    // leaves as they are.
    const int read = m_movie->readPicture(m_index, *picture, &why, m_grey);
    if (read == Yx::AviIndex::PICTURE)
        return PICTURE;
    *picture = cv::Mat();
    if (read == Yx::AviIndex::DAMAGED) {
        // Damaged indices are collected, unlike pictures refused for their size.
        m_damaged << m_index;
        m_why = QStringLiteral("is damaged in the container (%1)").arg(why);
    } else {
        m_why = QStringLiteral("is not decoded: %1 (--max-side)").arg(why);
    }
    return UNDECODABLE;
}

bool FrameInput::readMovieFrame(cv::Mat *picture)
{
    try {
        return m_movie->capture->read(*picture) && !picture->empty();
    } catch (const cv::Exception &) {
        return false;
    }
}

FrameInput::Result FrameInput::nextMovieFrame(cv::Mat *picture)
{
    if (m_ended)
        return END;
    // m_held keeps a decoded frame across calls while the failures in front of it are reported one
    // per call.
    if (m_held.empty()) {
        // Read on past frames that fail to decode: only a frame after them
        // makes them skipped frames; without one the movie ended there.
        int failed = 0;
        while (!readMovieFrame(&m_held)) {
            m_held = cv::Mat();
            ++failed;
            // Gives up after more than 25 failures in a row, or once the failures reach the
            // announced total. With m_total 100 at m_index 97, the third failure ends the movie.
            if (failed > kMaxFailedReads || m_index + failed >= m_total) {
                m_ended = true;
                return END;
            }
        }
        m_failedBeforeHeld = failed;
    }
    ++m_index;
    m_stamp = movieTime(m_index);
    // Each call first spends one stored failure as UNDECODABLE, with its own index and time, then
    // delivers the held frame. Two failures give UNDECODABLE, UNDECODABLE, PICTURE.
    if (m_failedBeforeHeld > 0) {
        --m_failedBeforeHeld;
        return UNDECODABLE;
    }
    *picture = m_held;
    // Cleared so that the next call decodes a fresh frame.
    m_held = cv::Mat();
    return PICTURE;
}
