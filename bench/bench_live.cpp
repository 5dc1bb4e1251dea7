// The network API under a 200 fps eye camera: synthetic 640x480 eye
// pictures reach the gaze session from the camera's thread, with a
// calibration in use, for a few seconds; the pupil and gaze data go out to
// 0, 1 or 10 subscribers on 127.0.0.1 (and, for comparison, with the API
// switched off). Measures the eye pipeline's rate (results per second and
// frames it dropped), the latency from a frame's search result to its pupil
// datum arriving at the first subscriber (p50, p99), and the CPU the API's
// threads (its socket thread and its ZeroMQ I/O thread) spend per message
// published.
#include "gaze/calibrationrecord.h"
#include "gaze/gazeservices.h"
#include "gaze/queuedtypes.h"
#include "liveapi/liveapi.h"
#include "media/framepublisher.h"
#include "synthetic/syntheticrig.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "benchcamera.h"
#include "runbenchmarks.h"

#include <benchmark/benchmark.h>
#include <msgpack.hpp>
#include <zmq.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A calibration in use, from the rig's truth, and the front picture's size
// known to the session: every eye result has a gaze point to publish.
bool useRigCalibration(GazeServices &gaze, const SyntheticRig &rig)
{
    const CalibrationRecord record = rigCalibrationRecord(rig);
    if (!gaze.library.store()->add(record.id, record.toText(false, true)) || !gaze.session.useStoredCalibration(record.id))
        return false;
    gaze.session.processFrontFrame(rig.renderFront(rig.stateAt(14.0), 0), Yx::time_stamp::now());
    return gaze.session.frontFrameSize() == QSize(1280, 720);
}

