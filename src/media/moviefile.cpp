#include "media/moviefile.h"
#include "media/aviindex.h"
#include "media/filekind.h"
#include "media/logging.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <opencv2/videoio.hpp>
#include <opencv2/videoio/registry.hpp>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<int> s_maxPictureSide{MovieFile::defaultMaxPictureSide};

} // namespace

int MovieFile::maxPictureSide()
{
    return s_maxPictureSide.load();
}

void MovieFile::setMaxPictureSide(int pixels)
{
    s_maxPictureSide = pixels > 0 ? pixels : defaultMaxPictureSide;
}

bool MovieFile::isOpen() const
{
    return avi || (capture && capture->isOpened());
}

int MovieFile::readPicture(int index, cv::Mat &image, QString *why, bool grey) const
{
    if (!avi) {
        if (why)
            *why = QStringLiteral("the movie is not read from its container");
        return Yx::AviIndex::DAMAGED;
    }
    return avi->read(index, image, maxPictureSide(), why, grey);
}

MovieFile::MovieFile(const QString &moviePath, const QString &sideFilePath)
    : moviePath(moviePath), sideFilePath(sideFilePath)
{
    openSideFile();
    openMovie();
}

MovieFile::~MovieFile()
{
    if (capture && capture->isOpened())
        capture->release();
    if (sideFile && sideFile->isOpen())
        sideFile->close();
}

quint64 MovieFile::duration() const
{
    if (!(fps > 0))
        return 0;
    return quint64(1000.0 / fps * frameCount);
}

Yx::SideFileEntry MovieFile::sideFileEntry(int index) const
{
    if (!sideFileOpen || !sideFile)
        return {};
    const Yx::SideFileLayout layout{pairsPerLine, lineLength, lineCount};
    return Yx::readSideFileEntry(*sideFile, layout, index);
}

void MovieFile::openSideFile()
{
    pairsPerLine = lineLength = lineCount = 0;
    sideFile = QSharedPointer<QFile>::create(sideFilePath);
    if (sideFilePath.isEmpty())
        return;
    // Opened without waiting (a pipe in its place would wait for a writer),
    // then taken only when it is a regular file.
    const int fd = ::open(QFile::encodeName(sideFilePath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        const QString what = Yx::notRegularFile(sideFilePath);
        sideFileProblem = QStringLiteral("%1 is %2, not a regular file; it is not read.")
                              .arg(sideFilePath, what.isEmpty() ? QStringLiteral("something else") : what);
        qCDebug(lcMedia).noquote() << "Side file couldn't be opened:" << sideFileProblem;
        return;
    }
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Binary mode: the line length must count the bytes of the line end as
    // stored (CR LF, or LF alone in files edited elsewhere).
    if (fd < 0 || !sideFile->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        sideFileProblem = QStringLiteral("%1 cannot be read.").arg(sideFilePath);
        qCDebug(lcMedia).noquote() << "Side file couldn't be opened:" << sideFilePath;
        return;
    }
    const Yx::SideFileLayout layout = Yx::readSideFileLayout(*sideFile);
    pairsPerLine = layout.pairsPerLine;
    lineLength = layout.lineLength;
    lineCount = layout.lineCount;
    // An empty side file holds no timestamps: play with computed ones instead.
    sideFileOpen = lineCount > 0;
    if (!sideFileOpen)
        qCDebug(lcMedia).noquote() << "Side file is empty:" << sideFilePath;
}

void MovieFile::openMovie()
{
    const std::string path = QFile::encodeName(moviePath).toStdString();
    capture = QSharedPointer<cv::VideoCapture>::create();
    const QString what = Yx::notRegularFile(moviePath);
    if (!what.isEmpty()) {
        movieProblem = QStringLiteral("%1 is %2, not a regular file; it is not read.").arg(moviePath, what);
        qCDebug(lcMedia).noquote() << "Movie couldn't be opened:" << movieProblem;
        return;
    }
    // An MJPG AVI is read from its container: pictures keep their place
    // whatever is damaged before them.
    auto index = QSharedPointer<Yx::AviIndex>::create();
    if (index->open(moviePath) && index->count() > 0)
        avi = index;
    try {
        // Files go through the FFmpeg backend; another one only in a build without it.
        capture->open(path, cv::videoio_registry::hasBackend(cv::CAP_FFMPEG) ? cv::CAP_FFMPEG : cv::CAP_ANY);
    } catch (const cv::Exception &) {
    }
    if (capture->isOpened()) {
        fps = capture->get(cv::CAP_PROP_FPS);
        width = int(capture->get(cv::CAP_PROP_FRAME_WIDTH));
        height = int(capture->get(cv::CAP_PROP_FRAME_HEIGHT));
        frameCount = int(capture->get(cv::CAP_PROP_FRAME_COUNT));
    }
    if (avi) {
        // The container's own figures: its pictures, counted by their place.
        frameCount = avi->count();
        if (!capture->isOpened()) {
            fps = avi->fps() > 0 ? avi->fps() : fps;
            width = avi->width() > 0 ? avi->width() : width;
            height = avi->height() > 0 ? avi->height() : height;
        }
    }
    if (!isOpen()) {
        movieProblem = QStringLiteral("%1 is not a movie that can be read.").arg(moviePath);
        qCDebug(lcMedia).noquote() << "Movie couldn't be opened:" << moviePath;
        return;
    }
    // A movie of pictures too large to decode is not opened at all.
    if (width > maxPictureSide() || height > maxPictureSide()) {
        movieProblem = QStringLiteral("%1 holds pictures of %2 x %3, above the bound of %4 pixels on a side; it is "
                                      "not read.")
                           .arg(moviePath)
                           .arg(width)
                           .arg(height)
                           .arg(maxPictureSide());
        qCDebug(lcMedia).noquote() << "Movie couldn't be opened:" << movieProblem;
        capture->release();
        avi.reset();
        frameCount = 0;
        return;
    }
    const QFileInfo info(moviePath);
    // Not every Linux file system records a birth time; the last change is the closest.
    created = info.birthTime().isValid() ? info.birthTime() : info.lastModified();
    name = info.completeBaseName();
}
