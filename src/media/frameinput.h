#pragma once

#include "media/timestamp.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <opencv2/core/mat.hpp>

#include <memory>

class MovieFile;

// The pictures to analyse, one at a time in order: the frames of a movie, the
// images of a folder sorted by name, or the images listed in a text file (one
// path a line, relative to the list's folder; empty lines and lines starting
// with '#' ignored). A movie's frames take the timestamps of its ".yxf" side
// file when it has one (frames whose line is missing or broken go on from the
// last recorded time at the rate); other frames are stamped index / rate
// seconds.
//
// File names are kept as the bytes the system gives (a name that is not
// valid UTF-8 is read like any other) and shown escaped (escapedFileName).
// Only regular files are read: a pipe or a device named like a picture, a
// movie or a side file is reported and left alone. An MJPG AVI's frames are
// numbered by their place in the container: a damaged picture is skipped
// under its own number, and the frames after it keep theirs.
class FrameInput
{
public:
    enum Kind { MOVIE, FOLDER, LIST };
    enum Result { PICTURE, UNDECODABLE, END };
    static constexpr int defaultMaxSide = 16384;
    // Rates (frames per second) whose timestamps, index x 10^6 / rate
    // microseconds, fit 64 bits for every frame index an int can hold.
    static constexpr double minRate = 0.001;
    static constexpr double maxRate = 100000;
    static bool usableRate(double fps);

    FrameInput();
    ~FrameInput();
    FrameInput(const FrameInput &) = delete;
    FrameInput &operator=(const FrameInput &) = delete;

    // Opens `path`. A usable `fps` sets the rate of computed timestamps
    // (otherwise the movie's own when usable, or 30). False with a sentence in `error` when the input
    // cannot be read.
    bool open(const QString &path, double fps, QString *error);
    // Largest picture side decoded (default 16384): a picture whose header
    // declares more is skipped with a sentence instead of being decoded.
    void setMaxSide(int pixels);
    // Pictures in one grey channel (a JPEG picture's luma, decoded as such),
    // for readers that only look at brightness. Off: three channels, BGR.
    void setGrey(bool grey) { m_grey = grey; }

    // The next picture into `picture`; its index and timestamp are then
    // those of index() and timestamp(). UNDECODABLE skips a picture that
    // could not be decoded (index() and name() tell which).
    Result next(cv::Mat *picture);

    Kind kind() const { return m_kind; }
    int index() const { return m_index; }
    Yx::time_stamp timestamp() const { return m_stamp; }
    // What to call the current picture in a message: its file, or "frame N".
    QString name() const;
    // Why the current picture was skipped, in a few words ("could not be
    // decoded", "is a named pipe (FIFO), not a picture file", ...).
    QString why() const { return m_why; }
    // The entries of a folder that are not read, one sentence each.
    QStringList leftOut() const { return m_leftOut; }
    // Frames of the movie found damaged (or lost) in its container so far.
    const QVector<int> &damagedFrames() const { return m_damaged; }
    // Side file beside the movie that is not read, one sentence; empty when none.
    QString sideFileProblem() const;
    // The current picture's source for the results: the image's file name
    // (folder), the list line that names it (list), or the movie's file name.
    QString source() const;
    // Pictures expected in all: the images found or listed, or the frames
    // the movie's container announces (0 when unknown).
    int total() const { return m_total; }
    // Pictures handed out so far, decoded or skipped.
    int read() const { return m_index + 1; }
    // The movie ended before the frame count its container announces.
    bool truncated() const { return m_kind == MOVIE && m_ended && read() < m_total; }
    double fps() const { return m_fps; }
    // The side file whose timestamps the movie's frames carry (empty when none).
    QString sideFilePath() const;
    // Every file read: the movie and its side file, or the images.
    QStringList inputFiles() const;

private:
    Yx::time_stamp computedTime(int index) const;
    Result nextMovieFrame(cv::Mat *picture);
    Result nextContainerPicture(cv::Mat *picture);
    bool readMovieFrame(cv::Mat *picture);
    Result readImage(cv::Mat *picture);
    Yx::time_stamp movieTime(int index);

    Kind m_kind = MOVIE;
    std::unique_ptr<MovieFile> m_movie;
    QList<QByteArray> m_files; // the pictures' paths as the system names them
    QStringList m_sources;
    QStringList m_leftOut;
    QString m_why;
    QVector<int> m_damaged;
    int m_maxSide = defaultMaxSide;
    bool m_grey = false;
    int m_total = 0;
    int m_index = -1;
    // Frames that failed to decode before m_held: handed out as skipped
    // before it. Failures with no frame after them end the movie instead.
    int m_failedBeforeHeld = 0;
    cv::Mat m_held;
    bool m_ended = false;
    double m_fps = 30;
    Yx::time_stamp m_stamp;
    int m_lastRecordedIndex = -1; // last frame stamped from the side file
    Yx::time_stamp m_lastRecorded;
};
