// Playback pacing: a 120 fps and a 30 fps movie played through the movie
// reader for 10 s each, five times (the medians are the figures to report).
// Counters give the deviation of the delivered frame intervals from the frame
// period: mean, p99 and maximum of |interval - period| in milliseconds, the
// most an interval came late (ms) and the intervals more than 2 ms late, the
// delivered rate, and where late frames come from: ticks that began after
// their frame was due, those of them that followed a read of more than half a
// period, and the p99 and maximum of reading and adjusting one frame (ms).
#include "media/moviefile.h"
#include "media/moviereader.h"
#include "media/workerthread.h"

#include <benchmark/benchmark.h>

#include <QLoggingCategory>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <vector>

namespace {

const double kSeconds = 10.0;

QString writeMovie(const QTemporaryDir &dir, int fps)
{
    const QString path = dir.filePath(QStringLiteral("pace%1.avi").arg(fps));
    cv::VideoWriter movie(path.toStdString(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps,
                          cv::Size(640, 480), true);
    const int frames = int(fps * (kSeconds + 1));
    cv::Mat picture(480, 640, CV_8UC3);
    for (int i = 0; i < frames; ++i) {
        picture.setTo(cv::Scalar(40, 60, 80));
        cv::circle(picture, cv::Point(40 + (i * 7) % 560, 240), 30, cv::Scalar(220, 220, 220), -1);
        movie.write(picture);
    }
    return path;
}

// The reader's debug line per tick: "late start us | load us".
QMutex ticksLock;
std::vector<std::pair<double, double>> ticks;

void collectTicks(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    if (qstrcmp(context.category, "irisel.media.moviereader") != 0)
        return;
    const QStringList parts = message.split(QStringLiteral(" | "));
    if (parts.size() != 2)
        return;
    QMutexLocker lock(&ticksLock);
    ticks.emplace_back(parts[0].toDouble(), parts[1].toDouble());
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[size_t(p * double(values.size() - 1))];
}

void BM_Playback(benchmark::State &state)
{
    const int fps = int(state.range(0));
    // Written once per rate, for all the repetitions.
    static QTemporaryDir dir;
    static std::map<int, QString> movies;
    if (!movies.count(fps))
        movies[fps] = writeMovie(dir, fps);
    const QString path = movies[fps];
    const double periodMs = 1000.0 / fps;
    const size_t wanted = size_t(fps * kSeconds) + 1;

    std::vector<double> deviations;
    double lateMax = 0;
    int lateOver2ms = 0;
    double deliveredRate = 0;
    {
        QMutexLocker lock(&ticksLock);
        ticks.clear();
    }
    QLoggingCategory::setFilterRules(QStringLiteral("irisel.media.moviereader.debug=true"));
    qInstallMessageHandler(collectTicks);
    for (auto _ : state) {
        auto file = QSharedPointer<MovieFile>::create(path, QString());
        Yx::MovieReader reader(file);
        std::vector<qint64> times;
        times.reserve(wanted + 16);
        std::atomic<size_t> count{0};
        // Timed where the reader hands the frame on, on its own thread.
        QObject::connect(
            &reader, &Yx::FramePublisher::onFrame, &reader,
            [&](const Yx::Frame &) {
                if (times.size() < wanted) {
                    times.push_back(Yx::monotonicMicroseconds());
                    count = times.size();
                }
            },
            Qt::DirectConnection);
        reader.play();
        while (count.load() < wanted)
            QThread::msleep(20);
        reader.stop();
        reader.release();
        for (size_t i = 1; i < times.size(); ++i) {
            const double error = double(times[i] - times[i - 1]) / 1000.0 - periodMs;
            deviations.push_back(std::abs(error));
            lateMax = std::max(lateMax, error);
            if (error > 2.0)
                ++lateOver2ms;
        }
        deliveredRate = 1e6 * double(times.size() - 1) / double(times.back() - times.front());
    }
    qInstallMessageHandler(nullptr);
    QLoggingCategory::setFilterRules(QString());
    int startedLate = 0;
    int lateAfterLongLoad = 0;
    std::vector<double> loads;
    {
        QMutexLocker lock(&ticksLock);
        for (size_t i = 0; i < ticks.size(); ++i) {
            const auto &tick = ticks[i];
            if (tick.first > 0) {
                ++startedLate;
                // The frame read after the previous tick took most of the period.
                if (i > 0 && ticks[i - 1].second / 1000.0 > 0.5 * periodMs)
                    ++lateAfterLongLoad;
            }
            if (tick.second > 0)
                loads.push_back(tick.second / 1000.0);
        }
    }
    std::sort(deviations.begin(), deviations.end());
    double sum = 0;
    for (double d : deviations)
        sum += d;
    state.counters["mean_ms"] = sum / double(deviations.size());
    state.counters["p99_ms"] = deviations[size_t(0.99 * double(deviations.size() - 1))];
    state.counters["max_ms"] = deviations.back();
    state.counters["late_max_ms"] = lateMax;
    state.counters["intervals_late_over_2ms"] = lateOver2ms;
    state.counters["frames_per_s"] = deliveredRate;
    state.counters["ticks_started_late"] = startedLate;
    state.counters["late_after_long_load"] = lateAfterLongLoad;
    state.counters["load_p99_ms"] = percentile(loads, 0.99);
    state.counters["load_max_ms"] = percentile(loads, 1.0);
}

} // namespace

BENCHMARK(BM_Playback)
    ->ArgName("fps")
    ->Arg(120)
    ->Arg(30)
    ->Iterations(1)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kSecond);

