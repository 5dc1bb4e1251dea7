// Soak: a 120 fps 640x480 camera recorded raw for a long time while each of
// its pictures goes through the filter chain and the pupil search. The camera
// is a virtual one (really encoded YUY2 samples, decoded by the renderer on its
// capture thread, brightness and contrast filters on); the pupil search runs on
// a thread of its own on the latest picture and publishes its results, which
// the recorder writes beside each picture.
//
// Length: --soak_seconds=N (or --soak-seconds N), else IRISEL_SOAK_SECONDS,
// else 120 s. The recording goes to a temporary folder under IRISEL_SOAK_DIR
// (default: the system's temporary folder) and is removed at the end; about
// 1 MB a second of recording.
//
// Counters: ticks more than one period late (`late_ticks`), their p99 and
// maximum lateness (ms), lines lost (lines of writing ticks missing from the
// side file, plus pictures of the movie without their line), resident memory
// after the warm-up, in the middle and at the end (MB) and end / start, the
// largest resident memory seen, the rates of the camera, the search and the
// recorder, and the recorder's deepest queue of ticks waiting to be written
// and the ticks it repeated a picture for because its encoders were behind;
// and where the heap is at the start and at the end (MB): in use, kept free
// by the allocator, mapped for large blocks.
#include "media/capture/capturelayer.h"
#include "media/capture/virtualbackend.h"
#include "media/device.h"
#include "media/managerfilter.h"
#include "media/moviefile.h"
#include "media/writer.h"
#include "vision/pupillocator.h"

#include "runbenchmarks.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>

#include <opencv2/videoio.hpp>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const int kFps = 120;
const int kWidth = 640;
const int kHeight = 480;
double soakSeconds = 120;

// Resident memory of this process, MB.
double residentMB()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Resident memory by kind, MB: anonymous (heaps, stacks, buffers) and file
// pages (the code and data of the program and its libraries).
struct Resident
{
    double anonMB = 0;
    double fileMB = 0;
    static Resident now()
    {
        Resident r;
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return r;
        for (const QByteArray &line : status.readAll().split('\n')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() >= 2 && parts[0] == "RssAnon:")
                r.anonMB = parts[1].toDouble() / 1024.0;
            else if (parts.size() >= 2 && parts[0] == "RssFile:")
                r.fileMB = parts[1].toDouble() / 1024.0;
        }
        return r;
    }
};

// Copies /proc/self/smaps to `path` (the resident size of every mapping).
void saveMaps(const QString &path)
{
    QFile maps(QStringLiteral("/proc/self/smaps"));
    QFile out(path);
    if (maps.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly))
        out.write(maps.readAll());
}

// Where the process's heap memory is, MB: handed out and in use, kept free
// by the allocator for reuse (in its arenas), and mapped for large blocks.
struct Heap
{
    double inUseMB = 0;
    double freeMB = 0;
    double mappedMB = 0;
    static Heap now()
    {
        const struct mallinfo2 m = mallinfo2();
        const double mb = 1024.0 * 1024.0;
        return {double(m.uordblks) / mb, double(m.fordblks) / mb, double(m.hblkhd) / mb};
    }
};

// The pupil search on the latest picture of the camera, on its own thread.
// Pictures that arrive while a search runs replace each other (counted as
// skipped): the search never queues work behind it.
class PupilSearch
{
public:
    explicit PupilSearch(Yx::FramePublisher *source) : m_source(source)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~PupilSearch()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    // Called on the capture thread.
    void take(const Yx::Frame &frame)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!m_latest.image.empty())
                ++m_skipped;
            m_latest = frame;
        }
        m_wake.notify_one();
    }
    qint64 searched() const { return m_searched.load(); }
    qint64 skipped() const { return m_skipped.load(); }

