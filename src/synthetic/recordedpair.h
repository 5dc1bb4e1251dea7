#pragma once

#include "media/frame.h"
#include "media/recordingqueue.h"
#include "synthetic/syntheticrig.h"

#include <QString>

#include <opencv2/core/mat.hpp>

#include <memory>
#include <vector>

// A synthetic movie written exactly as Irisel's recorder writes one: Motion
// JPEG through the recording queue into "<base>.avi", one side-file line a
// picture into "<base>.yxf".
class RecordedMovie
{
public:
    RecordedMovie(const QString &base, double fps, cv::Size size);
    bool ok() const { return m_ok; }
    // `pairs` at most six.
    void add(const cv::Mat &picture, Yx::time_stamp time, const std::vector<Yx::frame_data> &pairs = {});
    // Writes what is queued and closes the files.
    void finish();
    int frames() const { return m_frames; }

private:
    std::unique_ptr<Yx::RecordingQueue> m_queue;
    bool m_ok = false;
    int m_frames = 0;
};

// A recording pair of the rig's own run (nine calibration dwells, then the
// target moving), eye and front movie on one clock starting at `startUs`:
// "<folder>/eye.avi" and "<folder>/front.avi" with their side files. The
// front movie may stop early (`frontSeconds` < `seconds`). The eye frames
// written are counted in `eyeFrames` (may be null). False when a file cannot
// be written.
bool recordRigPair(const QString &folder, const SyntheticRig &rig, double seconds, double eyeFps, double frontFps,
                   double frontSeconds, qint64 startUs, int *eyeFrames = nullptr);
