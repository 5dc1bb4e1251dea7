/*
 * Writes synthetic eye and front movies as the recorder does. Each RecordedMovie queues pictures
 * that are encoded as Motion JPEG into "<base>.avi", with one side-file line per picture in
 * "<base>.yxf". recordRigPair steps the rig on the eye's clock and adds an eye picture on every
 * tick. It adds a front picture only on the ticks nearest the front's own times, then finishes
 * both movies so that queued pictures reach their files.
 */
#include "synthetic/recordedpair.h"

#include "media/sidefile.h"

#include <QDir>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cmath>

RecordedMovie::RecordedMovie(const QString &base, double fps, cv::Size size)
    : m_queue(std::make_unique<Yx::RecordingQueue>(
          [](const cv::Mat &image, const std::vector<Yx::frame_data> &, Yx::time_stamp) {
              // Grey pictures are converted to three equal channels; colour pictures pass
              // unchanged.
              cv::Mat colour = image;
              if (image.channels() == 1)
                  cv::cvtColor(image, colour, cv::COLOR_GRAY2BGR);
              return colour;
          }))
{
    // ok() is true only when both the movie and its side file opened.
    m_ok = m_queue->openMovie(base + QStringLiteral(".avi"), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps,
                              size.width, size.height)
           && m_queue->openSideFile(base + QStringLiteral(".yxf"), QByteArray());
}

void RecordedMovie::add(const cv::Mat &picture, Yx::time_stamp time, const std::vector<Yx::frame_data> &pairs)
{
    Yx::RecordingQueue::Tick tick;
    tick.image = picture;
    tick.datas = pairs;
    tick.timestamp = time;
    tick.line = Yx::sideFileLine(time, pairs, 6);
    tick.line.chop(2); // the queue ends the line
    m_queue->push(tick);
    ++m_frames;
}

void RecordedMovie::finish()
{
    m_queue->finish();
}

bool recordRigPair(const QString &folder, const SyntheticRig &rig, double seconds, double eyeFps, double frontFps,
                   double frontSeconds, qint64 startUs, int *eyeFrames)
{
    const QDir dir(folder);
    const SyntheticRig::Params &params = rig.params();
    RecordedMovie eye(dir.filePath(QStringLiteral("eye")), eyeFps, params.eyeSize);
    RecordedMovie front(dir.filePath(QStringLiteral("front")), frontFps, params.frontSize);
    if (!eye.ok() || !front.ok())
        return false;
    // Both movies on the eye's ticks; the front takes the tick nearest each of its own.
    const int frames = int(std::floor(seconds * eyeFps + 1e-9));
    // The 1e-9 above stops a product that should be whole from being floored one frame short.
    int frontIndex = 0;
    for (int frame = 0; frame < frames; ++frame) {
        const double t = frame / eyeFps;
        SyntheticRig::State state = rig.stateAt(t);
        if (params.kind == SyntheticRig::SIMPLE)
            state.pupil = rig.pupilFor(state.target);
        // A front picture carries the eye tick's stamp, not its own time.
        const Yx::time_stamp stamp(startUs + std::llround(t * 1e6));
        eye.add(rig.renderEye(state, std::uint32_t(frame)), stamp);
        // With the eye at 30 fps and the front at 15, front picture 1 (0.0667 s) is skipped at eye
        // frame 1, since 0.0333 + 0.0167 < 0.0667, and is written at frame 2.
        if (t < frontSeconds && frontIndex / frontFps <= t + 0.5 / eyeFps) {
            front.add(rig.renderFront(state, std::uint32_t(frame)), stamp);
            ++frontIndex;
        }
    }
    if (eyeFrames)
        *eyeFrames = eye.frames();
    eye.finish();
    front.finish();
    return true;
}
