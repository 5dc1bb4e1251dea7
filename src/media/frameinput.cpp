#include "media/frameinput.h"

#include "media/moviefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>

namespace {

// Failed reads in a row after which a movie counts as ended even before its
// announced frame count (the count of some containers is an estimate).
const int kMaxFailedReads = 25;

bool isImageFile(const QFileInfo &info)
{
    static const QStringList suffixes{"png", "jpg", "jpeg", "bmp",  "tif", "tiff", "pgm",
                                      "ppm", "pbm", "pnm",  "webp", "jp2", "exr",  "hdr"};
    return info.isFile() && suffixes.contains(info.suffix().toLower());
}

bool isListFile(const QFileInfo &info)
{
    static const QStringList suffixes{"txt", "lst", "list"};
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
        if (isDigit(a[i]) && isDigit(b[j])) {
            int ei = i, ej = j;
            while (ei < a.size() && isDigit(a[ei]))
                ++ei;
            while (ej < b.size() && isDigit(b[ej]))
                ++ej;
            // Leading zeros do not count: compare the significant digits by length, then by value.
            int si = i, sj = j;
            while (si + 1 < ei && a[si] == QLatin1Char('0'))
                ++si;
            while (sj + 1 < ej && b[sj] == QLatin1Char('0'))
                ++sj;
            if (ei - si != ej - sj)
                return ei - si < ej - sj;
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
    return a < b;
}

} // namespace

bool FrameInput::usableRate(double fps)
{
    return std::isfinite(fps) && fps >= minRate && fps <= maxRate;
}

FrameInput::FrameInput() = default;
FrameInput::~FrameInput() = default;

bool FrameInput::open(const QString &path, double fps, QString *error)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        *error = QStringLiteral("%1 does not exist.").arg(path);
        return false;
    }
    if (!info.isReadable()) {
        *error = QStringLiteral("%1 cannot be read.").arg(path);
        return false;
    }
    m_fps = usableRate(fps) ? fps : 30;

    if (info.isDir()) {
        m_kind = FOLDER;
        const QDir dir(path);
        QStringList names = dir.entryList(QDir::Files | QDir::Readable, QDir::NoSort);
        std::sort(names.begin(), names.end(), readingOrder);
        for (const QString &name : names) {
            if (isImageFile(QFileInfo(dir.filePath(name)))) {
                m_files << dir.filePath(name);
                m_sources << name;
            }
        }
        if (m_files.isEmpty()) {
            *error = QStringLiteral("No images in the folder %1.").arg(path);
            return false;
        }
        m_total = m_files.size();
        return true;
    }

    if (isListFile(info)) {
        m_kind = LIST;
        QFile list(path);
        if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) {
            *error = QStringLiteral("%1 cannot be read.").arg(path);
            return false;
        }
        const QDir base = info.absoluteDir();
        QTextStream in(&list);
        while (!in.atEnd()) {
            const QString line = in.readLine().trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                continue;
            m_files << (QDir::isAbsolutePath(line) ? line : base.filePath(line));
            m_sources << line;
        }
        if (m_files.isEmpty()) {
            *error = QStringLiteral("The list %1 names no image.").arg(path);
            return false;
        }
        m_total = m_files.size();
        return true;
    }

    m_kind = MOVIE;
    const QString side = info.absoluteDir().filePath(info.completeBaseName() + QStringLiteral(".yxf"));
    m_movie = std::make_unique<MovieFile>(info.absoluteFilePath(), QFileInfo::exists(side) ? side : QString());
    if (!m_movie->capture || !m_movie->capture->isOpened()) {
        *error = QStringLiteral("%1 is not a movie that can be read.").arg(path);
        return false;
    }
    if (!usableRate(fps))
        m_fps = usableRate(m_movie->fps) ? m_movie->fps : 30;
    m_total = std::max(0, m_movie->frameCount);
    m_sources << info.fileName();
    return true;
}

QString FrameInput::sideFilePath() const
{
    return m_movie && m_movie->sideFileOpen ? m_movie->sideFilePath : QString();
}

QStringList FrameInput::inputFiles() const
{
    if (m_kind != MOVIE)
        return m_files;
    QStringList files{m_movie->moviePath};
    if (!m_movie->sideFilePath.isEmpty())
        files << m_movie->sideFilePath;
    return files;
}

QString FrameInput::name() const
{
    if (m_kind != MOVIE && m_index >= 0 && m_index < m_files.size())
        return m_files.at(m_index);
    return QStringLiteral("frame %1").arg(m_index);
}

QString FrameInput::source() const
{
    if (m_kind == MOVIE)
        return m_sources.value(0);
    return m_sources.value(m_index);
}

Yx::time_stamp FrameInput::computedTime(int index) const
{
    return Yx::time_stamp(std::llround(index * 1e6 / m_fps));
}

Yx::time_stamp FrameInput::movieTime(int index)
{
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
    return computedTime(index);
}

FrameInput::Result FrameInput::next(cv::Mat *picture)
{
    *picture = cv::Mat();
    if (m_kind == MOVIE)
        return nextMovieFrame(picture);
    if (m_index + 1 >= m_files.size())
        return END;
    ++m_index;
    m_stamp = computedTime(m_index);
    try {
        *picture = cv::imread(QFile::encodeName(m_files.at(m_index)).toStdString(), cv::IMREAD_COLOR);
    } catch (const cv::Exception &) {
        *picture = cv::Mat();
    }
    return picture->empty() ? UNDECODABLE : PICTURE;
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
    if (m_held.empty()) {
        // Read on past frames that fail to decode: only a frame after them
        // makes them skipped frames; without one the movie ended there.
        int failed = 0;
        while (!readMovieFrame(&m_held)) {
            m_held = cv::Mat();
            ++failed;
            if (failed > kMaxFailedReads || m_index + failed >= m_total) {
                m_ended = true;
                return END;
            }
        }
        m_failedBeforeHeld = failed;
    }
    ++m_index;
    m_stamp = movieTime(m_index);
    if (m_failedBeforeHeld > 0) {
        --m_failedBeforeHeld;
        return UNDECODABLE;
    }
    *picture = m_held;
    m_held = cv::Mat();
    return PICTURE;
}
