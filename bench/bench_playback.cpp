// Playback pacing: a 120 fps and a 30 fps movie played through the movie
// reader for a few seconds. Counters give the deviation of the delivered frame
// intervals from the frame period: mean, p99 and maximum of
// |interval - period| in milliseconds, and the delivered rate.
#include "media/moviefile.h"
#include "media/moviereader.h"
#include "media/workerthread.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <QThread>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace {

const double kSeconds = 3.0;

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

void BM_Playback(benchmark::State &state)
{
    const int fps = int(state.range(0));
    QTemporaryDir dir;
    const QString path = writeMovie(dir, fps);
    const double periodMs = 1000.0 / fps;
    const size_t wanted = size_t(fps * kSeconds) + 1;

    std::vector<double> deviations;
    double deliveredRate = 0;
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
        for (size_t i = 1; i < times.size(); ++i)
            deviations.push_back(std::abs(double(times[i] - times[i - 1]) / 1000.0 - periodMs));
        deliveredRate = 1e6 * double(times.size() - 1) / double(times.back() - times.front());
    }
    std::sort(deviations.begin(), deviations.end());
    double sum = 0;
    for (double d : deviations)
        sum += d;
    state.counters["mean_ms"] = sum / double(deviations.size());
    state.counters["p99_ms"] = deviations[size_t(0.99 * double(deviations.size() - 1))];
    state.counters["max_ms"] = deviations.back();
    state.counters["frames_per_s"] = deliveredRate;
}

} // namespace

BENCHMARK(BM_Playback)->Arg(120)->Arg(30)->Iterations(1)->Unit(benchmark::kSecond);