private:
    void run()
    {
        pthread_setname_np(pthread_self(), "soak-search");
        PupilLocator locator;
        for (;;) {
            Yx::Frame frame;
            {
                std::unique_lock<std::mutex> lock(m_lock);
                m_wake.wait(lock, [this] { return m_stopping || !m_latest.image.empty(); });
                if (m_stopping)
                    return;
                std::swap(frame, m_latest);
            }
            const Visage_::Eye eye = locator.search(frame.image, cv::Rect(), frame.timestamp);
            ++m_searched;
            emit m_source->onFrameData(frame.timestamp, {{Yx::POSITION_X, eye.centreX},
                                                         {Yx::POSITION_Y, eye.centreY},
                                                         {Yx::RADIUS, eye.radius},
                                                         {Yx::BLINK, eye.closed ? 1 : 0},
                                                         {Yx::EYE_MEASURE, int(eye.openness * 100)},
                                                         {Yx::MARKER, 2}});
        }
    }

    Yx::FramePublisher *m_source;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping = false;
    Yx::Frame m_latest;
    std::atomic<qint64> m_searched{0};
    std::atomic<qint64> m_skipped{0};
};

// The recorder's per-tick debug line: "duration_us | start_us | rate[ | depth]". The
// lateness of each tick (how much later than one period after the previous
// tick it came) goes into a histogram allocated up front, so that an hour of
// ticks does not grow the memory being measured.
struct TickStats
{
    static constexpr int kBins = 20000; // 0.1 ms each, the last one open-ended
    qint64 previousUs = -1;
    qint64 ticks = 0;
    qint64 late = 0; // more than one period late
    double maxMs = 0;
    std::vector<quint32> histogram = std::vector<quint32>(kBins, 0);

    void add(qint64 startUs, double periodUs)
    {
        ++ticks;
        if (previousUs >= 0) {
            const double behindUs = double(startUs - previousUs) - periodUs;
            const double ms = std::max(0.0, behindUs) / 1000.0;
            maxMs = std::max(maxMs, ms);
            ++histogram[std::min(kBins - 1, int(ms * 10))];
            if (behindUs > periodUs)
                ++late;
        }
        previousUs = startUs;
    }
    double percentileMs(double p) const
    {
        qint64 total = 0;
        for (quint32 n : histogram)
            total += n;
        qint64 seen = 0;
        for (int i = 0; i < kBins; ++i) {
            seen += histogram[size_t(i)];
            if (total > 0 && double(seen) >= p * double(total))
                return (i + 1) / 10.0;
        }
        return 0;
    }
};

QMutex ticksLock;
TickStats tickStats;

void collectTicks(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    if (qstrcmp(context.category, "irisel.media.writer") != 0)
        return;
    const QStringList parts = message.split(QStringLiteral(" | "));
    if (parts.size() < 3)
        return;
    QMutexLocker lock(&ticksLock);
    tickStats.add(parts[1].toLongLong(), 1e6 / kFps);
}

// Runs the event loop of this thread for `ms` milliseconds.
void spin(qint64 ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
}

