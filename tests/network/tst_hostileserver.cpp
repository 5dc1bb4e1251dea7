// Protects the network stream against frame servers that lie, stall, flood,
// trickle, reset or answer out of turn: for every such server the stream
// keeps its memory bounded, each call returns within its deadline, a failed
// exchange says what happened in one sentence, and a connection that fell
// out of step is closed and made anew by the next request.
#include "gaze/queuedtypes.h"
#include "network/binmessage.h"
#include "network/socket.h"
#include "network/videostream.h"
#include "scriptedserver.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>

using testing::Peer;
using testing::ScriptedServer;

namespace {

// How the server behaves on its first connection; later connections (made
// after the stream dropped one) are served well.
enum Behaviour {
    InfoFlood,          // INFO answered by 64 MiB of "#:"
    InfoHugePicture,    // INFO announcing 16384 x 16384
    InfoOverflow,       // INFO with numbers past 32 bits
    InfoTrickle,        // INFO answered one byte every 0.8 s
    InfoSilent,         // INFO never answered
    InfoGarbage,        // INFO answered by bytes of no message
    LengthTooLong,      // a frame header promising more than is sent
    LengthTooShort,     // a frame header promising less than is sent
    SplitHeader,        // a frame header sent a byte at a time
    StallMidFrame,      // half a frame, a stall past the time-out, then the rest
    GarbageFrame,       // bytes of no message instead of a frame
    TruncatedJpeg,      // a whole message holding half a JPEG
    ResetMidFrame,      // half a frame, then a reset
    FasterThanAsked,    // three frames for one request
    FrameTrickle,       // a frame one byte every 0.8 s
    ClosesInstead,      // the connection closed instead of an answer
    NeverReads,         // reads nothing after INFO (a big calibration cannot go out whole)
};

const char *const goodInfo = "#WIDTH:64#HEIGHT:48#CHANNEL:3#FPS:30#NAME:hostile";

std::string jpegOf(int width, int height)
{
    std::vector<uchar> bytes;
    cv::imencode(".jpg", cv::Mat(height, width, CV_8UC3, cv::Scalar(40, 90, 200)), bytes);
    return std::string(bytes.begin(), bytes.end());
}

std::string tesk(const std::string &payload)
{
    return Peer::header(std::uint32_t(payload.size()), Protocole::TESK) + payload;
}

// The hostile INFO answer; false when the script should end the connection.
bool answerInfo(Behaviour how, Peer &peer)
{
    switch (how) {
    case InfoFlood:
        return peer.send(Peer::header(std::uint32_t(Socket::maxPayload), Protocole::INFO))
            && peer.sendRepeated("#:", Socket::maxPayload / 2);
    case InfoHugePicture: return peer.sendMessage(Protocole::INFO, "#WIDTH:16384#HEIGHT:16384#CHANNEL:1");
    case InfoOverflow:
        return peer.sendMessage(Protocole::INFO, "#WIDTH:2147483647#HEIGHT:2147483647#CHANNEL:2147483647#HUE:."
                                                     + std::string(19, '0'));
    case InfoTrickle: {
        const std::string info = goodInfo;
        return peer.trickle(Peer::header(std::uint32_t(info.size()), Protocole::INFO) + info, 800);
    }
    case InfoSilent: return !peer.clientClosed(3000);
    case InfoGarbage: return peer.send(std::string("\xff\xd8\xff\xe0 no message at all", 22)) && !peer.clientClosed(3000);
    default: return peer.sendMessage(Protocole::INFO, goodInfo);
    }
}

// The hostile answer to the first TESK; false when the script should end the connection.
bool answerFrame(Behaviour how, Peer &peer, const std::string &good)
{
    const std::string whole = tesk(good);
    const size_t half = 8 + good.size() / 2;
    switch (how) {
    case LengthTooLong: return peer.send(Peer::header(5000, Protocole::TESK) + good.substr(0, 100));
    case LengthTooShort: return peer.send(Peer::header(10, Protocole::TESK) + good);
    case SplitHeader:
        for (size_t i = 0; i < 8; ++i) {
            if (!peer.send(whole.data() + i, 1) || peer.clientClosed(50))
                return false;
        }
        return peer.send(whole.substr(8));
    case StallMidFrame:
        // The rest comes after the client gave up: read as an answer it would put the connection out of step.
        return peer.send(whole.substr(0, half)) && !peer.clientClosed(1600) && peer.send(whole.substr(half));
    case GarbageFrame: return peer.send(std::string(3000, 'Z'));
    case TruncatedJpeg: // cut a little after the start of the scan: the header still reads
        return peer.send(tesk(good.substr(0, good.find("\xff\xda") + 40)));
    case ResetMidFrame:
        peer.send(whole.substr(0, half));
        peer.resetWhenDone();
        return false;
    case FasterThanAsked: return peer.send(whole + whole + whole);
    case FrameTrickle: return peer.trickle(whole, 800);
    case ClosesInstead: return false;
    default: return peer.send(whole);
    }
}

bool networkReady()
{
    static bool ready = false;
    return startNetwork(ready);
}

} // namespace

class TestHostileServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerQueuedTypes(); }
    void hostileServer_data();
    void hostileServer();
};

void TestHostileServer::hostileServer_data()
{
    QTest::addColumn<int>("behaviour");
    // After INFO: '+' a grab that must give a frame, '-' one that must fail,
    // 'C' a calibration of 16 MiB that must fail to go out. Empty: INFO must fail.
    QTest::addColumn<QString>("calls");
    QTest::addColumn<QString>("sentence"); // a pattern one of the failure sentences matches
    QTest::addColumn<int>("connections");  // the stream's connections at the end
    QTest::addColumn<int>("limitMs");      // each call returns within this (generous margins)

    const int quick = Socket::idleTimeoutMs + 4000;
    const int whole = Socket::messageDeadlineMs + 4000;
    QTest::newRow("INFO of 64 MiB of #:") << int(InfoFlood) << "" << "gives no width, height or channel count" << 1
                                          << whole;
    QTest::newRow("INFO announcing 16384 x 16384")
        << int(InfoHugePicture) << "" << "16384 x 16384 x 1: not a size a stream accepts" << 1 << quick;
    QTest::newRow("INFO with numbers past 32 bits")
        << int(InfoOverflow) << "" << "2147483647 x 2147483647 x 2147483647: not a size" << 1 << quick;
    QTest::newRow("INFO one byte every 0.8 s")
        << int(InfoTrickle) << "" << "answer header did not arrive whole within 5000 ms" << 1
        << whole;
    QTest::newRow("INFO never answered") << int(InfoSilent) << "" << "sent no answer within 1000 ms" << 1 << quick;
    QTest::newRow("INFO of garbage") << int(InfoGarbage) << "" << "announced an answer of 4292411360 bytes" << 1
                                     << quick;
    QTest::newRow("length longer than sent")
        << int(LengthTooLong) << "-+" << "stopped sending in the middle of the answer \\(100 of 5000 bytes" << 2
        << quick;
    QTest::newRow("length shorter than sent")
        << int(LengthTooShort) << "--+" << "sent bytes that were not asked for\\. The connection is closed" << 2
        << quick;
    QTest::newRow("header a byte at a time") << int(SplitHeader) << "++" << "" << 1 << quick;
    QTest::newRow("stall mid-frame, then the rest")
        << int(StallMidFrame) << "-++" << "stopped sending in the middle of the answer.*The connection is closed" << 2
        << quick;
    QTest::newRow("garbage instead of a frame")
        << int(GarbageFrame) << "-+" << "announced an answer of 1515870810 bytes" << 2 << quick;
    QTest::newRow("truncated JPEG") << int(TruncatedJpeg) << "-+" << "picture could not be decoded" << 1 << quick;
    QTest::newRow("reset mid-frame") << int(ResetMidFrame) << "-+"
                                     << "(connection failed during the answer( header)?: Connection reset|closed the connection)"
                                     << 2 << quick;
    QTest::newRow("answers faster than asked")
        << int(FasterThanAsked) << "+-+" << "sent bytes that were not asked for" << 2 << quick;
    QTest::newRow("frame one byte every 0.8 s")
        << int(FrameTrickle) << "-+" << "answer header did not arrive whole within 5000 ms" << 2 << whole;
    QTest::newRow("closes instead of answering")
        << int(ClosesInstead) << "-+" << "closed the connection instead of answering" << 2 << quick;
    QTest::newRow("never reads a calibration")
        << int(NeverReads) << "C" << "server took no byte of the request for 1000 ms" << 1 << quick;
}

