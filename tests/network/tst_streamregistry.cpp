// Protects stream discovery on loopback: a server found on one port brings
// its next port along, a second search registers nothing twice, unusable
// answers are dropped, bad or exhausted address ranges end at once, and the
// search behind "Connect" runs off the window's thread.
#include "gaze/queuedtypes.h"
#include "media/managerfilter.h"
#include "network/binmessage.h"
#include "network/streamregistry.h"
#include "network/streamsearch.h"
#include "network/videostream.h"
#include "scriptedserver.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>

using testing::Peer;
using testing::ScriptedServer;

class TestStreamRegistry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerQueuedTypes(); }
    void startUp();
    void twoPortsTwoStreams();
    void addressWithoutPort();
    void unusableAnswers();
    void scanBounds();
    void searchOffTheWindowThread();
};

void TestStreamRegistry::startUp()
{
    Yx::StreamRegistry registry;
    QVERIFY(!registry.networkReady());
    QCOMPARE(registry.localAddress().toString(), QString("127.0.0.1:0"));
    QVERIFY(registry.startNetwork());
    registry.startUp(); // reads the routing table only; probes nothing
    QVERIFY(registry.gateway().isValid());
    QCOMPARE(registry.gateway().port(), 0);
}

void TestStreamRegistry::twoPortsTwoStreams()
{
    auto server = testing::startFrameServer(FrameServer::Options());
    QVERIFY(server);
    Yx::StreamRegistry registry;
    registry.startNetwork();

    const IpAddress first = testing::loopbackAt(server->port(0));
    registry.connectAddress(first);
    auto streams = registry.streams();
    QCOMPARE(streams.size(), 2);
    QCOMPARE(streams.at(0)->address().toString(), first.toString());
    QCOMPARE(streams.at(1)->address().toString(), testing::loopbackAt(server->port(1)).toString());
    QCOMPARE(streams.at(0)->info().channels, 1); // the eye camera is grey
    QCOMPARE(streams.at(1)->info().channels, 3);
    // The first port was probed, then connected; the second only connected.
    QTRY_COMPARE(server->connectionCount(0), 2);
    QCOMPARE(server->connectionCount(1), 1);

    // Again: the registered address is excluded, the next host has nobody.
    registry.connectAddress(first);
    QCOMPARE(registry.streams().size(), 2);
    QTest::qWait(50);
    QCOMPARE(server->connectionCount(0), 2);
    QCOMPARE(server->connectionCount(1), 1);

    // A quitted stream is dropped by the clean-up; the other stays.
    Protocole::BinMessage quit;
    quit.setContent(Protocole::QUIT, std::string());
    streams.at(1)->sendMessage(quit);
    const auto gone = registry.removeQuitted();
    QCOMPARE(gone.size(), 1);
    QCOMPARE(gone.at(0), streams.at(1));
    QCOMPARE(registry.streams().size(), 1);
    QVERIFY(registry.removeStream(streams.at(0)));
    QVERIFY(registry.streams().isEmpty());
}

void TestStreamRegistry::addressWithoutPort()
{
    auto server = testing::startFrameServer(FrameServer::Options());
    QVERIFY(server);
    Yx::StreamRegistry registry;
    registry.startNetwork();

    IpAddress typed;
    QVERIFY(!typed.parse("127.0.0.1"));
    registry.connectAddress(typed);
    registry.connectAddress(IpAddress()); // null
    QVERIFY(registry.streams().isEmpty());
    QTest::qWait(50);
    QCOMPARE(server->connectionCount(0), 0);
}

void TestStreamRegistry::unusableAnswers()
{
    // Answers the connect, but INFO says width 0: deleted at once, "not ok".
    std::atomic<int> quits{0};
    ScriptedServer server([&](Peer &peer) {
        std::uint32_t code;
        while ((code = peer.readRequest(nullptr, 1500)) != 0) {
            if (code == Protocole::INFO)
                peer.sendMessage(Protocole::INFO, "#WIDTH:0#HEIGHT:480#CHANNEL:3");
            if (code == Protocole::QUIT)
                ++quits;
        }
    });
    Yx::StreamRegistry registry;
    registry.startNetwork();
    registry.searchStreams(server.address(), server.address(), 2, false);
    QVERIFY(registry.streams().isEmpty());
    QTRY_COMPARE(quits.load(), 1);
    QCOMPARE(server.connections(), 2); // the probe and the stream
}

