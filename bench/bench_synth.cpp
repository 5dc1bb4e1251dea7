// Speed of irisel-synth's footage on one core, per frame as the program
// writes it: the rig's state, the rendered picture and its encoding into
// the movie. Real time at the default sizes needs 30 frames/s for the eye
// (640x480) and for the front camera (1280x720) each (the two movies are
// rendered on two threads). OpenCV's own parallelism is switched off.
#include "media/recordingoptions.h"
#include "synthetic/syntheticrig.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <opencv2/videoio/registry.hpp>

#include <chrono>
#include <cmath>

namespace {

void BM_SynthFrame(benchmark::State &state)
{
    cv::setNumThreads(0);
    const bool front = state.range(0) != 0;
    SyntheticRig::Params params;
    params.seed = 1;
    const SyntheticRig rig(params);
    const cv::Size size = front ? params.frontSize : params.eyeSize;

    QTemporaryDir dir;
    const QString path = dir.filePath(front ? QStringLiteral("front.avi") : QStringLiteral("eye.avi"));
    const int api = cv::videoio_registry::hasBackend(cv::CAP_FFMPEG) ? cv::CAP_FFMPEG : cv::CAP_ANY;
    cv::VideoWriter movie(QFile::encodeName(path).toStdString(), api, Yx::platformFourcc(-1), 30, size, true);
    if (!movie.isOpened()) {
        state.SkipWithError("no movie writer");
        return;
    }

    using Clock = std::chrono::steady_clock;
    double renderSeconds = 0, encodeSeconds = 0;
    int i = 0;
    for (auto _ : state) {
        // Past the calibration dwells, with blinks: the usual frame.
        const double seconds = 14.0 + (i % 300) / 30.0;
        SyntheticRig::State s = rig.stateAt(seconds);
        s.target = cv::Point2d(std::round(s.target.x), std::round(s.target.y));
        s.pupil = rig.pupilFor(s.target);
        const Clock::time_point start = Clock::now();
        const cv::Mat picture = front ? rig.renderFront(s, std::uint32_t(i)) : rig.renderEye(s, std::uint32_t(i));
        const Clock::time_point rendered = Clock::now();
        movie.write(picture);
        const Clock::time_point written = Clock::now();
        renderSeconds += std::chrono::duration<double>(rendered - start).count();
        encodeSeconds += std::chrono::duration<double>(written - rendered).count();
        ++i;
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["render_ms"] = 1000 * renderSeconds / std::max<double>(1, double(state.iterations()));
    state.counters["encode_ms"] = 1000 * encodeSeconds / std::max<double>(1, double(state.iterations()));
    state.SetLabel(front ? "front 1280x720" : "eye 640x480");
}
BENCHMARK(BM_SynthFrame)->ArgName("front")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
