// Protects stream discovery on loopback: a server found on one port brings
// its next port along, a second search registers nothing twice, unusable
// answers are dropped, and bad or exhausted address ranges end at once.
#include "app/queuedtypes.h"
#include "network/binmessage.h"
#include "network/streamregistry.h"
#include "network/videostream.h"
#include "scriptedserver.h"

#include <QtTest>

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

QTEST_MAIN(TestStreamRegistry)
#include "tst_streamregistry.moc"