void BM_Soak(benchmark::State &state)
{
    const QString parent = qEnvironmentVariable("IRISEL_SOAK_DIR", QDir::tempPath());
    QTemporaryDir dir(parent + QStringLiteral("/irisel-soak-XXXXXX"));
    if (!dir.isValid()) {
        state.SkipWithError("no temporary folder for the recording");
        return;
    }
    const QString base = dir.filePath(QStringLiteral("soak"));

    auto backend = std::make_shared<Yx::Capture::VirtualBackend>();
    Yx::Capture::VirtualCameraSpec spec;
    spec.name = QStringLiteral("USB2.0 Camera");
    spec.source = QStringLiteral("grey");
    spec.colour = false;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.fps = kFps;
    const QString path = backend->plug(spec);

    double rssStart = 0, rssMid = 0, rssEnd = 0, rssMax = 0;
    Heap heapStart, heapEnd;
    Resident residentStart, residentEnd;
    // IRISEL_SOAK_MAPS=FOLDER: the process's mappings after the warm-up and
    // at the end (smaps-start.txt, smaps-end.txt), to see which of them grew.
    const QString mapsFolder = qEnvironmentVariable("IRISEL_SOAK_MAPS");
    // IRISEL_SOAK_TRACE=1: a line on standard error every 10 s with the
    // resident memory and where the heap is (to find when memory grows).
    const bool trace = qEnvironmentVariableIntValue("IRISEL_SOAK_TRACE") != 0;
    qint64 nextTrace = 0;
    qint64 written = 0, frames = 0, searched = 0, skipped = 0, repeated = 0;
    int maxQueue = 0;
    double recordedSeconds = 0;
    for (auto _ : state) {
        auto camera = QSharedPointer<Yx::Device>::create(Yx::Capture::Backends({backend}),
                                                         Yx::Capture::Moniker{QStringLiteral("virtual"), path, {}});
        camera->setPairCount(6);
        camera->filterManager()->setFilter(Yx::ManagerFilter::BRIGHTNESS, 10, true);
        camera->filterManager()->setFilter(Yx::ManagerFilter::CONTRAST, 20, true);
        std::atomic<qint64> frameCount{0};
        PupilSearch search(camera.data());
        QObject::connect(
            camera.data(), &Yx::FramePublisher::onFrame, camera.data(),
            [&](Yx::Frame frame) {
                ++frameCount;
                search.take(frame);
            },
            Qt::DirectConnection);
        if (camera->play() != 0) {
            state.SkipWithError("the virtual camera did not play");
            return;
        }
        spin(1000); // the camera is running before recording starts

        QLoggingCategory::setFilterRules(QStringLiteral("irisel.media.writer.debug=true"));
        qInstallMessageHandler(collectTicks);
        {
            auto writer = QSharedPointer<Yx::Writer>::create(QSize(kWidth, kHeight), kFps, base,
                                                             cv::VideoWriter::fourcc('M', 'J', 'P', 'G'));
            if (!writer->open(camera, QSharedPointer<Information>(), true)) {
                qInstallMessageHandler(nullptr);
                state.SkipWithError("the recorder could not open its files");
                return;
            }
            QElapsedTimer clock;
            clock.start();
            const qint64 total = qint64(soakSeconds * 1000);
            // Start after a warm-up that lets buffers and caches reach their size.
            const qint64 warmUp = std::min<qint64>(10000, total / 10);
            bool started = false, middle = false;
            while (clock.elapsed() < total) {
                spin(std::min<qint64>(500, total - clock.elapsed()));
                const double rss = residentMB();
                rssMax = std::max(rssMax, rss);
                if (!started && clock.elapsed() >= warmUp) {
                    rssStart = rss;
                    heapStart = Heap::now();
                    residentStart = Resident::now();
                    if (!mapsFolder.isEmpty())
                        saveMaps(mapsFolder + QStringLiteral("/smaps-start.txt"));
                    started = true;
                }
                if (trace && clock.elapsed() >= nextTrace) {
                    const Heap heap = Heap::now();
                    const Resident kinds = Resident::now();
                    std::fprintf(stderr,
                                 "soak %6.0f s: rss %.1f MB (anonymous %.1f, files %.1f), heap in use %.1f MB, free "
                                 "%.1f MB, mapped %.1f MB, queue max %d\n",
                                 clock.elapsed() / 1000.0, rss, kinds.anonMB, kinds.fileMB, heap.inUseMB, heap.freeMB,
                                 heap.mappedMB, writer->maxQueueDepth());
                    nextTrace += 10000;
                }
                if (!middle && clock.elapsed() >= total / 2) {
                    rssMid = rss;
                    middle = true;
                }
            }
            rssEnd = residentMB();
            heapEnd = Heap::now();
            residentEnd = Resident::now();
            if (!mapsFolder.isEmpty())
                saveMaps(mapsFolder + QStringLiteral("/smaps-end.txt"));
            recordedSeconds = clock.elapsed() / 1000.0;
            emit writer->onRelease();
            spin(300); // the release has stopped the ticks
            written = writer->writtenTicks();
            maxQueue = writer->maxQueueDepth();
            repeated = writer->repeatedForBacklog();
        }
        qInstallMessageHandler(nullptr);
        QLoggingCategory::setFilterRules(QString());
        camera->stop();
        frames = frameCount.load();
        searched = search.searched();
        skipped = search.skipped();
    }

    qint64 ticks = 0;
    double lateP99 = 0, lateMax = 0;
    int late = 0;
    {
        QMutexLocker lock(&ticksLock);
        ticks = tickStats.ticks;
        late = int(tickStats.late);
        lateP99 = tickStats.percentileMs(0.99);
        lateMax = tickStats.maxMs;
    }
    const MovieFile recorded(base + ".avi", base + ".yxf");
    state.counters["seconds"] = recordedSeconds;
    state.counters["late_ticks"] = ticks > 0 ? late : -1; // -1: the recorder reported no tick
    state.counters["late_p99_ms"] = lateP99; // to 0.1 ms
    state.counters["late_max_ms"] = lateMax;
    state.counters["lost_lines"] =
        double(std::abs(written - recorded.lineCount) + std::abs(recorded.frameCount - recorded.lineCount));
    state.counters["lines"] = recorded.lineCount;
    state.counters["max_queue_ticks"] = maxQueue;
    state.counters["repeated_for_backlog"] = double(repeated);
    state.counters["movie_frames"] = recorded.frameCount;
    state.counters["movie_MB"] = QFileInfo(base + ".avi").size() / (1024.0 * 1024.0);
    state.counters["ticks_per_s"] = recordedSeconds > 0 ? double(ticks) / recordedSeconds : 0;
    state.counters["camera_frames_per_s"] = recordedSeconds > 0 ? double(frames) / (recordedSeconds + 1.3) : 0;
    state.counters["searches_per_s"] = recordedSeconds > 0 ? double(searched) / (recordedSeconds + 1.3) : 0;
    state.counters["search_skipped_frames"] = double(skipped);
    state.counters["rss_start_MB"] = rssStart;
    state.counters["rss_mid_MB"] = rssMid;
    state.counters["rss_end_MB"] = rssEnd;
    state.counters["rss_max_MB"] = rssMax;
    state.counters["rss_growth_ratio"] = rssStart > 0 ? rssEnd / rssStart : 0;
    state.counters["rss_anon_start_MB"] = residentStart.anonMB;
    state.counters["rss_anon_end_MB"] = residentEnd.anonMB;
    state.counters["rss_file_start_MB"] = residentStart.fileMB;
    state.counters["rss_file_end_MB"] = residentEnd.fileMB;
    state.counters["heap_in_use_start_MB"] = heapStart.inUseMB;
    state.counters["heap_in_use_end_MB"] = heapEnd.inUseMB;
    state.counters["heap_free_start_MB"] = heapStart.freeMB;
    state.counters["heap_free_end_MB"] = heapEnd.freeMB;
    state.counters["heap_mapped_start_MB"] = heapStart.mappedMB;
    state.counters["heap_mapped_end_MB"] = heapEnd.mappedMB;
}

// Takes --soak_seconds=N or --soak-seconds N out of the arguments.
void takeLength(int &argc, char **argv)
{
    if (const char *env = std::getenv("IRISEL_SOAK_SECONDS"))
        soakSeconds = std::atof(env);
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strncmp(arg, "--soak_seconds=", 15) == 0 || std::strncmp(arg, "--soak-seconds=", 15) == 0) {
            soakSeconds = std::atof(arg + 15);
        } else if ((std::strcmp(arg, "--soak_seconds") == 0 || std::strcmp(arg, "--soak-seconds") == 0)
                   && i + 1 < argc) {
            soakSeconds = std::atof(argv[++i]);
        } else {
            argv[out++] = argv[i];
        }
    }
    argc = out;
    argv[argc] = nullptr;
    if (!(soakSeconds >= 1)) {
        std::fprintf(stderr, "bench_soak: the length must be at least 1 s\n");
        std::exit(2);
    }
}

} // namespace

int main(int argc, char **argv)
{
    takeLength(argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::RegisterBenchmark("BM_Soak", BM_Soak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
    return runBenchmarks(argc, argv);
}
