// Protects the socket transport against real servers on 127.0.0.1: whole
// messages however the bytes arrive, and a clean failure (never a hang or a
// huge allocation) for silent, closing or lying servers.
#include "network/binmessage.h"
#include "network/socket.h"
#include "scriptedserver.h"

#include <QElapsedTimer>
#include <QtTest>

using testing::Peer;
using testing::ScriptedServer;

namespace {

// Byte i is i * 7 + 3 cut down to a char, so the values cycle. A dropped, repeated or reordered
// byte then changes the comparison.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char(i * 7 + 3);
    return s;
}

// A port on 127.0.0.1 where nobody listens (bound, then released).
int closedPort()
{
    ScriptedServer probe([](Peer &) {});
    return probe.port();
}

// Each enumerator selects one server behaviour that answer() plays after reading a TESK request.
// read_data stores the choice as an int.
enum Answer { Whole2500, Empty, SplitHeader, Silent, CloseMidPayload, HugeLength, ShortPayload, Trickle };

// The deadline the trickle row gives the whole message (shorter than the
// default so that the test stays short; the rule is the same).
constexpr int trickleDeadlineMs = 2500;

// A request other than TESK gets no answer at all. The script returns, and the connection ends.
void answer(Peer &peer, Answer how)
{
    if (peer.readRequest() != Protocole::TESK)
        return;
    switch (how) {
    case Whole2500:
        peer.sendMessage(Protocole::TESK, pattern(2500));
        break;
    case Empty:
        peer.sendMessage(Protocole::TESK, std::string());
        break;
    case SplitHeader: {
        // Four segments: the length field and the code each in two pieces.
        const std::string block = Peer::header(300, Protocole::TESK) + pattern(300);
        // The cuts at 0, 2, 4 and 6 and at the end give segments of 2, 2, 2 and 302 bytes (8 + 300
        // = 308). The 30 ms pauses space them apart.
        const size_t cuts[] = {0, 2, 4, 6, block.size()};
        for (int i = 0; i < 4; ++i) {
            peer.send(block.data() + cuts[i], cuts[i + 1] - cuts[i]);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        break;
    }
    case Silent:
        peer.silentFor(2500);
        break;
    case CloseMidPayload:
        peer.send(Peer::header(1000, Protocole::TESK) + pattern(500));
        break; // the connection closes when the script ends
    case HugeLength:
        // The header announces 4294967295 bytes, then only 64 follow before silence. The client
        // must refuse on the header alone, without waiting for or allocating that size.
        peer.send(Peer::header(0xFFFFFFFFu, Protocole::TESK) + pattern(64));
        peer.silentFor(2500);
        break;
    case ShortPayload:
        // 5000 bytes are announced and 100 sent, then the connection stays open and silent, unlike
        // CloseMidPayload, which closes it.
        peer.send(Peer::header(5000, Protocole::TESK) + pattern(100));
        peer.silentFor(2500);
        break;
    case Trickle: {
        // One byte every 0.8 s: every receive gets a byte within its time-out.
        const std::string block = Peer::header(20, Protocole::TESK) + pattern(20);
        for (char c : block)
            if (!peer.send(&c, 1) || !peer.silentFor(800))
                break;
        break;
    }
    }
}

} // namespace

class TestSocket : public QObject
{
    Q_OBJECT

private slots:
    void startAndRefusals();
    void requestBytes();
    void read_data();
    void read();
};

// Checks call order: connectTo before startNetwork fails with "Manager not initialized."; after
// it, the same call reaches the connection and logs a refusal.
void TestSocket::startAndRefusals()
{
    bool ready = false;
    IpAddress nobody = testing::loopbackAt(closedPort());
    {
        testing::NetworkLogCapture out;
        QVERIFY(connectTo(ready, Socket::STREAM, 0, nobody).isNull());
        QCOMPARE(out.text(), QString("Manager not initialized.\n"));
    }
    QVERIFY(startNetwork(ready));
    QVERIFY(ready);
    // A second startNetwork also returns true, so repeated start-up is accepted.
    QVERIFY(startNetwork(ready));
    {
        testing::NetworkLogCapture out;
        QVERIFY(connectTo(ready, Socket::STREAM, 0, nobody).isNull());
        QCOMPARE(out.text(), QString("Connection refused. \n"));
    }
    // A probe of a closed port fails within its short wait.
    QElapsedTimer clock;
    clock.start();
    // Third argument 1 makes this a probe: against the closed port it must return a null pointer
    // in under 500 ms.
    QVERIFY(connectTo(ready, Socket::STREAM, 1, nobody).isNull());
    QVERIFY(clock.elapsed() < 500);

    // A Socket built directly but never opened: type 5 is refused and kind stays 0. Afterwards
    // sendMsg and readMsg each fail and log "Socket not connected." in call order.
    Socket socket(nobody);
    {
        testing::NetworkLogCapture out;
        QVERIFY(!socket.openSocket(5, 0));
        QCOMPARE(out.text(), QString("Type not recognized.\n"));
        QCOMPARE(socket.kind(), 0);
        Protocole::BinMessage message;
        QVERIFY(!socket.sendMsg(message));
        QVERIFY(!socket.readMsg(message));
        QCOMPARE(out.text(), QString("Type not recognized.\nSocket not connected.\nSocket not connected.\n"));
    }
    // A null IpAddress cannot be opened either, and kind stays 0.
    Socket nullAddress{IpAddress()};
    QVERIFY(!nullAddress.openSocket(Socket::STREAM, 0));
    QCOMPARE(nullAddress.kind(), 0);
}

