#pragma once

#include "media/frame.h"
#include "media/timestamp.h"
#include "vision/syntheticrig.h"

#include <QString>
#include <QStringList>

#include <opencv2/core/types.hpp>

#include <cstdint>
#include <functional>
#include <vector>

// Writes what a synthetic rig filmed into a folder: the eye movie with its
// ".yxf" truth (per frame x, y, radius, closed, openness x 100, marker 2) and
// the front movie with its ".yxf" target centre (x, y). Frame i of a movie at
// rate f is stamped start + i / f seconds, so a seed always gives the same files.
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
        bool front = true; // also write the front movie
    };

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

    // Timestamp of frame `index` of a movie at `fps`.
    static Yx::time_stamp frameTime(int index, double fps);
    // Frames a movie of `seconds` at `fps` holds (at least one).
    static int frameCount(double seconds, double fps);

    // Renders and writes both recordings; false with a sentence in `error`
    // when the folder, a movie or a side file cannot be written.
    bool write(QString *error);

    const Output &eye() const { return m_eye; }
    const Output &front() const { return m_front; }

private:
    bool writeEye(QString *error);
    bool writeFront(QString *error);
    SyntheticRig::Params rigParams() const;
    // Writes one movie and its side file, frame i rendered by `render`, which
    // also fills that frame's result pairs.
    bool writeRecording(Output &output, double fps, const cv::Size &size, int pairCount, QString *error,
                        const std::function<cv::Mat(int, std::vector<Yx::frame_data> &)> &render);

    Options m_options;
    Output m_eye;
    Output m_front;
};
