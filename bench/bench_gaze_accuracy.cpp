// Gaze accuracy, end to end through the gaze session on both synthetic rigs:
// a guided calibration of 9, 16 or 25 targets and a validation of 8, frames
// fed one at a time. Each model (the four separable types, the four
// two-dimensional forms and the automatic choice) is fitted on the same
// calibration points and measured on the same validation frames, so the
// models differ by nothing but themselves. Counters: accuracy median and
// largest in % of the front width, the share of validation targets within 1%
// of the width, precision (RMS of sample-to-sample distances) in pixels and %
// of the width. Also the time to fit a 25-point third-order model and to
// make the automatic choice among the forms.
#include "gaze/calibrationaccuracy.h"
#include "gaze/gazesession.h"
#include "gaze/queuedtypes.h"
#include "synthetic/syntheticrig.h"
#include "vision/calibrationmodel.h"
#include "vision/polysurface.h"

#include "runbenchmarks.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr qint64 kStart = 1700000000000000;
constexpr double kFps = 30;
constexpr double kLatency = 0.2;

// One validation eye frame as the session gave it, and the targets seen.
struct EyeFrame
{
    qint64 micros = 0;
    GazeSession::EyeResult result;
};
struct TargetSeen
{
    qint64 micros = 0;
    QPointF point;
};

// A guided calibration and a validation filmed once per rig and count; the
// session's model keeps the calibration's points and targets for refitting.
struct Recording
{
    std::unique_ptr<GazeSession> session;
    std::vector<EyeFrame> eyes;
    std::vector<TargetSeen> seen;
    qint64 validationStart = -1; // microseconds, when the first validation target showed
    GazeSession::GuidedPlan plan;
    int frontWidth = 0, frontHeight = 0;
};

Recording *record(SyntheticRig::Kind kind, int points)
{
    static std::map<std::pair<int, int>, std::unique_ptr<Recording>> recordings;
    std::unique_ptr<Recording> &slot = recordings[{int(kind), points}];
    if (slot)
        return slot.get();
    slot = std::make_unique<Recording>();
    Recording &r = *slot;
    SyntheticRig::Params params;
    params.kind = kind;
    params.seed = 3;
    const SyntheticRig rig(params);
    r.session = std::make_unique<GazeSession>(nullptr);
    GazeSession &session = *r.session;
    cv::Point2d shown(0.5, 0.5), looked = shown;
    double now = 0, shownAt = -10;
    QObject::connect(&session, &GazeSession::guidedTarget, [&](int index, int, QPointF position, bool validation) {
        looked = shown;
        shown = cv::Point2d(position.x(), position.y());
        shownAt = now;
        if (validation && index == 0)
            r.validationStart = kStart + std::llround(now * 1e6);
    });
    QObject::connect(&session, &GazeSession::pupilResult, [&](GazeSession::EyeResult result, double) {
        if (r.validationStart >= 0)
            r.eyes.push_back({result.time.value(), result});
    });
    QObject::connect(&session, &GazeSession::targetResult, [&](cv::Mat, bool found, cv::Point point, Yx::time_stamp t) {
        if (found && r.validationStart >= 0)
            r.seen.push_back({t.value(), QPointF(point.x, point.y)});
    });
    r.plan.points = points;
    const auto feed = [&](double t) {
        now = t;
        const cv::Point2d eyeOn = t - shownAt < kLatency ? looked : shown;
        const std::uint32_t index = std::uint32_t(std::lround(t * kFps));
        const Yx::time_stamp stamp(kStart + std::llround(t * 1e6));
        session.processEyeFrame(rig.renderEye(rig.lookingAt(t, eyeOn), index), stamp);
        if (session.state() & GazeSession::TARGET_SEARCH)
            session.processFrontFrame(rig.renderFront(rig.lookingAt(t, shown), index), stamp);
    };
    feed(0);
    session.startGuidedCalibration(r.plan);
    for (double t = 1.0 / kFps; session.guidedPhase() != GazeSession::NOT_GUIDED && t < 120; t += 1.0 / kFps)
        feed(t);
    r.frontWidth = session.frontSize().width();
    r.frontHeight = session.frontSize().height();
    QObject::disconnect(&session, nullptr, nullptr, nullptr);
    return &r;
}

