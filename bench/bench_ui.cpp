// A 120 fps, 640 x 480 movie shown in a panel (the movie reader on its own
// thread, the panel's display fed through its latest-picture lock), on the
// offscreen platform. Counters: GUI-thread CPU time per displayed frame
// (gui_ms_per_frame, the refresh and the paint included), the share of frames
// that never reached the screen (dropped_ratio), the most refreshes ever
// waiting at once (max_pending_refreshes), and delivered and displayed rates.
// The "busy GUI" run blocks the GUI thread for 20 ms out of every 25 ms, as a
// stalled window would: refreshes must still never pile up.
#include "media/informationfile.h"
#include "media/moviefile.h"
#include "media/moviereader.h"
#include "ui/framedisplayerqt.h"
#include "ui/sprite.h"

#include "runbenchmarks.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <ctime>

namespace {

const int kFps = 120;
const double kSeconds = 3.0;

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

QString writeMovie(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("fast.avi"));
    cv::VideoWriter movie(path.toStdString(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), kFps,
                          cv::Size(640, 480), true);
    const int frames = int(kFps * (kSeconds + 2));
    cv::Mat picture(480, 640, CV_8UC3);
    for (int i = 0; i < frames; ++i) {
        picture.setTo(cv::Scalar(40, 60, 80));
        cv::circle(picture, cv::Point(40 + (i * 5) % 560, 240), 30, cv::Scalar(220, 220, 220), -1);
        movie.write(picture);
    }
    return path;
}

class PaintCounter : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    quint64 paints = 0;
};

void BM_SpriteAt120fps(benchmark::State &state)
{
    const bool busyGui = state.range(0) != 0;
    QTemporaryDir dir;
    const QString path = writeMovie(dir);

    double guiMs = 0;
    double spinMs = 0;
    quint64 pictures = 0;
    quint64 shown = 0;
    quint64 paints = 0;
    int maxPending = 0;
    double seconds = 0;
    for (auto _ : state) {
        QWidget window;
        window.resize(1000, 700);
        auto file = QSharedPointer<MovieFile>::create(path, QString());
        Publisher publisher;
        publisher.name = QStringLiteral("fast");
        publisher.information = QSharedPointer<InformationFile>::create(file);
        publisher.publisher = QSharedPointer<Yx::MovieReader>::create(file);
        auto *sprite = new Sprite(publisher, nullptr, &window); // 480 x 410: the picture is scaled down
        PaintCounter counter;
        sprite->display()->installEventFilter(&counter);
        window.show();

        // Measured once the movie runs and the first picture is on screen.
        QElapsedTimer wait;
        wait.start();
        while (!sprite->display()->hasPicture() && wait.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const FrameDisplayerQt::Statistics start = sprite->display()->statistics();
        const quint64 paintsAtStart = counter.paints;

        QTimer stall;
        double spin = 0;
        if (busyGui) {
            stall.setInterval(25);
            QObject::connect(&stall, &QTimer::timeout, [&] {
                const double before = threadCpuMs();
                QElapsedTimer blocked;
                blocked.start();
                while (blocked.elapsed() < 20) {
                }
                spin += threadCpuMs() - before;
            });
            stall.start();
        }
        QEventLoop loop;
        QTimer::singleShot(int(kSeconds * 1000), &loop, &QEventLoop::quit);
        QElapsedTimer run;
        const double cpuBefore = threadCpuMs();
        run.start();
        loop.exec();
        const double cpu = threadCpuMs() - cpuBefore;
        seconds += run.elapsed() / 1000.0;
        stall.stop();

        const FrameDisplayerQt::Statistics end = sprite->display()->statistics();
        guiMs += cpu;
        spinMs += spin;
        pictures += end.pictures - start.pictures;
        shown += end.shown - start.shown;
        paints += counter.paints - paintsAtStart;
        maxPending = std::max(maxPending, end.maxPending);
        delete sprite;
    }
    const double displayed = double(std::max<quint64>(1, std::min(shown, paints)));
    state.counters["gui_ms_per_frame"] = (guiMs - spinMs) / displayed;
    state.counters["dropped_ratio"] = pictures ? 1.0 - double(std::min(shown, paints)) / double(pictures) : 1.0;
    state.counters["max_pending_refreshes"] = maxPending;
    state.counters["delivered_frames_per_s"] = double(pictures) / seconds;
    state.counters["displayed_frames_per_s"] = displayed / seconds;
}

BENCHMARK(BM_SpriteAt120fps)->ArgName("busy_gui")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Yx::registerMediaTypes();
    return runBenchmarks(argc, argv);
}
