/*
 * Renders a synthetic rig into a folder: an eye movie with its side file, optionally a front movie
 * with its own side file, and optionally the eye frames as PNG pictures. write() first creates
 * every output under a temporary name (PendingFile and the local PendingFolder), then runs
 * writeEye and writeFront on one thread each. Both hand writeRecording a render callback that
 * draws frame i and fills its side-file pairs. The calling thread polls the shared atomics m_done
 * and m_stop every 100 ms for progress and stop requests. Outputs are committed only after both
 * threads succeed; otherwise the pending objects are destroyed uncommitted.
 */
#include "rigrecording.h"

#include "media/pendingfile.h"
#include "media/recordingoptions.h"
#include "media/sidefile.h"
#include "synthetic/syntheticrig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <opencv2/videoio/registry.hpp>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

#include <unistd.h>

namespace {

// Returns null rather than a closed writer, so a caller only has to test the pointer; the writer
// is opened for colour frames.
std::unique_ptr<cv::VideoWriter> openMovie(const QString &path, double fps, const cv::Size &size)
{
    auto movie = std::make_unique<cv::VideoWriter>();
    try {
        // FFmpeg, as the recorder uses; another backend only in a build without it.
        const int api = cv::videoio_registry::hasBackend(cv::CAP_FFMPEG) ? cv::CAP_FFMPEG : cv::CAP_ANY;
        movie->open(QFile::encodeName(path).toStdString(), api, Yx::platformFourcc(-1), fps, size, true);
    } catch (const cv::Exception &) {
    }
    // An exception from OpenCV is swallowed here, so isOpened() alone decides between success and
    // failure.
    if (!movie->isOpened())
        return nullptr;
    return movie;
}

int rounded(double v)
{
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    return int(std::lround(v));
}

cv::Point2d wholePixels(const cv::Point2d &p)
{
    // Each coordinate is rounded separately: (10.5, -3.4) becomes (11, -3).
    return cv::Point2d(std::round(p.x), std::round(p.y));
}

// The rig at a moment, with the target and the pupil on whole pixels: the
// side files hold whole pixels, so the pictures show exactly what they say
// (half a pixel of rounding would otherwise count against the detector).
SyntheticRig::State stateAt(const SyntheticRig &rig, double seconds)
{
    SyntheticRig::State state = rig.stateAt(seconds);
    state.target = wholePixels(state.target);
    // The physical rig's pupil follows the eyeball, not the picture's target.
    state.pupil = wholePixels(rig.params().kind == SyntheticRig::PHYSICAL ? state.pupil : rig.pupilFor(state.target));
    return state;
}

} // namespace

RigRecording::RigRecording(const Options &options) : m_options(options) {}

QStringList RigRecording::fileNames(bool front)
{
    // The order is relied on: write() takes entries 0 to 3 as eye movie, eye side file, front
    // movie and front side file.
    QStringList names{QStringLiteral("eye.avi"), QStringLiteral("eye.yxf")};
    if (front)
        names << QStringLiteral("front.avi") << QStringLiteral("front.yxf");
    return names;
}

QString RigRecording::pictureName(int index)
{
    // The index is zero-padded to six decimal digits: 42 gives eye000042.png; indices above 999999
    // simply get more digits.
    return QStringLiteral("eye%1.png").arg(index, 6, 10, QLatin1Char('0'));
}

Yx::time_stamp RigRecording::frameTime(int index, double fps)
{
    // Each stamp is computed from the index rather than accumulated, so rounding never drifts: at
    // 7 fps frame 1 is 142857.14 µs, stored as start + 142857.
    return Yx::time_stamp(startMicroseconds + std::llround(index * 1e6 / fps));
}

int RigRecording::frameCount(double seconds, double fps)
{
    // The 1e-9 keeps a product that lands just under a whole number, such as 2.9999999999999996,
    // from losing a frame. 20 s at 30 fps gives 600 frames; zero or negative seconds still give 1.
    return std::max(1, int(std::floor(seconds * fps + 1e-9)));
}

int RigRecording::totalFrames() const
{
    // Uses the same frameCount as writeRecording, so the progress total equals the frames the
    // loops write: 20 s with both movies at 30 fps gives 1200.
    return frameCount(m_options.seconds, m_options.eyeFps) +
           (m_options.front ? frameCount(m_options.seconds, m_options.frontFps) : 0);
}

