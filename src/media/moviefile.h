#pragma once

#include "media/sidefile.h"

#include <QDateTime>
#include <QSharedPointer>
#include <QString>

class QFile;
namespace cv {
class VideoCapture;
}

// A movie on disk with its optional ".yxf" side file, opened once and shared
// by the media manager, the movie reader and the file description. The reader
// uses the capture and the side file on its own thread only.
class MovieFile
{
public:
    // Opens the side file (when `sideFilePath` is not empty), then the movie.
    // A movie that does not open keeps 30 fps, 640 x 480 and 0 frames.
    MovieFile(const QString &moviePath, const QString &sideFilePath = QString());
    ~MovieFile();
    MovieFile(const MovieFile &) = delete;
    MovieFile &operator=(const MovieFile &) = delete;

    // Length in milliseconds, 0 when the rate is unknown.
    quint64 duration() const;

    // Timestamp and results recorded for frame `index` (see readSideFileEntry);
    // empty when the side file is not open.
    Yx::SideFileEntry sideFileEntry(int index) const;

    QString name; // base name, set only when the movie opens
    QString moviePath;
    QString sideFilePath; // empty when there is none
    double fps = 30.0;
    int width = 640;
    int height = 480;
    int frameCount = 0;
    bool sideFileOpen = false;
    int pairsPerLine = 0;
    int lineLength = 0; // bytes per side-file line, line end included
    int lineCount = 0;
    QSharedPointer<QFile> sideFile;
    QSharedPointer<cv::VideoCapture> capture;
    QDateTime created;

private:
    void openSideFile();
    void openMovie();
};
