#pragma once

#include "media/frame.h"
#include "media/timestamp.h"
#include "synthetic/syntheticrig.h"

#include <QString>
#include <QStringList>

#include <opencv2/core/types.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

// Writes what a synthetic rig filmed into a folder: the eye movie with its
// ".yxf" truth (per frame x, y, radius, closed, openness x 100, marker 2) and
// the front movie with its ".yxf" target centre (x, y); on request also the
// eye frames as numbered PNG pictures in a folder of their own. Frame i of a
// movie at rate f is stamped start + i / f seconds, so a seed always gives the
// same files. Everything is written under temporary names and put in place
// only once all of it was written: an interrupted or failed run leaves the
// files of an earlier one as they were.
class RigRecording
{
public:
    struct Options
    {
        QString folder = QStringLiteral("Samples/synthetic");
        double seconds = 20;
        double eyeFps = 30;
        double frontFps = 30;
        cv::Size eyeSize{640, 480};
        cv::Size frontSize{1280, 720};
        double dwell = 1.5;
        std::uint32_t seed = 1;
        bool front = true;     // also write the front movie
        bool pictures = false; // also write the eye frames as pictures
        SyntheticRig::Kind rig = SyntheticRig::SIMPLE;
    };

    enum Result { DONE, FAILED, INTERRUPTED };

    // One movie written, for the report.
    struct Output
    {
        QString moviePath;
        QString sideFilePath;
        int frames = 0;
    };

    // 2023-11-14 22:13:20 UTC, microseconds: the first frame of every recording.
    static constexpr qint64 startMicroseconds = 1700000000000000;

    explicit RigRecording(const Options &options);

    // The files a recording writes into its folder.
    static QStringList fileNames(bool front);
    // The folder of eye pictures (in the recording's folder).
    static QString picturesFolderName() { return QStringLiteral("eye-pictures"); }
    // The name of eye picture `index` in that folder.
    static QString pictureName(int index);

    // Timestamp of frame `index` of a movie at `fps`.
    static Yx::time_stamp frameTime(int index, double fps);
    // Frames a movie of `seconds` at `fps` holds (at least one).
    static int frameCount(double seconds, double fps);

    // Renders and writes the recordings, the eye and the front movie on two
    // threads. `progress` is called on the calling thread about ten times a
    // second with the frames written and the frames in all; `stop` is asked
    // as often and ends the run early. FAILED comes with a sentence in
    // `error` when the folder, a movie or a side file cannot be written.
    Result write(QString *error, const std::function<void(int done, int total)> &progress = {},
                 const std::function<bool()> &stop = {});
    // Frames of both movies in all.
    int totalFrames() const;

    const Output &eye() const { return m_eye; }
    const Output &front() const { return m_front; }

private:
    bool writeEye(const QString &movie, const QString &side, const QString &pictures, QString *error);
    bool writeFront(const QString &movie, const QString &side, QString *error);
    SyntheticRig::Params rigParams() const;
    // Writes one movie and its side file at the temporary paths, frame i
    // rendered by `render`, which also fills that frame's result pairs.
    bool writeRecording(const QString &movie, const QString &side, double fps, const cv::Size &size, int pairCount,
                        QString *error, const std::function<cv::Mat(int, std::vector<Yx::frame_data> &)> &render);

    Options m_options;
    Output m_eye;
    Output m_front;
    std::atomic<int> m_done{0};      // frames written, both movies
    std::atomic<bool> m_stop{false}; // set by the calling thread when asked to stop
};