// The threads of this process, by id.
std::set<int> threadIds()
{
    std::set<int> ids;
    for (const QString &entry : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        ids.insert(entry.toInt());
    return ids;
}

// Nanoseconds a thread of this process has run.
qint64 threadCpuNs(int id)
{
    QFile file(QStringLiteral("/proc/self/task/%1/schedstat").arg(id));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().split(' ').value(0).toLongLong();
}

// The search results' moments, by frame time stamp, for the first subscriber to look up.
struct Moments
{
    std::mutex lock;
    std::unordered_map<qint64, Clock::time_point> at;
};

// Subscribers on one thread of their own, each reading everything it gets;
// the first one times the pupil data against the search results.
class Subscribers
{
public:
    Subscribers(zmq::context_t &context, int port, int count, Moments *moments) : m_moments(moments)
    {
        for (int i = 0; i < count; ++i) {
            m_sockets.emplace_back(context, zmq::socket_type::sub);
            m_sockets.back().set(zmq::sockopt::linger, 0);
            m_sockets.back().set(zmq::sockopt::subscribe, "");
            m_sockets.back().connect("tcp://127.0.0.1:" + std::to_string(port));
        }
        if (count > 0)
            m_thread = std::thread([this] { run(); });
    }
    ~Subscribers() { stop(); }
    // Joins the thread: what it measured can be read.
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    std::vector<double> latenciesMs;
    std::atomic<qint64> received{0};

private:
    void run()
    {
        std::vector<zmq::pollitem_t> items;
        for (zmq::socket_t &socket : m_sockets)
            items.push_back({socket.handle(), 0, ZMQ_POLLIN, 0});
        while (!m_stop) {
            zmq::poll(items.data(), items.size(), std::chrono::milliseconds(20));
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (!(items[i].revents & ZMQ_POLLIN))
                    continue;
                zmq::message_t topic, payload;
                while (m_sockets[i].recv(topic, zmq::recv_flags::dontwait)) {
                    if (!topic.more() || !m_sockets[i].recv(payload))
                        continue;
                    ++received;
                    if (i == 0 && topic.to_string_view() == "pupil.0.2d")
                        time(payload);
                }
            }
        }
    }
    void time(const zmq::message_t &payload)
    {
        const Clock::time_point now = Clock::now();
        const msgpack::object_handle handle = msgpack::unpack(payload.data<char>(), payload.size());
        const msgpack::object &map = handle.get();
        for (uint32_t k = 0; k < map.via.map.size; ++k) {
            const msgpack::object_kv &entry = map.via.map.ptr[k];
            if (entry.key.as<std::string>() != "timestamp")
                continue;
            const qint64 stamp = std::llround(entry.val.as<double>() * 1e6);
            std::lock_guard<std::mutex> locker(m_moments->lock);
            const auto found = m_moments->at.find(stamp);
            if (found != m_moments->at.end()) {
                latenciesMs.push_back(std::chrono::duration<double, std::milli>(now - found->second).count());
                m_moments->at.erase(found);
            }
        }
    }

    Moments *m_moments;
    std::vector<zmq::socket_t> m_sockets;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

// Argument: the number of subscribers; -1 runs with the API switched off.
void BM_LiveApi(benchmark::State &state)
{
    const int subscribers = int(state.range(0));
    QTemporaryDir dir;
    const QString oldCwd = QDir::currentPath();
    QDir::setCurrent(dir.path());
    SyntheticRig rig(SyntheticRig::Params{});
    std::vector<cv::Mat> eyes;
    for (int i = 0; i < 100; ++i)
        eyes.push_back(rig.renderEye(rig.stateAt(14.0 + i / 200.0), std::uint32_t(i)));

    qint64 results = 0, dropped = 0, emitted = 0, published = 0, received = 0;
    double seconds = 0, apiCpuNs = 0;
    std::vector<double> latencies;
    for (auto _ : state) {
        state.PauseTiming();
        zmq::context_t context(1); // the subscribers' threads exist before the API's
        auto gaze = std::make_unique<GazeServices>();
        gaze->library.open();
        if (!useRigCalibration(*gaze, rig)) {
            state.SkipWithError("the calibration could not be put in use");
            break;
        }
        Moments moments;
        std::atomic<qint64> searched{0};
        // Connected before the API: runs first, right after the search.
        QObject::connect(
            &gaze->session, &GazeSession::eyeResultReady, &gaze->session,
            [&](const GazeSession::EyeResult &result) {
                ++searched;
                std::lock_guard<std::mutex> locker(moments.lock);
                moments.at.emplace(result.time.value(), Clock::now());
            },
            Qt::DirectConnection);
        const std::set<int> before = threadIds();
        auto api = std::make_unique<LiveApi>(&gaze->session, nullptr, nullptr);
        LiveApi::Config config;
        config.enabled = subscribers >= 0;
        config.port = 0;
        api->apply(config);
        std::set<int> apiThreads;
        for (int id : threadIds())
            if (!before.count(id))
                apiThreads.insert(id);
        auto readers = std::make_unique<Subscribers>(context, api->subPort(), std::max(0, subscribers), &moments);
        const auto collect = [&] {
            received += readers->received.load();
            latencies.insert(latencies.end(), readers->latenciesMs.begin(), readers->latenciesMs.end());
        };
        QElapsedTimer settle;
        settle.start();
        while (api->subscriberCount() < subscribers && settle.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        auto camera = QSharedPointer<BenchCamera>::create(200.0, eyes);
        gaze->feed.setSource(GazeSources::EYE, camera);
        qint64 cpuBefore = 0;
        for (int id : apiThreads)
            cpuBefore += threadCpuNs(id);
        const qint64 publishedBefore = api->stats().published;
        camera->play();
        state.ResumeTiming();
        QElapsedTimer run;
        run.start();
        while (run.elapsed() < 4000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        state.PauseTiming();
        camera->stop();
        seconds += run.elapsed() / 1000.0;
        qint64 cpuAfter = 0;
        for (int id : apiThreads)
            cpuAfter += threadCpuNs(id);
        apiCpuNs += double(cpuAfter - cpuBefore);
        published += api->stats().published - publishedBefore;
        emitted += camera->emitted();
        results += searched.load();
        dropped += gaze->session.eyeFramesDropped();
        gaze->feed.setSource(GazeSources::EYE, {});
        QThread::msleep(50); // the last messages arrive
        readers->stop();
        collect();
        readers.reset();
        api.reset();
        gaze.reset();
        state.ResumeTiming();
    }
    QDir::setCurrent(oldCwd);
    state.counters["frames_per_s"] = double(results) / seconds;
    state.counters["camera_frames_per_s"] = double(emitted) / seconds;
    state.counters["eye_frames_dropped"] = double(dropped);
    state.counters["messages_published"] = double(published);
    state.counters["messages_received_per_subscriber"] = subscribers > 0 ? double(received) / subscribers : 0.0;
    state.counters["cpu_us_per_message"] = published > 0 ? apiCpuNs / 1000.0 / double(published) : 0.0;
    state.counters["latency_p50_ms"] = percentile(latencies, 0.50);
    state.counters["latency_p99_ms"] = percentile(latencies, 0.99);
}

} // namespace

BENCHMARK(BM_LiveApi)->Arg(-1)->Arg(0)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    registerQueuedTypes();
    return runBenchmarks(argc, argv);
}

