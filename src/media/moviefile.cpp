#include "media/moviefile.h"
#include "media/logging.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <opencv2/videoio.hpp>
#include <opencv2/videoio/registry.hpp>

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
    // Binary mode: the line length must count the bytes of the line end as
    // stored (CR LF, or LF alone in files edited elsewhere).
    if (!sideFile->open(QIODevice::ReadOnly)) {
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
    try {
        // Files go through the FFmpeg backend; another one only in a build without it.
        capture->open(path, cv::videoio_registry::hasBackend(cv::CAP_FFMPEG) ? cv::CAP_FFMPEG : cv::CAP_ANY);
    } catch (const cv::Exception &) {
    }
    if (!capture->isOpened()) {
        qCDebug(lcMedia).noquote() << "Movie couldn't be opened:" << moviePath;
        return;
    }
    fps = capture->get(cv::CAP_PROP_FPS);
    width = int(capture->get(cv::CAP_PROP_FRAME_WIDTH));
    height = int(capture->get(cv::CAP_PROP_FRAME_HEIGHT));
    frameCount = int(capture->get(cv::CAP_PROP_FRAME_COUNT));
    const QFileInfo info(moviePath);
    // Not every Linux file system records a birth time; the last change is the closest.
    created = info.birthTime().isValid() ? info.birthTime() : info.lastModified();
    name = info.completeBaseName();
}