// The server answers only if the exact ten bytes of a CLBT "ok" request arrive, so the reply
// proves sendMsg's byte layout. readMsg then reuses the same message object for the INFO answer.
void TestSocket::requestBytes()
{
    ScriptedServer server([&](Peer &peer) {
        std::uint8_t got[10] = {};
        const std::uint8_t want[10] = {0, 0, 0, 2, 'C', 'L', 'B', 'T', 'o', 'k'};
        if (peer.readExactly(got, 10) && std::memcmp(got, want, 10) == 0)
            peer.sendMessage(Protocole::INFO, "#WIDTH:4");
    });
    bool ready = false;
    startNetwork(ready);
    QSharedPointer<Socket> socket = connectTo(ready, Socket::STREAM, 0, server.address());
    QVERIFY(socket);
    Protocole::BinMessage message;
    message.setContent(Protocole::CLBT, std::string("ok"));
    QVERIFY(socket->sendMsg(message));
    QVERIFY(socket->readMsg(message));
    QCOMPARE(message.code(), quint64(Protocole::INFO));
    QCOMPARE(std::string(reinterpret_cast<const char *>(message.payload()), message.payloadSize()),
             std::string("#WIDTH:4"));

    // A probe connects and is released at once.
    QVERIFY(connectTo(ready, Socket::STREAM, 1, server.address()));
}

// output is a prefix the log must start with, and is skipped when empty. failure is a prefix of
// socket->failure(), which must be empty exactly when ok is true.
void TestSocket::read_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("failure"); // the sentence failure() gives

    QTest::newRow("2500 bytes in pieces") << int(Whole2500) << true << 2500 << "" << "";
    QTest::newRow("zero-length payload") << int(Empty) << true << 0 << "" << "";
    QTest::newRow("header in segments") << int(SplitHeader) << true << 300 << "" << "";
    QTest::newRow("silent server") << int(Silent) << false << 0 << "Error size:-1\nError code:110\n"
                                   << "The server sent no answer within 1000 ms.";
    QTest::newRow("closed mid-payload") << int(CloseMidPayload) << false << 0 << ""
                                        << "The server closed the connection in the middle of the answer (500 of "
                                           "1000 bytes came).";
    QTest::newRow("huge length") << int(HugeLength) << false << 0 << "Error size:4294967295\n"
                                 << "The server announced an answer of 4294967295 bytes, more than the 67108864 "
                                    "allowed.";
    QTest::newRow("payload shorter than said")
        << int(ShortPayload) << false << 0 << ""
        << "The server stopped sending in the middle of the answer (100 of 5000 bytes came).";
    // The row fails on the header: 8 bytes at 0.8 s each take about 6.4 s, beyond the 2500 ms
    // deadline.
    QTest::newRow("trickled answer") << int(Trickle) << false << 0 << ""
                                     << "The answer header did not arrive whole within 2500 ms";
}

void TestSocket::read()
{
    QFETCH(int, how);
    QFETCH(bool, ok);
    QFETCH(int, size);
    QFETCH(QString, output);
    QFETCH(QString, failure);

    ScriptedServer server([how](Peer &peer) { answer(peer, Answer(how)); });
    bool ready = false;
    startNetwork(ready);
    QSharedPointer<Socket> socket = connectTo(ready, Socket::STREAM, 0, server.address());
    QVERIFY(socket);
    // Only the trickle row shortens the deadline; every other row keeps the socket's default.
    if (how == Trickle)
        socket->setMessageDeadline(trickleDeadlineMs);

    Protocole::BinMessage message;
    // An empty TESK, the only request answer() replies to.
    message.setContent(Protocole::TESK, std::string());
    QVERIFY(socket->sendMsg(message));
    testing::NetworkLogCapture out;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(socket->readMsg(message), ok);
    // Every failure ends within the receive time-out (about a second), a
    // trickle within the message's deadline (generous margins for a busy machine).
    const int limit = how == Trickle ? trickleDeadlineMs + 3000 : 2000;
    QVERIFY2(clock.elapsed() < limit, qPrintable(QString::number(clock.elapsed())));
    if (!output.isEmpty())
        QVERIFY2(out.text().startsWith(output), qPrintable(out.text()));
    QVERIFY2(QString::fromStdString(socket->failure()).startsWith(failure), socket->failure().c_str());
    QCOMPARE(socket->failure().empty(), ok);
    QCOMPARE(int(message.payloadSize()), size);
    // A failed read still leaves the message complete with code 0 and no payload, never a partial
    // answer.
    QCOMPARE(message.isComplete(), true);
    if (ok) {
        QCOMPARE(message.code(), quint64(Protocole::TESK));
        QCOMPARE(std::string(reinterpret_cast<const char *>(message.payload()), message.payloadSize()),
                 pattern(size_t(size)));
    } else {
        QCOMPARE(message.code(), quint64(0));
    }
}

QTEST_APPLESS_MAIN(TestSocket)
#include "tst_socket.moc"
