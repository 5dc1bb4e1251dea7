#pragma once

#include "media/sidefile.h"

#include <QDateTime>
#include <QSharedPointer>
#include <QString>

class QFile;
namespace cv {
class Mat;
class VideoCapture;
} // namespace cv
namespace Yx {
class AviIndex;
}

// A movie on disk with its optional ".yxf" side file, opened once and shared
// by the media manager, the movie reader and the file description. The reader
// uses the capture and the side file on its own thread only.
class MovieFile
{
public:
    // Opens the side file (when `sideFilePath` is not empty), then the movie.
    // A movie that does not open keeps 30 fps, 640 x 480 and 0 frames. Only
    // regular files are opened: a named pipe, a device or a folder in their
    // place is reported on the debug log and left alone (opening a pipe would
    // wait for a writer without end).
    // An AVI movie in MJPG or a codec Yx::VideoDecoder knows is read picture
    // by picture from its container (see
    // Yx::AviIndex): its frames are numbered by their place in the file, so a
    // damaged picture is one frame missing, never a shift of the ones after it.
    MovieFile(const QString &moviePath, const QString &sideFilePath = QString());
    ~MovieFile();
    MovieFile(const MovieFile &) = delete;
    MovieFile &operator=(const MovieFile &) = delete;

    // Length in milliseconds, 0 when the rate is unknown.
    quint64 duration() const;

    // Timestamp and results recorded for frame `index` (see readSideFileEntry);
    // empty when the side file is not open.
    Yx::SideFileEntry sideFileEntry(int index) const;

    // The movie opened (through the container index, the capture or both).
    bool isOpen() const;
    // Whether frames come from the container index (readPicture) rather than the capture.
    bool readsPictures() const { return !avi.isNull(); }
    // Decodes frame `index` of a movie read from its container index (see
    // Yx::AviIndex::read; pictures above maxPictureSide() are refused).
    int readPicture(int index, cv::Mat &image, QString *why = nullptr, bool grey = false) const;

    // Largest picture side decoded, pixels (a picture of 20000 x 20000 would
    // take gigabytes): larger pictures and movies are refused with a sentence.
    static int maxPictureSide();
    static void setMaxPictureSide(int pixels);
    static constexpr int defaultMaxPictureSide = 16384;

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
    QSharedPointer<Yx::AviIndex> avi; // an AVI's pictures by their place; null for other movies
    QDateTime created;
    // Why the side file or the movie was not opened, one sentence; empty when both opened.
    QString sideFileProblem;
    QString movieProblem;

private:
    void openSideFile();
    void openMovie();
};
