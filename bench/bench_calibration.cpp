// Calibration speed: building a point from two seconds of samples, fitting a
// nine-point model, mapping one pupil position (done for every eye frame),
// and saving then reading one record in the store. The ratio counter
// compares our least-squares fit with OpenCV's QR solve (ours / OpenCV's).
#include "store/keyvaluestore.h"
#include "vision/calibrationmodel.h"
#include "vision/polyfit.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <opencv2/core.hpp>

#include <chrono>
#include <cmath>
#include <vector>

namespace {

// Two seconds of a fixating eye at 120 Hz and a target seen at 30 Hz.
void feedPoint(CalibrationModel &model, int index)
{
    const int ex = 20 * (index % 3) - 20, ey = 15 * (index / 3) - 15;
    const int sx = 320 + 250 * (index % 3 - 1), sy = 240 + 180 * (index / 3 - 1);
    model.openPoint(QPoint(sx, sy));
    for (int t = 0; t < 2000; t += 8)
        model.addSample(CalibrationModel::EYE, {t, ex + (t / 8) % 3, ey + (t / 24) % 2});
    for (int t = 100; t < 2000; t += 33)
        model.addSample(CalibrationModel::SCREEN, {t, sx + (t / 33) % 2, sy});
    model.closePoint();
}

void BM_ClosePoint(benchmark::State &state)
{
    CalibrationModel model;
    std::int64_t samples = 0;
    for (auto _ : state) {
        feedPoint(model, 4);
        samples += model.points().last().samples.size();
        state.PauseTiming();
        model.clearPoints();
        state.ResumeTiming();
    }
    state.counters["aligned_samples_per_s"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ClosePoint);

void BM_FitNinePoints(benchmark::State &state)
{
    CalibrationModel model(CalibrationModel::ModelType(state.range(0)));
    for (int i = 0; i < 9; ++i)
        feedPoint(model, i);
    for (auto _ : state)
        benchmark::DoNotOptimize(model.fit());
    state.SetLabel(state.range(0) == CalibrationModel::BI_QUADRATIC ? "bi-quadratic" : "linear");
}
BENCHMARK(BM_FitNinePoints)->Arg(CalibrationModel::LINEAR)->Arg(CalibrationModel::BI_QUADRATIC);

void BM_Map(benchmark::State &state)
{
    CalibrationModel model(CalibrationModel::BI_QUADRATIC);
    for (int i = 0; i < 9; ++i)
        feedPoint(model, i);
    model.fit();
    double x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(model.map(x, 7.0));
        x = x > 40 ? -40 : x + 0.5;
    }
}
BENCHMARK(BM_Map);

template <typename F>
double secondsPerCall(F &&f, int calls)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / calls;
}

// A quadratic through 1600 samples, as in a nine-point calibration.
void BM_Polyfit(benchmark::State &state)
{
    const int n = 1600;
    std::vector<double> x(n), y(n);
    cv::Mat a(n, 3, CV_64F), b(n, 1, CV_64F);
    for (int i = 0; i < n; ++i) {
        x[i] = -40 + 80.0 * i / n;
        y[i] = 3 + 12 * x[i] + 0.05 * x[i] * x[i] + std::sin(i);
        a.at<double>(i, 0) = 1;
        a.at<double>(i, 1) = x[i];
        a.at<double>(i, 2) = x[i] * x[i];
        b.at<double>(i, 0) = y[i];
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(polyfit(x, y, 2));
    const double ours = secondsPerCall([&] { benchmark::DoNotOptimize(polyfit(x, y, 2)); }, 200);
    cv::Mat c;
    const double reference = secondsPerCall([&] { cv::solve(a, b, c, cv::DECOMP_QR); }, 200);
    state.counters["ratio"] = ours / reference;
}
BENCHMARK(BM_Polyfit);

// One calibration saved and read back, each a committed transaction.
void BM_StoreAddGet(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    QDir().mkdir("Data");
    {
        KeyValueStore store;
        store.init("Dozi");
        const QString record = "#Nameless#250#250#Data/x_Fr.bin#412#233#0#57#Data/x_Sa.bin#";
        std::int64_t key = 1700000000000;
        QString value;
        for (auto _ : state) {
            const QString k = QString::number(key++);
            store.add(k, k + record);
            store.get(k, &value);
        }
        state.counters["records_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    }
    QDir::setCurrent(previous);
}
BENCHMARK(BM_StoreAddGet)->Iterations(2000)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
