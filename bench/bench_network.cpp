// Network stream speed against a local frame server (in-process, its own
// thread, 127.0.0.1 only): the whole per-frame grab (request, receive,
// decode, filter chain, frame built) against a plain TurboJPEG decode of the
// same stream's JPEG, timed alternately in the same loop (ratio = grab / decode,
// medians), and the frame rate the
// stream's pacing settles at when it plays.
#include "frameserver/frameserver.h"
#include "network/binmessage.h"
#include "network/socket.h"
#include "network/videostream.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>
#include <QThread>

#include <opencv2/core.hpp>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <streambuf>
#include <vector>

namespace {

// The stream writes a line per request on standard output; keep it out of the report.
class Discard : public std::streambuf
{
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char *, std::streamsize n) override { return n; }
};

struct QuietOutput
{
    Discard discard;
    std::streambuf *old = std::cout.rdbuf(&discard);
    ~QuietOutput() { std::cout.rdbuf(old); }
};

std::unique_ptr<FrameServer> startServer(int width, int height)
{
    FrameServer::Options options;
    options.cameras = 1;
    options.colour = FrameServer::COLOUR;
    options.width = width;
    options.height = height;
    for (int attempt = 0; attempt < 30; ++attempt) {
        options.firstPort = quint16(20000 + QRandomGenerator::global()->bounded(40000));
        auto server = std::make_unique<FrameServer>(options);
        if (server->start())
            return server;
    }
    return nullptr;
}

IpAddress addressOf(const FrameServer &server)
{
    IpAddress a = IpAddress::loopback(IpAddress::V4);
    a.setPort(server.port(0));
    return a;
}

bool ready()
{
    static bool networkReady = false;
    return startNetwork(networkReady);
}

// One JPEG as the server sends it.
Protocole::Bytes fetchJpeg(const IpAddress &address)
{
    QSharedPointer<Socket> socket = connectTo(ready(), Socket::STREAM, 0, address);
    Protocole::BinMessage message;
    message.setContent(Protocole::TESK, std::string());
    if (!socket || !socket->sendMsg(message) || !socket->readMsg(message))
        return {};
    return Protocole::Bytes(message.payload(), message.payload() + message.payloadSize());
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Each iteration times one whole grab, then one plain decode of a JPEG of the
// same stream, so both see the same load on a shared machine; the figures are
// medians over the iterations.
void BM_GrabFrame(benchmark::State &state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    auto server = startServer(width, height);
    if (!server) {
        state.SkipWithError("no free port for the frame server");
        return;
    }
    QuietOutput quiet;
    Yx::VideoStream stream(ready(), addressOf(*server));
    const Protocole::Bytes jpeg = fetchJpeg(addressOf(*server));
    if (!stream.requestInfo().isValid() || jpeg.empty()) {
        state.SkipWithError("no stream");
        return;
    }
    tjhandle decompressor = tjInitDecompress();
    cv::Mat plain(height, width, CV_8UC3);
    std::vector<double> grabs, decodes;
    int failed = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        failed += stream.grabFrame() ? 0 : 1;
        const auto t1 = std::chrono::steady_clock::now();
        tjDecompress2(decompressor, jpeg.data(), jpeg.size(), plain.data, width, 0, height, TJPF_BGR, TJFLAG_FASTDCT);
        const auto t2 = std::chrono::steady_clock::now();
        grabs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        decodes.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    tjDestroy(decompressor);
    const double grab = median(grabs), decode = median(decodes);
    state.counters["grab_ms"] = grab;
    state.counters["decode_ms"] = decode;
    state.counters["ratio"] = decode > 0 ? grab / decode : 0;
    state.counters["jpeg_kB"] = jpeg.size() / 1024.0;
    state.counters["failed_grabs"] = failed;
}
BENCHMARK(BM_GrabFrame)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Plays the stream for a few seconds and reads what the pacing settled at.
void BM_PacedRate(benchmark::State &state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    auto server = startServer(width, height);
    if (!server) {
        state.SkipWithError("no free port for the frame server");
        return;
    }
    QuietOutput quiet;
    for (auto _ : state) {
        Yx::VideoStream stream(ready(), addressOf(*server));
        if (!stream.requestInfo().isValid()) {
            state.SkipWithError("no stream");
            return;
        }
        stream.play();
        QThread::msleep(4500);
        state.counters["frames_per_s"] = stream.frameRate();
        state.counters["mean_grab_ms"] = stream.meanGrabTime();
        state.counters["delay_ms"] = stream.delay();
    }
}
BENCHMARK(BM_PacedRate)->Args({640, 480})->Args({1280, 720})->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

