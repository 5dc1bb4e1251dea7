// The gaze workflow under load: a 200 fps eye camera (640x480 synthetic eye
// pictures) and a 30 fps 1280x720 front camera feed the gaze session for a
// few seconds with a calibration in use, once with no window and once shown
// in the whole window. Counts the eye frames the pupil worker had to drop
// (it was still busy) and the latency from an eye frame's time stamp to its
// gaze point.
#include "app/appgaze.h"
#include "gaze/calibrationrecord.h"
#include "gaze/gazeservices.h"
#include "gaze/queuedtypes.h"
#include "media/capture/capturelayer.h"
#include "settings/settings.h"
#include "ui/ownedservices.h"
#include "media/framepublisher.h"
#include "media/information.h"
#include "synthetic/syntheticrig.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "benchcamera.h"
#include "runbenchmarks.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

class BenchInformation : public virtual Information
{
public:
    explicit BenchInformation(Information_role sourceRole) : Information(Information::MEMORY) { role = sourceRole; }
    QString description() const override { return QStringLiteral("bench camera"); }
};

// A calibration in use, stored and taken from the store: nine samples from the rig's truth.
void useRigCalibration(GazeServices &gaze, const SyntheticRig &rig)
{
    const CalibrationRecord record = rigCalibrationRecord(rig);
    gaze.library.store()->add(record.id, record.toText(false, true));
    gaze.session.useStoredCalibration(record.id);
}

struct Footage
{
    std::vector<cv::Mat> eyes, fronts;
    explicit Footage(const SyntheticRig &rig)
    {
        for (int i = 0; i < 100; ++i)
            eyes.push_back(rig.renderEye(rig.stateAt(14.0 + i / 200.0), std::uint32_t(i)));
        for (int i = 0; i < 10; ++i)
            fronts.push_back(rig.renderFront(rig.stateAt(14.0 + i / 30.0), std::uint32_t(i)));
    }
};

struct Tally
{
    qint64 emitted = 0, dropped = 0, gazes = 0;
    std::vector<double> latencies; // ms from the eye frame's time stamp to its gaze point

    void gazeAt(Yx::time_stamp eyeTime)
    {
        latencies.push_back(double(Yx::time_stamp::now().value() - eyeTime.value()) / 1000.0);
        ++gazes;
    }
    // Plays both cameras for three seconds of this thread's event loop (the
    // timed part), then counts what the eye camera sent and the session dropped.
    void play(benchmark::State &state, BenchCamera &eye, BenchCamera &front, const GazeSession &session)
    {
        eye.play();
        front.play();
        state.ResumeTiming();
        QElapsedTimer run;
        run.start();
        while (run.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        state.PauseTiming();
        eye.stop();
        front.stop();
        emitted += eye.emitted();
        dropped += session.eyeFramesDropped();
    }
    void report(benchmark::State &state) const
    {
        state.counters["eye_frames_emitted"] = double(emitted);
        state.counters["eye_frames_dropped"] = double(dropped);
        state.counters["gaze_points"] = double(gazes);
        state.counters["latency_p50_ms"] = percentile(latencies, 0.50);
        state.counters["latency_p99_ms"] = percentile(latencies, 0.99);
    }
};

// A 200 fps eye camera and a 30 fps front camera feed the gaze session
// from their own threads; the gaze points come back to the session's
// thread (this one, running its event loop). No window.
void BM_GazeLatencySession(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString oldCwd = QDir::currentPath();
    QDir::setCurrent(dir.path());
    SyntheticRig rig(SyntheticRig::Params{});
    const Footage footage(rig);
    Tally tally;
    for (auto _ : state) {
        state.PauseTiming();
        auto gaze = std::make_unique<GazeServices>();
        gaze->library.open();
        useRigCalibration(*gaze, rig);
        auto eyeCamera = QSharedPointer<BenchCamera>::create(200.0, footage.eyes);
        auto frontCamera = QSharedPointer<BenchCamera>::create(30.0, footage.fronts);
        gaze->feed.setSource(GazeSources::EYE, eyeCamera);
        gaze->feed.setSource(GazeSources::FRONT, frontCamera);
        QObject::connect(&gaze->session, &GazeSession::gazeResult,
                         [&](QPoint, bool, Yx::time_stamp eyeTime) { tally.gazeAt(eyeTime); });
        tally.play(state, *eyeCamera, *frontCamera, gaze->session);
        gaze.reset();
        state.ResumeTiming();
    }
    QDir::setCurrent(oldCwd);
    tally.report(state);
}

// The same cameras shown in the whole window: their panels paint every
// frame while the session works; the latency runs to the gaze marker placed
// on the front picture.
void BM_GazeLatencyWindow(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString oldCwd = QDir::currentPath();
    QDir::setCurrent(dir.path());
    SyntheticRig rig(SyntheticRig::Params{});
    const Footage footage(rig);
    Tally tally;
    for (auto _ : state) {
        state.PauseTiming();
        Settings settings(dir.filePath(QStringLiteral("settings.ini")));
        auto owned = std::make_unique<OwnedServices>(&settings, Yx::Capture::Backends());
        auto gaze = std::make_unique<GazeServices>();
        gaze->library.open();
        useRigCalibration(*gaze, rig);
        auto window = std::make_unique<AppGaze>(owned->services(), &gaze->session, &gaze->feed);
        window->resize(1600, 900);
        window->show();
        auto eyeCamera = QSharedPointer<BenchCamera>::create(200.0, footage.eyes);
        auto frontCamera = QSharedPointer<BenchCamera>::create(30.0, footage.fronts);
        window->createSprite(Publisher{QStringLiteral("eye"),
                                       QSharedPointer<BenchInformation>::create(Information::EYE),
                                       eyeCamera, QRect()});
        window->createSprite(Publisher{QStringLiteral("front"),
                                       QSharedPointer<BenchInformation>::create(Information::FRONT),
                                       frontCamera, QRect()});
        QObject::connect(window.get(), &AppGaze::gazeDrawn,
                         [&](QPoint, Yx::time_stamp eyeTime) { tally.gazeAt(eyeTime); });
        tally.play(state, *eyeCamera, *frontCamera, gaze->session);
        window.reset();
        gaze.reset();
        owned.reset();
        state.ResumeTiming();
    }
    QDir::setCurrent(oldCwd);
    tally.report(state);
}

} // namespace

BENCHMARK(BM_GazeLatencySession)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GazeLatencyWindow)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    Yx::registerMediaTypes();
    registerQueuedTypes();
    return runBenchmarks(argc, argv);
}

