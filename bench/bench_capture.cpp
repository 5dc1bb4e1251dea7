// A camera's whole per-sample work in the renderer (decode, mirror step,
// filter chain with nothing enabled, frame built and emitted) against the
// bare decode of the same bytes in the same run: YUY2 640x480 and MJPG
// 1280x720. The ratio counter is renderer / bare decode (goal: at most 1.2).
//
// And the kernel calls a V4L2 capture loop makes per frame (one poll, a
// DQBUF and a QBUF ioctl), on a pipe that answers them at once. The product
// makes them straight to the C library. bench_capture_emulated is this same
// program with the tests' V4L2 emulation interposed and a camera plugged, so
// that every such call goes through the emulation's wrappers: the difference
// between the two is what the seam costs a process that loads it.
#include "media/capture/capturelayer.h"
#include "media/capture/virtualbackend.h"
#include "media/captureformat.h"
#include "media/renderer.h"
#include "media/yuy2.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <turbojpeg.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>

#ifdef IRISEL_BENCH_EMULATED
#include "v4l2emulator.h"

#include <QTemporaryDir>
#endif

namespace {

using Yx::DeviceComponent::CaptureFormat;
using Yx::DeviceComponent::Renderer;

// A camera-like picture: the front pattern with sensor noise.
cv::Mat scene(int width, int height)
{
    cv::Mat picture = Yx::Capture::VirtualBackend::pattern(true, width, height, 40);
    cv::Mat noise(height, width, CV_8UC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(6));
    cv::add(picture, noise, picture);
    return picture;
}

std::vector<unsigned char> jpegOf(const cv::Mat &bgr)
{
    tjhandle h = tjInitCompress();
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    tjCompress2(h, bgr.data, bgr.cols, int(bgr.step), bgr.rows, TJPF_BGR, &buffer, &size, TJSAMP_422, 85, 0);
    std::vector<unsigned char> out(buffer, buffer + size);
    tjFree(buffer);
    tjDestroy(h);
    return out;
}

QSharedPointer<CaptureFormat> format(quint32 subtype, int width, int height)
{
    auto f = QSharedPointer<CaptureFormat>::create(0);
    f->parse({subtype, width, height, 333333, true});
    return f;
}

template <typename F> double seconds(F &&f, int calls)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Alternates blocks of both so that the machine's load hits them alike.
template <typename A, typename B> double ratio(A &&ours, B &&bare, int calls)
{
    double a = 0, b = 0;
    for (int round = 0; round < 6; ++round) {
        a += seconds(ours, calls);
        b += seconds(bare, calls);
    }
    return a / b;
}

void rendererYuy2(benchmark::State &state, bool mirror)
{
    const int w = 640, h = 480;
    std::vector<unsigned char> sample;
    Yx::Capture::encodeYuy2(scene(w, h), sample);
    Renderer renderer;
    renderer.setFormat(format(Yx::Capture::SubtypeYuy2, w, h));
    renderer.setRenderProperties(false, mirror, false);
    const auto ours = [&] { renderer.bufferCB(0.0, sample.data(), long(sample.size())); };
    cv::Mat out(h, w, CV_8UC3);
    const auto bare = [&] {
        Yx::decodeYuy2(sample.data(), w, h, out);
        benchmark::DoNotOptimize(out.data);
    };
    for (auto _ : state)
        ours();
    state.counters["ratio"] = ratio(ours, bare, 40);
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void rendererMjpg(benchmark::State &state, bool mirror)
{
    const int w = 1280, h = 720;
    const std::vector<unsigned char> sample = jpegOf(scene(w, h));
    Renderer renderer;
    renderer.setFormat(format(Yx::Capture::SubtypeMjpg, w, h));
    renderer.setRenderProperties(false, mirror, false);
    const auto ours = [&] { renderer.bufferCB(0.0, sample.data(), long(sample.size())); };
    tjhandle handle = tjInitDecompress();
    cv::Mat out(h, w, CV_8UC3);
    const auto bare = [&] {
        tjDecompress2(handle, sample.data(), sample.size(), out.data, w, 0, h, TJPF_BGR, TJFLAG_FASTDCT);
        benchmark::DoNotOptimize(out.data);
    };
    for (auto _ : state)
        ours();
    state.counters["ratio"] = ratio(ours, bare, 8);
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    tjDestroy(handle);
}

void BM_RendererYuy2_640x480(benchmark::State &state)
{
    rendererYuy2(state, false);
}
void BM_RendererYuy2_640x480_MirrorX(benchmark::State &state)
{
    rendererYuy2(state, true);
}
void BM_RendererMjpg_1280x720(benchmark::State &state)
{
    rendererMjpg(state, false);
}
void BM_RendererMjpg_1280x720_MirrorX(benchmark::State &state)
{
    rendererMjpg(state, true);
}

void BM_CaptureLoopKernelCalls(benchmark::State &state)
{
#ifdef IRISEL_BENCH_EMULATED
    // A plugged camera: the wrappers look every handle up.
    QTemporaryDir dev;
    const auto camera = V4l2Emulation::Emulator::plug(dev.path(), V4l2Emulation::eyeCamera(), 0);
    if (!V4l2Emulation::Emulator::interposed())
        state.SkipWithError("the emulation is not interposed");
#endif
    int fds[2];
    if (::pipe(fds) != 0 || ::write(fds[1], "x", 1) != 1) {
        state.SkipWithError("no pipe");
        return;
    }
    int pending = 0;
    for (auto _ : state) {
        pollfd p{fds[0], POLLIN, 0};
        benchmark::DoNotOptimize(::poll(&p, 1, 0));
        benchmark::DoNotOptimize(::ioctl(fds[0], FIONREAD, &pending));
        benchmark::DoNotOptimize(::ioctl(fds[0], FIONREAD, &pending));
    }
    ::close(fds[0]);
    ::close(fds[1]);
#ifdef IRISEL_BENCH_EMULATED
    camera->unplug();
#endif
}

} // namespace

BENCHMARK(BM_CaptureLoopKernelCalls)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_RendererYuy2_640x480)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RendererYuy2_640x480_MirrorX)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RendererMjpg_1280x720)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RendererMjpg_1280x720_MirrorX)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
