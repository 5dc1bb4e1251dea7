// Eye analysis speed on synthetic rig frames: the pupil search at 320x240,
// 640x480 and 1280x960 (searched on a copy reduced to 640x480, the outline
// fitted again at full resolution) with the automatic eye region and with a
// zone, with and without its confidence and seen decision, those two alone,
// and the calibration target finder at 1280x720. One thread: OpenCV's own
// parallelism is off.
#include "synthetic/syntheticrig.h"
#include "vision/calibrationfinder.h"
#include "vision/pupilconfidence.h"
#include "vision/pupilfit.h"
#include "vision/pupillocator.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const int kFrames = 60;

const SyntheticRig &rig(cv::Size eyeSize = cv::Size(640, 480))
{
    static std::map<std::pair<int, int>, std::unique_ptr<SyntheticRig>> rigs;
    std::unique_ptr<SyntheticRig> &instance = rigs[{eyeSize.width, eyeSize.height}];
    if (!instance) {
        SyntheticRig::Params p;
        p.seed = 4;
        p.eyeSize = eyeSize;
        instance = std::make_unique<SyntheticRig>(p);
    }
    return *instance;
}

// Two seconds of eye footage past the calibration (the pupil moves and blinks).
const std::vector<cv::Mat> &eyeFrames(cv::Size size)
{
    static std::map<std::pair<int, int>, std::vector<cv::Mat>> cache;
    std::vector<cv::Mat> &frames = cache[{size.width, size.height}];
    if (frames.empty()) {
        const SyntheticRig &r = rig(size);
        for (int i = 0; i < kFrames; ++i)
            frames.push_back(r.renderEye(r.stateAt(14.0 + i / 30.0), std::uint32_t(i)));
    }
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

// Arguments: eye picture width (height 3/4 of it), zone (0 the automatic
// region, 1 a zone of 300x240 at 640x480, scaled with the picture), and
// confidence (0 the search alone, 1 with its confidence and seen decision as
// the programs run it): the difference between the two is their cost.
void BM_PupilSearch(benchmark::State &state)
{
    cv::setNumThreads(0);
    const int width = int(state.range(0));
    const cv::Size size(width, width * 3 / 4);
    const bool zone = state.range(1) != 0;
    const bool rated = state.range(2) != 0;
    const double k = width / 640.0;
    const cv::Rect region = zone ? cv::Rect(int(170 * k), int(130 * k), int(300 * k), int(240 * k)) : cv::Rect();
    const std::vector<cv::Mat> &frames = eyeFrames(size);
    PupilLocator locator;
    size_t i = 0;
    int open = 0, seen = 0;
    for (auto _ : state) {
        const cv::Mat &frame = frames[i++ % frames.size()];
        Visage_::Eye eye;
        if (rated) {
            eye = locator.search(frame, region, Yx::time_stamp());
        } else {
            // What search does, without the rating and the decision.
            eye = PupilLocator::eyeFromFit(locator.find(frame, region), Yx::time_stamp());
        }
        open += eye.closed ? 0 : 1;
        seen += eye.valid ? 1 : 0;
        benchmark::DoNotOptimize(eye);
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["open_ratio"] = double(open) / double(state.iterations());
    if (rated)
        state.counters["valid_ratio"] = double(seen) / double(state.iterations());
    state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height) +
                   (zone ? " zone" : " automatic region") + (rated ? ", with confidence" : ", search alone"));
}
BENCHMARK(BM_PupilSearch)
    ->ArgNames({"width", "zone", "confidence"})
    ->ArgsProduct({{320, 640, 1280}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The rating and the seen decision alone on the fits of the same frames
// (zone searches): their share of BM_PupilSearch is the cost of the decision.
void BM_PupilConfidence(benchmark::State &state)
{
    cv::setNumThreads(0);
    const int width = int(state.range(0));
    const cv::Size size(width, width * 3 / 4);
    const double k = width / 640.0;
    const cv::Rect zone(int(170 * k), int(130 * k), int(300 * k), int(240 * k));
    std::vector<std::pair<PupilFit, cv::Mat>> fits;
    PupilLocator locator;
    for (const cv::Mat &frame : eyeFrames(size)) {
        const PupilFit fit = locator.find(frame, zone);
        fits.emplace_back(fit, locator.regionImage().clone());
    }
    PupilConfidence rater;
    size_t i = 0;
    for (auto _ : state) {
        const auto &f = fits[i++ % fits.size()];
        benchmark::DoNotOptimize(rater.judge(f.first.closed, rater.rate(f.first, f.second), cv::mean(f.second)[0]));
    }
    state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height) + " zone");
}
BENCHMARK(BM_PupilConfidence)->ArgName("width")->Arg(320)->Arg(640)->Arg(1280)->Unit(benchmark::kMicrosecond);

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