namespace {

// A folder written under a temporary name and put in place whole, like PendingFile.
class PendingFolder
{
public:
    explicit PendingFolder(const QString &target) : m_target(target) {}
    // A folder that was never committed is removed here, so an interrupted run leaves no temporary
    // folder behind.
    ~PendingFolder()
    {
        if (!m_temporary.isEmpty())
            QDir(m_temporary).removeRecursively();
    }
    bool create(QString *error)
    {
        const QFileInfo info(m_target);
        // The temporary folder is a hidden sibling in the target's own parent folder, tagged with
        // the process id, so commit only has to rename within that folder.
        m_temporary = info.dir().filePath(QStringLiteral(".%1.part-%2").arg(info.fileName()).arg(qint64(::getpid())));
        // Clears a leftover from an earlier run that had the same process id.
        QDir(m_temporary).removeRecursively();
        if (!QDir().mkpath(m_temporary)) {
            *error = QStringLiteral("Could not create the folder %1.").arg(m_temporary);
            // Cleared so that the destructor does not touch a path this object never created.
            m_temporary.clear();
            return false;
        }
        return true;
    }
    QString temporaryPath() const { return m_temporary; }
    // Swaps the new folder in: the earlier one is moved aside, then removed.
    bool commit(QString *error)
    {
        const QString aside = m_temporary + QStringLiteral(".old");
        const bool earlier = QFileInfo(m_target).isDir();
        if (earlier && !QDir().rename(m_target, aside)) {
            *error = QStringLiteral("Could not replace the folder %1.").arg(m_target);
            return false;
        }
        if (!QDir().rename(m_temporary, m_target)) {
            // Puts the earlier folder back, so a failed swap leaves the target as it was.
            if (earlier)
                QDir().rename(aside, m_target);
            *error = QStringLiteral("Could not put the folder %1 in place.").arg(m_target);
            return false;
        }
        // Marks the folder as committed, so the destructor removes nothing.
        m_temporary.clear();
        if (earlier)
            QDir(aside).removeRecursively();
        return true;
    }

private:
    QString m_target;
    QString m_temporary;
};

} // namespace

