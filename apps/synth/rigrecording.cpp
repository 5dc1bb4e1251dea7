#include "rigrecording.h"

#include "media/recordingoptions.h"
#include "media/sidefile.h"
#include "vision/syntheticrig.h"

#include <QDir>
#include <QFile>

#include <opencv2/videoio.hpp>
#include <opencv2/videoio/registry.hpp>

#include <cmath>
#include <functional>
#include <memory>
#include <thread>

namespace {

std::unique_ptr<cv::VideoWriter> openMovie(const QString &path, double fps, const cv::Size &size)
{
    auto movie = std::make_unique<cv::VideoWriter>();
    try {
        // FFmpeg, as the recorder uses; another backend only in a build without it.
        const int api = cv::videoio_registry::hasBackend(cv::CAP_FFMPEG) ? cv::CAP_FFMPEG : cv::CAP_ANY;
        movie->open(QFile::encodeName(path).toStdString(), api, Yx::platformFourcc(-1), fps, size, true);
    } catch (const cv::Exception &) {
    }
    if (!movie->isOpened())
        return nullptr;
    return movie;
}

int rounded(double v)
{
    return int(std::lround(v));
}

cv::Point2d wholePixels(const cv::Point2d &p)
{
    return cv::Point2d(std::round(p.x), std::round(p.y));
}

// The rig at a moment, with the target and the pupil on whole pixels: the
// side files hold whole pixels, so the pictures show exactly what they say
// (half a pixel of rounding would otherwise count against the detector).
SyntheticRig::State stateAt(const SyntheticRig &rig, double seconds)
{
    SyntheticRig::State state = rig.stateAt(seconds);
    state.target = wholePixels(state.target);
    state.pupil = wholePixels(rig.pupilFor(state.target));
    return state;
}

} // namespace

RigRecording::RigRecording(const Options &options) : m_options(options) {}

QStringList RigRecording::fileNames(bool front)
{
    QStringList names{QStringLiteral("eye.avi"), QStringLiteral("eye.yxf")};
    if (front)
        names << QStringLiteral("front.avi") << QStringLiteral("front.yxf");
    return names;
}

Yx::time_stamp RigRecording::frameTime(int index, double fps)
{
    return Yx::time_stamp(startMicroseconds + std::llround(index * 1e6 / fps));
}

int RigRecording::frameCount(double seconds, double fps)
{
    return std::max(1, int(std::floor(seconds * fps + 1e-9)));
}

bool RigRecording::write(QString *error)
{
    if (!QDir().mkpath(m_options.folder)) {
        *error = QStringLiteral("Could not create the folder %1.").arg(m_options.folder);
        return false;
    }
    const QDir folder(m_options.folder);
    const QStringList names = fileNames(m_options.front);
    m_eye.moviePath = folder.absoluteFilePath(names[0]);
    m_eye.sideFilePath = folder.absoluteFilePath(names[1]);
    if (m_options.front) {
        m_front.moviePath = folder.absoluteFilePath(names[2]);
        m_front.sideFilePath = folder.absoluteFilePath(names[3]);
    }

    // The two movies are independent: render them side by side.
    QString frontError;
    bool frontOk = true;
    std::thread frontThread;
    if (m_options.front)
        frontThread = std::thread([&] { frontOk = writeFront(&frontError); });
    const bool eyeOk = writeEye(error);
    if (frontThread.joinable())
        frontThread.join();
    if (eyeOk && !frontOk)
        *error = frontError;
    return eyeOk && frontOk;
}

bool RigRecording::writeEye(QString *error)
{
    const SyntheticRig rig(rigParams());
    return writeRecording(m_eye, m_options.eyeFps, m_options.eyeSize, 6, error,
                          [&](int i, std::vector<Yx::frame_data> &pairs) {
                              const SyntheticRig::State state = stateAt(rig, i / m_options.eyeFps);
                              SyntheticEyeTruth truth;
                              cv::Mat picture = rig.renderEye(state, std::uint32_t(i), &truth);
                              pairs = {
                                  {Yx::POSITION_X, rounded(truth.pupil.x)},
                                  {Yx::POSITION_Y, rounded(truth.pupil.y)},
                                  {Yx::RADIUS, int(truth.pupilRadius)},
                                  {Yx::BLINK, truth.closed ? 1 : 0},
                                  {Yx::EYE_MEASURE, int(state.openness * 100)},
                                  {Yx::MARKER, 2},
                              };
                              return picture;
                          });
}

bool RigRecording::writeFront(QString *error)
{
    const SyntheticRig rig(rigParams());
    return writeRecording(m_front, m_options.frontFps, m_options.frontSize, 2, error,
                          [&](int i, std::vector<Yx::frame_data> &pairs) {
                              const SyntheticRig::State state = stateAt(rig, i / m_options.frontFps);
                              pairs = {{Yx::POSITION_X, rounded(state.target.x)},
                                       {Yx::POSITION_Y, rounded(state.target.y)}};
                              return rig.renderFront(state, std::uint32_t(i));
                          });
}

SyntheticRig::Params RigRecording::rigParams() const
{
    SyntheticRig::Params params;
    params.eyeSize = m_options.eyeSize;
    params.frontSize = m_options.frontSize;
    params.dwell = m_options.dwell;
    params.seed = m_options.seed;
    return params;
}

bool RigRecording::writeRecording(Output &output, double fps, const cv::Size &size, int pairCount, QString *error,
                                  const std::function<cv::Mat(int, std::vector<Yx::frame_data> &)> &render)
{
    auto movie = openMovie(output.moviePath, fps, size);
    if (!movie) {
        *error = QStringLiteral("Could not write the movie %1.").arg(output.moviePath);
        return false;
    }
    Yx::SideFileWriter side;
    if (!side.open(output.sideFilePath)) {
        *error = QStringLiteral("Could not write the side file %1.").arg(output.sideFilePath);
        return false;
    }
    const int frames = frameCount(m_options.seconds, fps);
    std::vector<Yx::frame_data> pairs;
    for (int i = 0; i < frames; ++i) {
        movie->write(render(i, pairs));
        side.writeLine(frameTime(i, fps), pairs, pairCount);
    }
    movie->release();
    output.frames = frames;
    if (!side.close() || side.failed()) {
        *error = QStringLiteral("Could not write the side file %1.").arg(output.sideFilePath);
        return false;
    }
    return true;
}
