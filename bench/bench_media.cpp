// Frame pipeline speed on one 1280x720 picture: our YUY2 decoding and colour
// chain against OpenCV's nearest equivalents. The ratio counters compare the
// two in one run (ours / OpenCV's; below 1 means ours is faster).
#include "media/managerfilter.h"
#include "media/yuy2.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>

namespace {

const int kWidth = 1280, kHeight = 720;

// Random bytes at two bytes per pixel, stored as one 8-bit channel of twice the width: a 1280x720
// YUY2 picture becomes 720 rows of 2560 bytes.
cv::Mat yuy2Picture()
{
    cv::Mat m(kHeight, kWidth * 2, CV_8UC1);
    cv::randu(m, 0, 256);
    return m;
}

// Random 1280x720 three-channel picture, the shared input of both colour benchmarks.
cv::Mat bgrPicture()
{
    cv::Mat m(kHeight, kWidth, CV_8UC3);
    cv::randu(m, 0, 256);
    return m;
}

// Mean wall time of one call, from the steady clock over `calls` calls; for example, 50 calls in
// 0.1 s give 2 ms per call. It is used only for the ratio counters.
template <typename F>
double secondsPerCall(F &&f, int calls)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / calls;
}

void oursYuy2(const cv::Mat &in, cv::Mat &out)
{
    // create reallocates only when the size or type changes, so repeated calls reuse one buffer.
    out.create(kHeight, kWidth, CV_8UC3);
    Yx::decodeYuy2(in.data, kWidth, kHeight, out);
}

void opencvYuy2(const cv::Mat &in, cv::Mat &out)
{
    // reshape(2) reads each 2560-byte row as 1280 two-channel pixels without copying, the layout
    // cvtColor takes for YUY2.
    cv::cvtColor(in.reshape(2), out, cv::COLOR_YUV2BGR_YUY2);
}

Yx::ManagerFilter *colourChain()
{
    // The chain is static, so every call sets the same four filters again on the one object.
    static Yx::ManagerFilter chain;
    chain.setFilter(0, 10, true);
    chain.setFilter(1, 20, true);
    chain.setFilter(2, 30, true);
    chain.setFilter(3, -20, true);
    return &chain;
}

void opencvHsv(const cv::Mat &in, cv::Mat &out)
{
    cv::Mat adjusted, hsv;
    // One saturating pass with gain 2.16 (1.0 + 1.0 + 0.16) and offset 25.5, then to HSV and back
    // with the full 0-255 hue range.
    in.convertTo(adjusted, -1, 1.0 + 0.05 * 20 + 0.0004 * 400, 2.55 * 10);
    cv::cvtColor(adjusted, hsv, cv::COLOR_BGR2HSV_FULL);
    cv::cvtColor(hsv, out, cv::COLOR_HSV2BGR_FULL);
}

void BM_Yuy2ToBgr(benchmark::State &state)
{
    const cv::Mat in = yuy2Picture();
    cv::Mat out;
    for (auto _ : state) {
        oursYuy2(in, out);
        benchmark::DoNotOptimize(out.data);
    }
    cv::Mat ref;
    // The ratio is timed after the benchmark loop, so its 50 calls per side stay out of the
    // reported time.
    const double ours = secondsPerCall([&] { oursYuy2(in, out); }, 50);
    const double theirs = secondsPerCall([&] { opencvYuy2(in, ref); }, 50);
    state.counters["ratio"] = ours / theirs;
    // kIsRate divides the iteration count by the elapsed time, which gives frames per second.
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_OpenCvYuy2ToBgr(benchmark::State &state)
{
    const cv::Mat in = yuy2Picture();
    cv::Mat out;
    for (auto _ : state) {
        opencvYuy2(in, out);
        benchmark::DoNotOptimize(out.data);
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FilterChainColour(benchmark::State &state)
{
    const cv::Mat in = bgrPicture();
    Yx::ManagerFilter *chain = colourChain();
    for (auto _ : state) {
        cv::Mat out = chain->apply(in);
        benchmark::DoNotOptimize(out.data);
    }
    cv::Mat ref;
    const double ours = secondsPerCall([&] { chain->apply(in); }, 20);
    const double theirs = secondsPerCall([&] { opencvHsv(in, ref); }, 20);
    state.counters["ratio"] = ours / theirs;
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_OpenCvHsvRoundTrip(benchmark::State &state)
{
    const cv::Mat in = bgrPicture();
    cv::Mat out;
    for (auto _ : state) {
        opencvHsv(in, out);
        benchmark::DoNotOptimize(out.data);
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

// Wall time rather than the main thread's CPU time, so work on other threads is not left out.
BENCHMARK(BM_Yuy2ToBgr)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvYuy2ToBgr)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilterChainColour)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvHsvRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
