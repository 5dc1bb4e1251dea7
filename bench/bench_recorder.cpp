// Recording at 120 fps: a writer records 1280x720 frames of a 60 fps source
// to MJPG for 20 s. Counters: how much later than one period after the
// previous tick each tick came (p99 and maximum, ms), ticks more than one
// period late, the p99 and maximum of the tick's write duration (ms, against
// the 8.33 ms period), the ticks per second, ticks before the first frame
// arrived (they write nothing), and lines lost (lines of writing ticks missing
// from the side file, or pictures of the movie without their line).
#include "media/framepublisher.h"
#include "media/moviefile.h"
#include "media/writer.h"

#include <benchmark/benchmark.h>

#include <QLoggingCategory>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <vector>

namespace {

const int kFps = 120;
const double kSeconds = 20.0;

// A 60 fps camera on its own thread, cycling through a few textured pictures.
class Camera : public Yx::FramePublisher
{
    Q_OBJECT
public:
    Camera()
    {
        for (int i = 0; i < 8; ++i) {
            cv::Mat picture(720, 1280, CV_8UC3);
            cv::randu(picture, 0, 256);
            cv::GaussianBlur(picture, picture, cv::Size(0, 0), 4);
            cv::circle(picture, cv::Point(200 + 100 * i, 360), 80, cv::Scalar(30, 30, 30), -1);
            m_pictures.push_back(picture);
        }
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(16);
        m_timer.moveToThread(&m_thread);
        moveToThread(&m_thread);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            Yx::Frame frame{m_pictures[m_count % m_pictures.size()].clone(), Yx::time_stamp::now(), {}};
            emit onFrame(frame);
            emit onFrameData(frame.timestamp, {{5, 640}, {6, 360}, {4, 30}, {3, 0}, {9, m_count}, {2, 2}});
            ++m_count;
        });
        m_thread.start();
        QMetaObject::invokeMethod(&m_timer, "start", Qt::QueuedConnection);
    }
    ~Camera() override
    {
        QMetaObject::invokeMethod(&m_timer, "stop", Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    qint32 play() override { return 0; }
    qint32 pause() override { return 0; }
    qint32 stop() override { return 0; }
    qint32 state() override { return 3; }
    double frameRate() override { return 60; }
    QSharedPointer<Yx::ManagerFilter> filterManager() override { return {}; }

private:
    QThread m_thread;
    QTimer m_timer;
    std::vector<cv::Mat> m_pictures;
    int m_count = 0;
};

// The writer's per-tick debug line: "duration_us | start_us | rate".
QMutex ticksLock;
std::vector<std::pair<double, qint64>> ticks;

void collectTicks(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    if (qstrcmp(context.category, "irisel.writer") != 0)
        return;
    const QStringList parts = message.split(QStringLiteral(" | "));
    if (parts.size() != 3)
        return;
    QMutexLocker lock(&ticksLock);
    ticks.emplace_back(parts[0].toDouble(), parts[1].toLongLong());
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[size_t(p * double(values.size() - 1))];
}

void BM_Recorder(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("record"));
    qint64 written = 0;
    for (auto _ : state) {
        auto camera = QSharedPointer<Camera>::create();
        camera->setPairCount(6);
        QThread::msleep(200); // the camera is running before recording starts
        QLoggingCategory::setFilterRules(QStringLiteral("irisel.writer.debug=true"));
        qInstallMessageHandler(collectTicks);
        {
            auto writer = QSharedPointer<Yx::Writer>::create(QSize(1280, 720), kFps, base,
                                                             cv::VideoWriter::fourcc('M', 'J', 'P', 'G'));
            writer->open(camera, QSharedPointer<Information>(), true);
            QThread::msleep(int(kSeconds * 1000));
            emit writer->onRelease();
            QThread::msleep(200); // the release has stopped the ticks
            written = writer->writtenTicks();
        }
        qInstallMessageHandler(nullptr);
        QLoggingCategory::setFilterRules(QString());
    }

    const double periodUs = 1e6 / kFps;
    std::vector<double> lateness, durations;
    int late = 0;
    {
        QMutexLocker lock(&ticksLock);
        for (size_t i = 0; i < ticks.size(); ++i) {
            durations.push_back(ticks[i].first / 1000.0);
            if (i == 0)
                continue;
            // How much later than one period after the previous tick this one came.
            const double behind = double(ticks[i].second - ticks[i - 1].second) - periodUs;
            lateness.push_back(std::max(0.0, behind) / 1000.0);
            if (behind > periodUs)
                ++late;
        }
    }
    MovieFile recorded(base + ".avi", base + ".yxf");
    const int tickCount = int(ticks.size());
    state.counters["ticks_per_s"] =
        tickCount > 1 ? 1e6 * (tickCount - 1) / double(ticks.back().second - ticks.front().second) : 0;
    state.counters["late_p99_ms"] = percentile(lateness, 0.99);
    state.counters["late_max_ms"] = percentile(lateness, 1.0);
    state.counters["ticks_late_over_period"] = late;
    state.counters["write_p99_ms"] = percentile(durations, 0.99);
    state.counters["write_max_ms"] = percentile(durations, 1.0);
    state.counters["period_ms"] = periodUs / 1000.0;
    state.counters["lines"] = recorded.lineCount;
    state.counters["movie_frames"] = recorded.frameCount;
    state.counters["ticks_without_frame"] = double(tickCount - written);
    // Lines written by the ticks but missing from the file, plus pictures without their line.
    state.counters["lost_lines"] =
        double(std::abs(written - recorded.lineCount) + std::abs(recorded.frameCount - recorded.lineCount));
}

} // namespace

BENCHMARK(BM_Recorder)->Iterations(1)->Unit(benchmark::kSecond);


#include "bench_recorder.moc"