void TestStreamRegistry::scanBounds()
{
    Yx::StreamRegistry registry;
    registry.startNetwork();
    const IpAddress from = testing::loopbackAt(1), to = from + 5;
    QVERIFY(registry.scanAddresses(to, from, 0, {}).isEmpty()); // from after to

    // A range ending at the highest address ends, though the increment wraps;
    // both candidates are excluded, so nothing is probed.
    IpAddress top, below;
    top.parse("255.255.255.255:1");
    below.parse("255.255.255.254:1");
    QVERIFY(registry.scanAddresses(below, top, 0, {below, top}).isEmpty());

    // Loopback ports where nobody listens are not found.
    ScriptedServer *probe = new ScriptedServer([](Peer &) {});
    const IpAddress closed = probe->address();
    delete probe;
    QVERIFY(registry.scanAddresses(closed, closed, 0, {}).isEmpty());
}

void TestStreamRegistry::searchOffTheWindowThread()
{
    // The INFO answer trickles in over more than a second (well within its
    // deadline): a search on the window's thread would hold it that long.
    const std::string info = "#WIDTH:64#HEIGHT:48#CHANNEL:1#FPS:30#NAME:slow";
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", cv::Mat(48, 64, CV_8UC1, cv::Scalar(90)), jpeg);
    ScriptedServer server([&](Peer &peer) {
        for (;;) {
            const std::uint32_t code = peer.readRequest(nullptr, 3000);
            if (code == Protocole::INFO)
                peer.trickle(Peer::header(std::uint32_t(info.size()), Protocole::INFO) + info, 20);
            else if (code == Protocole::TESK)
                peer.sendMessage(Protocole::TESK, std::string(jpeg.begin(), jpeg.end()));
            else
                return;
        }
    });
    Yx::StreamRegistry registry;
    registry.startNetwork();
    Yx::StreamSearch search;
    QSignalSpy finished(&search, &Yx::StreamSearch::finished);
    QVERIFY(!search.connectAddress(registry, IpAddress())); // a null address is not searched

    int ticks = 0;
    QTimer clock;
    connect(&clock, &QTimer::timeout, this, [&] { ++ticks; });
    clock.start(10);
    QVERIFY(search.connectAddress(registry, server.address()));
    QVERIFY(search.isRunning());
    QVERIFY(!search.connectAddress(registry, server.address())); // one search at a time
    const int ticksAtStart = ticks;
    QVERIFY(finished.wait(15000));
    QVERIFY(ticks > ticksAtStart); // the window's thread went on while the search ran
    QVERIFY(!search.isRunning());

    const auto streams = finished.at(0).at(0).value<QVector<QSharedPointer<Yx::VideoStream>>>();
    QCOMPARE(streams.size(), 1);
    const QSharedPointer<Yx::VideoStream> stream = streams.at(0);
    QCOMPARE(stream->info().name, QString("slow"));
    // Made on the search's thread, handed over to this one with its filter chain.
    QCOMPARE(stream->thread(), QThread::currentThread());
    QCOMPARE(stream->filterManager()->thread(), QThread::currentThread());
    registry.registerStream(stream);
    QCOMPARE(registry.streams().size(), 1);

    QSignalSpy frames(stream.data(), &Yx::VideoStream::onFrame);
    stream->play();
    QVERIFY(frames.wait(5000));

    // The registered stream is skipped by the next search.
    QVERIFY(search.connectAddress(registry, server.address()));
    QVERIFY(finished.wait(15000));
    QVERIFY(finished.at(1).at(0).value<QVector<QSharedPointer<Yx::VideoStream>>>().isEmpty());
}

QTEST_MAIN(TestStreamRegistry)
#include "tst_streamregistry.moc"
