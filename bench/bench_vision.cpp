// Eye analysis speed on synthetic rig frames: the pupil search at 640x480 with
// the automatic eye region and with a zone, and the calibration target finder
// at 1280x720. One thread: OpenCV's own parallelism is switched off.
#include "synthetic/syntheticrig.h"
#include "vision/calibrationfinder.h"
#include "vision/pupillocator.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <vector>

namespace {

const int kFrames = 60;

const SyntheticRig &rig()
{
    static const SyntheticRig instance([] {
        SyntheticRig::Params p;
        p.seed = 4;
        return p;
    }());
    return instance;
}

// Two seconds of eye footage past the calibration (the pupil moves and blinks).
const std::vector<cv::Mat> &eyeFrames()
{
    static const std::vector<cv::Mat> frames = [] {
        std::vector<cv::Mat> out;
        for (int i = 0; i < kFrames; ++i)
            out.push_back(rig().renderEye(rig().stateAt(14.0 + i / 30.0), std::uint32_t(i)));
        return out;
    }();
    return frames;
}

const std::vector<cv::Mat> &frontFrames()
{
    static const std::vector<cv::Mat> frames = [] {
        std::vector<cv::Mat> out;
        for (int i = 0; i < 12; ++i)
            out.push_back(rig().renderFront(rig().stateAt(i * 1.2), std::uint32_t(i)));
        return out;
    }();
    return frames;
}

void BM_PupilSearch(benchmark::State &state)
{
    cv::setNumThreads(0);
    const bool zone = state.range(0) != 0;
    const cv::Rect region = zone ? cv::Rect(170, 130, 300, 240) : cv::Rect();
    const std::vector<cv::Mat> &frames = eyeFrames();
    PupilLocator locator;
    size_t i = 0;
    int open = 0;
    for (auto _ : state) {
        const Visage_::Eye eye = locator.search(frames[i++ % frames.size()], region, Yx::time_stamp());
        open += eye.closed ? 0 : 1;
        benchmark::DoNotOptimize(eye);
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["open_ratio"] = double(open) / double(state.iterations());
    state.SetLabel(zone ? "zone 300x240" : "automatic region");
}
BENCHMARK(BM_PupilSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_TargetFinder(benchmark::State &state)
{
    cv::setNumThreads(0);
    const std::vector<cv::Mat> &frames = frontFrames();
    size_t i = 0;
    int found = 0;
    for (auto _ : state) {
        const CalibrationTargetSearch r = CalibrationFinder::searchTarget(frames[i++ % frames.size()]);
        found += r.found ? 1 : 0;
        benchmark::DoNotOptimize(r);
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["found_ratio"] = double(found) / double(state.iterations());
    state.SetLabel("1280x720");
}
BENCHMARK(BM_TargetFinder)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
