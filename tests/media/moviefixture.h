#pragma once

// Real movies and side files for the playback and recording tests, and a
// receiver that collects what a source emits on the test's own thread.

#include "media/framepublisher.h"
#include "media/sidefile.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace fixture {

// Grey level that identifies picture i (MJPG keeps flat pictures within a few levels).
inline int greyOf(int i)
{
    return (20 + 23 * i) % 240;
}

// Index of the picture whose grey level is nearest to that of `image`.
inline int indexOf(const cv::Mat &image, int count)
{
    const double grey = cv::mean(image)[1];
    int best = -1;
    double bestDistance = 1e9;
    for (int i = 0; i < count; ++i) {
        const double distance = std::abs(grey - greyOf(i));
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

// Writes `frames` flat pictures (picture i has grey level greyOf(i)).
inline bool writeMovie(const QString &path, int frames, double fps, int width = 64, int height = 48)
{
    cv::VideoWriter movie(path.toStdString(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps,
                          cv::Size(width, height), true);
    if (!movie.isOpened())
        return false;
    for (int i = 0; i < frames; ++i)
        movie.write(cv::Mat(height, width, CV_8UC3, cv::Scalar::all(greyOf(i))));
    movie.release();
    return true;
}

const qint64 kBaseStamp = 1765500000000000; // 2025-12-12, microseconds

inline std::vector<Yx::frame_data> pairsOf(int i)
{
    return {{5, 100 + i}, {6, -i}, {4, 30}, {3, i % 2}, {9, 87}, {2, 2}};
}

// Side file with one line per frame: timestamp kBaseStamp + 1000 i, pairsOf(i).
inline bool writeSideFile(const QString &path, int lines)
{
    Yx::SideFileWriter writer;
    if (!writer.open(path))
        return false;
    for (int i = 0; i < lines; ++i)
        writer.writeLine(Yx::time_stamp(kBaseStamp + 1000 * i), pairsOf(i), 6);
    return writer.close();
}

// Collects frames and state changes on the thread it lives in.
class Collector : public QObject
{
    Q_OBJECT
public:
    explicit Collector(Yx::FramePublisher *source)
    {
        connect(source, &Yx::FramePublisher::onFrame, this, &Collector::take, Qt::QueuedConnection);
        connect(
            source, &Yx::FramePublisher::onStateChanged, this, [this] { ++stateChanges; }, Qt::QueuedConnection);
    }
    QVector<Yx::Frame> frames;
    int stateChanges = 0;
public slots:
    void take(Yx::Frame frame) { frames.append(frame); }
};

} // namespace fixture