// The session's validation again, with the model of `type` fitted on the
// recorded calibration and mapping the recorded validation frames.
CalibrationAccuracy measure(Recording &r, int type)
{
    CalibrationModel *model = r.session->model();
    model->setModelType(CalibrationModel::ModelType(type)); // fitted again on the same points
    if (!model->isFitted())
        return CalibrationAccuracy();
    const CalibrationModel::Mapping mapping = model->mapping();
    const qint64 dwell = std::llround(r.plan.dwell * 1e6), settle = std::llround(r.plan.settle * 1e6);
    std::vector<ValidationDwell> dwells(std::size_t(r.plan.validationPoints));
    const auto slot = [&](qint64 micros) -> ValidationDwell * {
        const qint64 into = micros - r.validationStart;
        const qint64 index = into / dwell;
        if (into < 0 || index >= qint64(dwells.size()) || into - index * dwell < settle)
            return nullptr;
        return &dwells[std::size_t(index)];
    };
    SettledEye settled;
    for (const EyeFrame &f : r.eyes) {
        const Visage_::Eye &s = f.result.searched;
        ValidationDwell *d = slot(f.micros);
        if (!settled.take(s.computed && s.valid && !s.closed, f.micros) || !d)
            continue;
        const QPointF input = mapping.takesSubPixelCentre() ? GazeSession::subPixelCentre(s)
                                                            : QPointF(f.result.eye.centreX, f.result.eye.centreY);
        d->gazes.push_back(mapping.map(input.x(), input.y()));
    }
    for (const TargetSeen &t : r.seen)
        if (ValidationDwell *d = slot(t.micros))
            d->targets.push_back(t.point);
    return measureAccuracy(dwells, r.frontWidth, r.frontHeight, 0);
}

void BM_GazeAccuracy(benchmark::State &state)
{
    const auto kind = SyntheticRig::Kind(state.range(0));
    const int points = int(state.range(1));
    const int type = int(state.range(2));
    Recording *r = record(kind, points);
    CalibrationAccuracy a;
    for (auto _ : state)
        a = measure(*r, type);
    QString label = QStringLiteral("%1 rig, %2 points, %3")
                        .arg(QLatin1String(SyntheticRig::kindName(kind)))
                        .arg(points)
                        .arg(CalibrationModel::typeName(type));
    if (type == CalibrationModel::AUTOMATIC && r->session->model()->chosenForm() >= 0)
        label += QStringLiteral(": ") + PolySurface::formName(PolySurface::Form(r->session->model()->chosenForm()));
    if (!a.isValid())
        label += QStringLiteral(" (not fitted)");
    state.SetLabel(label.toStdString());
    state.counters["accuracy_median_pct_width"] = a.medianPct;
    state.counters["accuracy_max_pct_width"] = a.maxPct;
    state.counters["within_1pct_ratio"] = a.withinOnePercent;
    state.counters["precision_px"] = a.precisionPx;
    state.counters["precision_pct_width"] = a.frontWidth > 0 ? 100.0 * a.precisionPx / a.frontWidth : -1;
    state.counters["targets_measured"] = a.measured;
}

void gazeAccuracyArguments(benchmark::internal::Benchmark *b)
{
    for (int kind : {int(SyntheticRig::SIMPLE), int(SyntheticRig::PHYSICAL)})
        for (int points : {9, 16, 25})
            for (int type = CalibrationModel::LINEAR; type <= CalibrationModel::AUTOMATIC; ++type)
                b->Args({kind, points, type});
}
BENCHMARK(BM_GazeAccuracy)->Apply(gazeAccuracyArguments)->Iterations(1)->Unit(benchmark::kMillisecond);

// 25 correspondences of a smooth third-order map, eye positions around 600 px.
std::vector<PolySurface::Correspondence> grid25()
{
    std::vector<PolySurface::Correspondence> points;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            const double x = 560 + 20 * j + 0.3 * std::sin(i + 3 * j), y = 410 + 15 * i;
            const double u = (x - 600) / 40, v = (y - 440) / 30;
            points.push_back({x, y, 640 + 500 * u + 20 * u * v + 15 * u * u * u, 360 + 300 * v - 12 * u * u + 8 * v * v * v});
        }
    return points;
}

void BM_FitThirdOrder25(benchmark::State &state)
{
    const std::vector<PolySurface::Correspondence> points = grid25();
    PolySurface::Surface surface;
    for (auto _ : state)
        benchmark::DoNotOptimize(PolySurface::fit(PolySurface::THIRD, points, &surface));
}
BENCHMARK(BM_FitThirdOrder25)->Unit(benchmark::kMicrosecond);

void BM_AutomaticChoice25(benchmark::State &state)
{
    const std::vector<PolySurface::Correspondence> points = grid25();
    for (auto _ : state)
        benchmark::DoNotOptimize(PolySurface::choose(points).form);
}
BENCHMARK(BM_AutomaticChoice25)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    registerQueuedTypes();
    return runBenchmarks(argc, argv);
}
