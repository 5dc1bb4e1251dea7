// The gaze of a recording computed afterwards on one core: a 120 fps
// 640x480 eye movie with a 30 fps 1280x720 front movie (the synthetic rig's
// nine calibration dwells, then the target moving), both Motion JPEG as the
// recorder writes them. Reports the eye frames computed per second, how many
// times faster than the recording ran, and where the time goes per frame.
#include "gaze/queuedtypes.h"
#include "gaze/recordinggaze.h"
#include "synthetic/recordedpair.h"
#include "synthetic/syntheticrig.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include "runbenchmarks.h"

#include <benchmark/benchmark.h>

#include <opencv2/core/utility.hpp>

#include <sched.h>

namespace {

constexpr double kSeconds = 16;
constexpr double kEyeFps = 120;
constexpr double kFrontFps = 30;

const QTemporaryDir &recording()
{
    static QTemporaryDir dir;
    static const bool made = [] {
        SyntheticRig::Params params;
        params.seed = 3;
        return recordRigPair(dir.path(), SyntheticRig(params), kSeconds, kEyeFps, kFrontFps, kSeconds,
                             1700000000000000);
    }();
    if (!made)
        qFatal("could not write the benchmark's recording into %s", qPrintable(dir.path()));
    return dir;
}

void BM_RecordingGaze(benchmark::State &state)
{
    const QDir dir(recording().path());
    RecordingGaze::Options options;
    options.eyeMovie = dir.filePath(QStringLiteral("eye.avi"));
    options.frontMovie = dir.filePath(QStringLiteral("front.avi"));
    RecordingGaze::Timings total;
    qint64 eyeFrames = 0, frontFrames = 0;
    double wall = 0;
    for (auto _ : state) {
        RecordingGaze gaze(options);
        const auto start = std::chrono::steady_clock::now();
        if (!gaze.run()) {
            state.SkipWithError(qPrintable(gaze.error()));
            return;
        }
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const RecordingGaze::Timings &t = gaze.timings();
        total.frontDecodeUs += t.frontDecodeUs;
        total.finderUs += t.finderUs;
        total.eyeDecodeUs += t.eyeDecodeUs;
        total.searchUs += t.searchUs;
        total.fitUs += t.fitUs;
        eyeFrames += gaze.eyeFrames();
        frontFrames += gaze.frontFrames();
    }
    const double runs = double(state.iterations());
    state.counters["eye_frames_per_s"] = double(eyeFrames) / wall;
    state.counters["realtime_x"] = kSeconds * runs / wall;
    // The eye side alone: reading and searching the eye movie.
    state.counters["eye_side_realtime_x"] = kSeconds * runs / ((total.eyeDecodeUs + total.searchUs) / 1e6);
    state.counters["eye_decode_ms"] = total.eyeDecodeUs / 1e3 / double(eyeFrames);
    state.counters["eye_search_ms"] = total.searchUs / 1e3 / double(eyeFrames);
    state.counters["front_decode_ms"] = total.frontDecodeUs / 1e3 / double(frontFrames);
    state.counters["front_finder_ms"] = total.finderUs / 1e3 / double(frontFrames);
    state.counters["fit_and_map_ms"] = total.fitUs / 1e3 / runs;
}
BENCHMARK(BM_RecordingGaze)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    registerQueuedTypes();
    // One core: the process and OpenCV's own threads.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    sched_setaffinity(0, sizeof one, &one);
    cv::setNumThreads(1);
    recording();
    return runBenchmarks(argc, argv);
}