void TestHostileServer::hostileServer()
{
    QFETCH(int, behaviour);
    QFETCH(QString, calls);
    QFETCH(QString, sentence);
    QFETCH(int, connections);
    QFETCH(int, limitMs);
    const Behaviour how = Behaviour(behaviour);
    const std::string good = jpegOf(64, 48);

    std::atomic<int> accepted{0};
    ScriptedServer server([&](Peer &peer) {
        const bool first = ++accepted == 1;
        bool hostileFrameSent = false;
        for (;;) {
            if (first && how == NeverReads && hostileFrameSent) {
                peer.clientClosed(8000); // what comes is never read
                return;
            }
            const std::uint32_t code = peer.readRequest(nullptr, 8000);
            if (code == Protocole::INFO) {
                if (!(first ? answerInfo(how, peer) : peer.sendMessage(Protocole::INFO, goodInfo)))
                    return;
                hostileFrameSent = how == NeverReads;
            } else if (code == Protocole::TESK) {
                const bool hostile = first && !hostileFrameSent;
                hostileFrameSent = true;
                if (!(hostile ? answerFrame(how, peer, good) : peer.send(tesk(good))))
                    return;
            } else {
                return;
            }
        }
    });

    const bool measured = testing::resetPeak();
    const qint64 before = testing::peakResident();
    QStringList failures;
    {
        Yx::VideoStream stream(networkReady(), server.address());
        QVERIFY(stream.isValid());
        QElapsedTimer clock;
        clock.start();
        const bool described = stream.requestInfo().isValid();
        QVERIFY2(clock.elapsed() < limitMs, qPrintable(QString("INFO took %1 ms").arg(clock.elapsed())));
        QCOMPARE(described, !calls.isEmpty());
        if (!described)
            failures << stream.lastFailure();

        for (int i = 0; i < calls.size(); ++i) {
            clock.restart();
            bool ok;
            if (calls[i] == QLatin1Char('C')) {
                Protocole::BinMessage calibration;
                calibration.setContent(Protocole::CLBT, std::string(16 << 20, 'c'));
                testing::NetworkLogCapture quiet;
                ok = stream.sendMessage(calibration);
                QVERIFY(!ok);
                failures << stream.lastFailure();
            } else {
                testing::NetworkLogCapture quiet;
                ok = stream.grabFrame();
                QCOMPARE(ok ? '+' : '-', calls[i].toLatin1());
                if (!ok)
                    failures << stream.lastFailure();
                else
                    QVERIFY(stream.lastFailure().isEmpty());
            }
            QVERIFY2(clock.elapsed() < limitMs,
                     qPrintable(QString("call %1 took %2 ms").arg(i).arg(clock.elapsed())));
        }
        QCOMPARE(stream.connectionCount(), connections);
    }

    // Every failure is one sentence (or two when the connection was closed), and one of them says what happened.
    for (const QString &failure : failures)
        QVERIFY2(failure.endsWith(QLatin1Char('.')) && failure.at(0).isUpper(), qPrintable(failure));
    if (!sentence.isEmpty())
        QVERIFY2(failures.join(QLatin1Char('\n')).contains(QRegularExpression(sentence)),
                 qPrintable(failures.join(QLatin1Char('\n'))));

    // The client never held much more than one message of the largest size allowed.
    if (measured && before > 0) {
        const qint64 grown = testing::peakResident() - before;
        QVERIFY2(grown < qint64(200) << 20, qPrintable(QString("peak grew by %1 MiB").arg(grown >> 20)));
    } else {
        qWarning("Peak memory cannot be measured here; only the other checks ran.");
    }
}

QTEST_MAIN(TestHostileServer)
#include "tst_hostileserver.moc"