RigRecording::Result RigRecording::write(QString *error, const std::function<void(int, int)> &progress,
                                         const std::function<bool()> &stop)
{
    if (!QDir().mkpath(m_options.folder)) {
        *error = QStringLiteral("Could not create the folder %1.").arg(m_options.folder);
        return FAILED;
    }
    const QDir folder(m_options.folder);
    const QStringList names = fileNames(m_options.front);
    // The reported paths are the final names, not the temporary ones, and are set even if the run
    // later fails.
    m_eye.moviePath = folder.absoluteFilePath(names[0]);
    m_eye.sideFilePath = folder.absoluteFilePath(names[1]);
    if (m_options.front) {
        m_front.moviePath = folder.absoluteFilePath(names[2]);
        m_front.sideFilePath = folder.absoluteFilePath(names[3]);
    }

    // Everything goes to temporary names first.
    std::vector<std::unique_ptr<PendingFile>> files;
    for (const QString &name : names) {
        files.push_back(std::make_unique<PendingFile>(folder.absoluteFilePath(name)));
        // On failure, the files already created are destroyed along with the vector.
        if (!files.back()->create(error))
            return FAILED;
    }
    std::unique_ptr<PendingFolder> pictures;
    if (m_options.pictures) {
        pictures = std::make_unique<PendingFolder>(folder.absoluteFilePath(picturesFolderName()));
        if (!pictures->create(error))
            return FAILED;
    }

    // The two movies are independent: render them side by side while this
    // thread reports the progress and watches for a request to stop.
    m_done = 0;
    // Both counters are reset, so one object can run write() more than once.
    m_stop = false;
    QString eyeError, frontError;
    std::atomic<int> running{m_options.front ? 2 : 1};
    // frontOk starts true, so the later check passes when no front movie is written.
    bool eyeOk = false, frontOk = true;
    // The lambdas capture locals by reference; this is sound because both threads are joined
    // before any return below.
    std::thread eyeThread([&] {
        eyeOk = writeEye(files[0]->temporaryPath(), files[1]->temporaryPath(),
                         pictures ? pictures->temporaryPath() : QString(), &eyeError);
        --running;
    });
    std::thread frontThread;
    if (m_options.front)
        frontThread = std::thread([&] {
            frontOk = writeFront(files[2]->temporaryPath(), files[3]->temporaryPath(), &frontError);
            --running;
        });
    const int total = totalFrames();
    while (running.load() > 0) {
        // A stop request only sets m_stop; writeRecording reads it before each frame, so each
        // thread ends after its current frame.
        if (stop && stop())
            m_stop = true;
        if (progress)
            progress(m_done.load(), total);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    eyeThread.join();
    if (frontThread.joinable())
        frontThread.join();
    // Stop is asked once more, so a request arriving after the last poll still counts, and nothing
    // is committed.
    if (m_stop || (stop && stop()))
        return INTERRUPTED; // the pending files and folder remove themselves
    // A final report after the joins makes the last call show the finished count.
    if (progress)
        progress(m_done.load(), total);
    if (!eyeOk || !frontOk) {
        *error = !eyeOk ? eyeError : frontError;
        return FAILED;
    }
    for (const auto &file : files) {
        if (!file->commit(error))
            return FAILED;
    }
    if (pictures && !pictures->commit(error))
        return FAILED;
    // The threads were not stopped, so each loop ran exactly this many frames.
    m_eye.frames = frameCount(m_options.seconds, m_options.eyeFps);
    if (m_options.front)
        m_front.frames = frameCount(m_options.seconds, m_options.frontFps);
    return DONE;
}

bool RigRecording::writeEye(const QString &moviePath, const QString &sidePath, const QString &pictures, QString *error)
{
    // Each thread builds its own rig from the same parameters, so both movies see the same states
    // at the same times without sharing one rig between threads.
    const SyntheticRig rig(rigParams());
    const QDir pictureFolder(pictures);
    bool picturesOk = true;
    const bool ok = writeRecording(
        moviePath, sidePath, m_options.eyeFps, m_options.eyeSize, 6, error,
        [&](int i, std::vector<Yx::frame_data> &pairs) {
            // Frame 45 at 30 fps is the state at 1.5 s.
            const SyntheticRig::State state = stateAt(rig, i / m_options.eyeFps);
            SyntheticEyeTruth truth;
            cv::Mat picture = rig.renderEye(state, std::uint32_t(i), &truth);
            // Six pairs, matching the pairCount of 6; radius and openness are truncated, so an
            // openness of 0.757 is stored as 75.
            pairs = {
                {Yx::POSITION_X, rounded(truth.pupil.x)},     {Yx::POSITION_Y, rounded(truth.pupil.y)},
                {Yx::RADIUS, int(truth.pupilRadius)},         {Yx::BLINK, truth.closed ? 1 : 0},
                {Yx::EYE_MEASURE, int(state.openness * 100)}, {Yx::MARKER, 2},
            };
            // After the first picture that fails, later pictures are skipped while the movie goes
            // on.
            if (!pictures.isEmpty() && picturesOk) {
                try {
                    picturesOk =
                        cv::imwrite(QFile::encodeName(pictureFolder.filePath(pictureName(i))).toStdString(), picture);
                } catch (const cv::Exception &) {
                    picturesOk = false;
                }
            }
            return picture;
        });
    // A movie or side-file error already in `error` takes precedence over the pictures' error.
    if (ok && !picturesOk) {
        *error = QStringLiteral("Could not write the eye pictures into %1.").arg(pictures);
        return false;
    }
    return ok;
}

bool RigRecording::writeFront(const QString &moviePath, const QString &sidePath, QString *error)
{
    const SyntheticRig rig(rigParams());
    return writeRecording(
        moviePath, sidePath, m_options.frontFps, m_options.frontSize, 2, error,
        [&](int i, std::vector<Yx::frame_data> &pairs) {
            const SyntheticRig::State state = stateAt(rig, i / m_options.frontFps);
            // Two pairs, matching the pairCount of 2; stateAt already put the target on whole
            // pixels, so rounding changes nothing here.
            pairs = {{Yx::POSITION_X, rounded(state.target.x)}, {Yx::POSITION_Y, rounded(state.target.y)}};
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
    params.kind = m_options.rig;
    return params;
}

bool RigRecording::writeRecording(const QString &moviePath, const QString &sidePath, double fps, const cv::Size &size,
                                  int pairCount, QString *error,
                                  const std::function<cv::Mat(int, std::vector<Yx::frame_data> &)> &render)
{
    auto movie = openMovie(moviePath, fps, size);
    if (!movie) {
        *error = QStringLiteral("Could not write the movie %1.").arg(moviePath);
        return false;
    }
    Yx::SideFileWriter side;
    if (!side.open(sidePath)) {
        *error = QStringLiteral("Could not write the side file %1.").arg(sidePath);
        return false;
    }
    const int frames = frameCount(m_options.seconds, fps);
    std::vector<Yx::frame_data> pairs;
    // m_stop is checked before each frame; a stopped run still releases the movie and closes the
    // side file below.
    for (int i = 0; i < frames && !m_stop.load(); ++i) {
        // render must run first, because it fills `pairs` for this frame's side-file line.
        movie->write(render(i, pairs));
        side.writeLine(frameTime(i, fps), pairs, pairCount);
        // Counted only after both writes, and read by the polling thread in write().
        ++m_done;
    }
    // Finishes the movie file before write() commits it.
    movie->release();
    // The side file counts as written only if close succeeds and failed() reports nothing.
    if (!side.close() || side.failed()) {
        *error = QStringLiteral("Could not write the side file %1.").arg(sidePath);
        return false;
    }
    return true;
}
