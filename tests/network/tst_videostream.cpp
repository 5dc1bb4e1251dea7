// Protects the network video stream: frames from a real frame server (grey
// and colour) on the worker thread, failed passes (never a crash or a bad
// frame) for hostile answers, the INFO checks, the QUIT rules and the
// exchange lock shared with messages from the window's thread.
#include "gaze/queuedtypes.h"
#include "media/managerfilter.h"
#include "frameserver/servercamera.h"
#include "network/binmessage.h"
#include "network/informationmemorystream.h"
#include "network/socket.h"
#include "network/videostream.h"
#include "scriptedserver.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

using testing::Peer;
using testing::ScriptedServer;

namespace {

// Collects frames delivered over a queued connection, so take() runs from the test thread's event
// loop and frames is only touched there.
class Receiver : public QObject
{
    Q_OBJECT
public:
    QVector<Yx::Frame> frames;
public slots:
    void take(Yx::Frame frame) { frames.append(frame); }
};

// Encodes a flat JPEG. For one channel only the first Scalar value, 40, is used; for three, each
// pixel is (40, 90, 200) in OpenCV's channel order.
std::string jpegOf(int width, int height, int channels)
{
    cv::Mat picture(height, width, channels == 1 ? CV_8UC1 : CV_8UC3, cv::Scalar(40, 90, 200));
    std::vector<uchar> bytes;
    cv::imencode(".jpg", picture, bytes);
    return std::string(bytes.begin(), bytes.end());
}

// The INFO answer the scripted servers send: 64x48 with three channels, matching jpegOf(64, 48,
// 3).
const char *const info64 = "#WIDTH:64#HEIGHT:48#CHANNEL:3#FPS:30#NAME:scripted";

// Every call passes the same static flag to startNetwork, which returns true again once started.
// The result is what each VideoStream below is constructed with.
bool networkReady()
{
    static bool ready = false;
    return startNetwork(ready);
}

} // namespace

class TestVideoStream : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerQueuedTypes(); }
    void framesFromServer_data();
    void framesFromServer();
    void framesKeepTheirPictures_data();
    void framesKeepTheirPictures();
    void hostileFrames_data();
    void hostileFrames();
    void infoChecks_data();
    void infoChecks();
    void quitThroughSendMessage();
    void deleteNeverPlayed();
    void invalidStream();
    void descriptionWithoutStream();
    void messagesWaitForExchange();
    void tricklingServerDoesNotHoldClose();
};

void TestVideoStream::framesFromServer_data()
{
    QTest::addColumn<bool>("colour");
    QTest::newRow("grey") << false;
    QTest::newRow("colour") << true;
}

void TestVideoStream::framesFromServer()
{
    QFETCH(bool, colour);
    FrameServer::Options options;
    options.cameras = 1;
    options.colour = colour ? FrameServer::COLOUR : FrameServer::GREY;
    options.width = 320;
    options.height = 240;
    auto server = testing::startFrameServer(options);
    QVERIFY(server);

    // Constructing the stream connects right away. isValid reports whether that connection exists.
    auto stream = QSharedPointer<Yx::VideoStream>::create(networkReady(), testing::loopbackAt(server->port(0)));
    QVERIFY(stream->isValid());
    // requestInfo asks the server for INFO and returns the parsed description, which the reference
    // keeps reading.
    const StreamInfo &info = stream->requestInfo();
    QCOMPARE(info.width, 320);
    QCOMPARE(info.height, 240);
    QCOMPARE(info.channels, colour ? 3 : 1);
    QCOMPARE(info.fps, 30);
    QCOMPARE(info.exposure, -6.5);
    QCOMPARE(info.name, QString("Camera 0"));

    // A fixed last-use time makes the whole description text predictable, down to the formatted
    // date at its end.
    InformationMemoryStream description(stream, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
    QCOMPARE(description.kind, 12);
    QCOMPARE(description.identifier, stream->address().toString());
    QCOMPARE(description.description(),
             "Type : Streaming device <br>IP : " + stream->address().toString()
                 + " <br>Format : 320x240 [30fps] <br>Server access : <a href=\"http://127.0.0.1:3080\"> here</a> "
                   "<br><br>Last time used : "
                 + QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)).toString(Qt::TextDate));

    Receiver receiver;
    // A queued connection: the frame is copied into an event for this thread, and Receiver::take
    // runs here rather than on the thread that emitted it.
    connect(stream.data(), &Yx::VideoStream::onFrame, &receiver, &Receiver::take, Qt::QueuedConnection);
    // Taken before play, so every frame's timestamp must fall between this value and the moment it
    // is checked.
    const qint64 before = Yx::time_stamp::now().value();
    // play returns 0 and leaves state 3; pause below returns 0 and leaves state 2.
    QCOMPARE(stream->play(), 0);
    QCOMPARE(stream->state(), 3);
    QTRY_VERIFY_WITH_TIMEOUT(receiver.frames.size() >= 3, 5000);

    const Yx::Frame frame = receiver.frames.last();
    QCOMPARE(frame.image.cols, 320);
    QCOMPARE(frame.image.rows, 240);
    QCOMPARE(frame.image.channels(), colour ? 3 : 1);
    QVERIFY(frame.framedatas.empty());
    QVERIFY(frame.timestamp.value() >= before && frame.timestamp.value() <= Yx::time_stamp::now().value());
    // Different data pointers show each frame owns its pixel buffer instead of sharing one that
    // later pictures overwrite.
    QVERIFY(receiver.frames.first().image.data != frame.image.data); // a picture of its own per frame
    // The pattern's top bars: white first, red sixth.
    const cv::Mat reference = ServerCamera::patternPicture(0, 60, 320, 240, colour);
    // With bars 40 pixels wide, (20, 10) is the middle of the first bar and (220, 10) the middle
    // of the sixth.
    const cv::Point white(20, 10), red(5 * 40 + 20, 10);
    if (colour) {
        const cv::Vec3b w = frame.image.at<cv::Vec3b>(white), r = frame.image.at<cv::Vec3b>(red);
        QVERIFY(w[0] > 230 && w[1] > 230 && w[2] > 230);
        // OpenCV stores pixels as BGR, so red needs r[2] high and both r[0] and r[1] low.
        QVERIFY2(r[2] > 200 && r[0] < 60 && r[1] < 60, qPrintable(QString("%1 %2 %3").arg(r[0]).arg(r[1]).arg(r[2])));
    } else {
        QVERIFY(std::abs(frame.image.at<uchar>(white) - reference.at<uchar>(white)) < 12);
        QVERIFY(std::abs(frame.image.at<uchar>(red) - reference.at<uchar>(red)) < 12);
    }

    if (colour) {
        // Paused, the worker idles: the measured rate falls to 0 and the pacing relaxes.
        QTRY_VERIFY_WITH_TIMEOUT(stream->frameRate() > 0, 3000);
        QCOMPARE(stream->pause(), 0);
        QCOMPARE(stream->state(), 2);
        const int delay = stream->delay();
        QTRY_COMPARE_WITH_TIMEOUT(stream->frameRate(), 0.0, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(stream->delay() < delay, 3000);
        // After the rate reached 0, 100 ms pass with no new frame; play then resumes delivery.
        const int count = receiver.frames.size();
        QTest::qWait(100);
        QCOMPARE(receiver.frames.size(), count);
        QCOMPARE(stream->play(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(receiver.frames.size() > count, 3000);
    }
}

void TestVideoStream::framesKeepTheirPictures_data()
{
    QTest::addColumn<bool>("filtered");
    QTest::newRow("no filter") << false;
    QTest::newRow("mirrored") << true;
}

void TestVideoStream::framesKeepTheirPictures()
{
    QFETCH(bool, filtered);
    // Every answer is a flat picture of its own grey level: 20, 30, 40, ...
    ScriptedServer server([](Peer &peer) {
        if (peer.readRequest() != Protocole::INFO)
            return;
        peer.sendMessage(Protocole::INFO, "#WIDTH:64#HEIGHT:48#CHANNEL:1");
        // The level starts at 20 and rises by 10 for each TESK, wrapping through % 250.
        for (int level = 20; peer.readRequest() == Protocole::TESK; level = (level + 10) % 250) {
            std::vector<uchar> jpeg;
            cv::imencode(".jpg", cv::Mat(48, 64, CV_8UC1, cv::Scalar(level)), jpeg);
            peer.sendMessage(Protocole::TESK, std::string(jpeg.begin(), jpeg.end()));
        }
    });
    Yx::VideoStream stream(networkReady(), server.address());
    QVERIFY(stream.requestInfo().isValid());
    if (filtered)
        stream.filterManager()->setFilter(Yx::ManagerFilter::MIRROR_X, 0, true);
    QVector<Yx::Frame> held;
    connect(&stream, &Yx::VideoStream::onFrame, this, [&](Yx::Frame frame) { held.append(frame); });

    // Held frames are never written again, however many pictures follow and
    // whichever frames are let go in between.
    for (int i = 0; i < 12; ++i) {
        QVERIFY(stream.grabFrame());
        if (i == 3)
            held.remove(1, 2); // two frames let go
    }
    QCOMPARE(held.size(), 10);
    QVector<int> levels;
    for (const Yx::Frame &frame : held)
        levels << frame.image.at<uchar>(10, 10);
    QCOMPARE(levels, (QVector<int>{20, 50, 60, 70, 80, 90, 100, 110, 120, 130}));
}

// answer is written raw, header included, for the first TESK. printsFailure says whether the log
// contains "fail readMsg". recovers says whether the next grab must succeed.
void TestVideoStream::hostileFrames_data()
{
    QTest::addColumn<QByteArray>("answer"); // the whole TESK answer, header included
    QTest::addColumn<bool>("printsFailure");
    QTest::addColumn<bool>("recovers"); // the connection stays in step

    auto message = [](const std::string &payload) {
        const std::string block = Peer::header(std::uint32_t(payload.size()), Protocole::TESK) + payload;
        return QByteArray(block.data(), int(block.size()));
    };
    const std::string good = jpegOf(64, 48, 3);
    QTest::newRow("JPEG of another size") << message(jpegOf(32, 24, 3)) << true << true;
    QTest::newRow("not a JPEG") << message(std::string(3000, '\x5a')) << true << true;
    QTest::newRow("truncated JPEG") << message(good.substr(0, good.size() / 2)) << true << true;
    // An empty payload fails the grab without "fail readMsg" in the log.
    QTest::newRow("empty payload") << message(std::string()) << false << true;
    // 0x7FFFFFF0 bytes are announced but only two arrive. After this row no later grab is checked,
    // as recovers is false.
    QTest::newRow("huge length") << QByteArray::fromStdString(Peer::header(0x7FFFFFF0u, Protocole::TESK) + "xx")
                                 << true << false;
}

void TestVideoStream::hostileFrames()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, printsFailure);
    QFETCH(bool, recovers);

    // First TESK gets the hostile answer, every later one a good frame.
    const std::string good = jpegOf(64, 48, 3);
    ScriptedServer server([&](Peer &peer) {
        if (peer.readRequest() != Protocole::INFO)
            return;
        peer.sendMessage(Protocole::INFO, info64);
        bool first = true;
        while (peer.readRequest() == Protocole::TESK) {
            if (first)
                peer.send(answer.constData(), size_t(answer.size()));
            else
                peer.sendMessage(Protocole::TESK, good);
            first = false;
        }
    });
    Yx::VideoStream stream(networkReady(), server.address());
    QVERIFY(stream.requestInfo().isValid());
    QSignalSpy frames(&stream, &Yx::VideoStream::onFrame);

    {
        testing::NetworkLogCapture out;
        QVERIFY(!stream.grabFrame());
        QCOMPARE(out.text().contains("fail readMsg"), printsFailure);
    }
    // A failed grab emits no frame.
    QCOMPARE(frames.count(), 0);
    if (recovers) {
        // The second TESK gets the good JPEG and emits exactly one 64x48 CV_8UC3 frame.
        QVERIFY(stream.grabFrame());
        QCOMPARE(frames.count(), 1);
        const auto frame = frames.at(0).at(0).value<Yx::Frame>();
        QCOMPARE(frame.image.cols, 64);
        QCOMPARE(frame.image.rows, 48);
        QCOMPARE(frame.image.type(), CV_8UC3);
    }
}

// type is the OpenCV type the first frame must have when the description is valid; invalid rows
// give 0.
void TestVideoStream::infoChecks_data()
{
    QTest::addColumn<QString>("info");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("type");

    QTest::newRow("colour") << "#WIDTH:64#HEIGHT:48#CHANNEL:3" << true << CV_8UC3;
    QTest::newRow("grey") << "#WIDTH:64#HEIGHT:48#CHANNEL:1" << true << CV_8UC1;
    // A CHANNEL of 4 is accepted and decoded as CV_8UC3, just like 3.
    QTest::newRow("any other channel count is colour") << "#WIDTH:64#HEIGHT:48#CHANNEL:4" << true << CV_8UC3;
    QTest::newRow("width 0") << "#WIDTH:0#HEIGHT:48#CHANNEL:3" << false << 0;
    QTest::newRow("no CHANNEL") << "#WIDTH:64#HEIGHT:48" << false << 0;
    QTest::newRow("absurd size") << "#WIDTH:100000#HEIGHT:100000#CHANNEL:3" << false << 0;
    // Both sizes are refused: 16384 * 16384 * 1 = 268435456 and 8192 * 8192 * 3 = 201326592 values
    // per picture.
    QTest::newRow("16384 x 16384 grey") << "#WIDTH:16384#HEIGHT:16384#CHANNEL:1" << false << 0;
    QTest::newRow("8192 x 8192 colour") << "#WIDTH:8192#HEIGHT:8192#CHANNEL:3" << false << 0;
    QTest::newRow("sides past 32 bits") << "#WIDTH:2147483647#HEIGHT:2147483647#CHANNEL:2147483647" << false << 0;
    QTest::newRow("negative size") << "#WIDTH:-64#HEIGHT:48#CHANNEL:3" << false << 0;
    // An empty row makes the server stay silent for 1500 ms. requestInfo must give up within 2000
    // ms and return an invalid description.
    QTest::newRow("no answer") << "" << false << 0;
}

void TestVideoStream::infoChecks()
{
    QFETCH(QString, info);
    QFETCH(bool, valid);
    QFETCH(int, type);

    const std::string text = info.toStdString();
    const std::string jpeg = jpegOf(64, 48, type == CV_8UC1 ? 1 : 3);
    ScriptedServer server([&](Peer &peer) {
        // The comma expression runs silentFor and then returns void, so the lambda keeps its void
        // return type.
        if (peer.readRequest() != Protocole::INFO || text.empty())
            return peer.silentFor(1500), void();
        peer.sendMessage(Protocole::INFO, text);
        while (peer.readRequest() == Protocole::TESK)
            peer.sendMessage(Protocole::TESK, jpeg);
    });
    Yx::VideoStream stream(networkReady(), server.address());
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(stream.requestInfo().isValid(), valid);
    QVERIFY(clock.elapsed() < 2000);
    QSignalSpy frames(&stream, &Yx::VideoStream::onFrame);
    // grabFrame succeeds exactly when INFO was valid, so an invalid description also blocks
    // frames.
    QCOMPARE(stream.grabFrame(), valid);
    if (valid)
        QCOMPARE(frames.at(0).at(0).value<Yx::Frame>().image.type(), type);
}

void TestVideoStream::quitThroughSendMessage()
{
    std::atomic<int> quits{0}, calibrations{0};
    ScriptedServer server([&](Peer &peer) {
        for (;;) {
            std::string payload;
            const std::uint32_t code = peer.readRequest(&payload, 3000);
            if (code == 0)
                return;
            if (code == Protocole::QUIT)
                ++quits;
            if (code == Protocole::CLBT && payload == "calibration")
                ++calibrations;
        }
    });
    {
        Yx::VideoStream stream(networkReady(), server.address());
        QSignalSpy quitted(&stream, &Yx::VideoStream::hasQuitted);
        Protocole::BinMessage message;
        message.setContent(Protocole::CLBT, std::string("calibration"));
        // A CLBT message goes through without marking the stream quitted.
        QVERIFY(stream.sendMessage(message));
        QCOMPARE(quitted.count(), 0);
        message.setContent(Protocole::QUIT, std::string());
        QVERIFY(stream.sendMessage(message));
        // A QUIT sent through sendMessage emits hasQuitted before sendMessage returns, and sets
        // quitted.
        QCOMPARE(quitted.count(), 1);
        QVERIFY(stream.quitted());
    }
    QTRY_COMPARE(calibrations.load(), 1);
    QTRY_COMPARE(quits.load(), 1);
    QTest::qWait(100);
    // After 100 ms the count is still 1, so the destroyed stream sent no QUIT of its own once one
    // had gone through sendMessage.
    QCOMPARE(quits.load(), 1); // the destructor sent none of its own
}

// A stream that was connected but never played must be deleted in under 200 ms and still send
// exactly one QUIT.
void TestVideoStream::deleteNeverPlayed()
{
    std::atomic<int> quits{0};
    ScriptedServer server([&](Peer &peer) {
        if (peer.readRequest(nullptr, 3000) == Protocole::QUIT)
            ++quits;
    });
    auto *stream = new Yx::VideoStream(networkReady(), server.address());
    QVERIFY(stream->isValid());
    QElapsedTimer clock;
    clock.start();
    delete stream;
    QVERIFY(clock.elapsed() < 200);
    QTRY_COMPARE(quits.load(), 1);
}

void TestVideoStream::invalidStream()
{
    ScriptedServer gone([](Peer &) {});
    const IpAddress address = gone.address();
    QSharedPointer<Yx::VideoStream> stream;
    {
        testing::NetworkLogCapture out;
        bool notStarted = false;
        // A false ready flag makes the constructor log both lines and leave the stream
        // unconnected.
        stream.reset(new Yx::VideoStream(notStarted, address));
        QCOMPARE(out.text(), QString("Manager not initialized.\nNot connected.\n"));
    }
    QVERIFY(!stream->isValid());
    QVERIFY(!stream->requestInfo().isValid());
    QSignalSpy quitted(stream.data(), &Yx::VideoStream::hasQuitted);
    Protocole::BinMessage quit;
    quit.setContent(Protocole::QUIT, std::string());
    // The QUIT fails to send, so hasQuitted is not emitted. play and pause return 1 and grabFrame
    // fails, yet filterManager is still non-null.
    QVERIFY(!stream->sendMessage(quit));
    QCOMPARE(quitted.count(), 0);
    QCOMPARE(stream->play(), 1);
    QCOMPARE(stream->pause(), 1);
    QVERIFY(!stream->grabFrame());
    QVERIFY(stream->filterManager());
}

void TestVideoStream::descriptionWithoutStream()
{
    const InformationStream description{QSharedPointer<Yx::VideoStream>()};
    QCOMPARE(description.kind, 4);
    QCOMPARE(description.role, Information::NONE);
    QVERIFY(description.identifier.isEmpty());
    QVERIFY(description.streamName.isEmpty());
    QCOMPARE(description.width, -1);
    QCOMPARE(description.fps, -1);
    QVERIFY(description.description().startsWith("Type : Streaming device <br>IP : 0.0.0.0:0 <br>Format : -1x-1 [-1fps]"));
}

void TestVideoStream::messagesWaitForExchange()
{
    // The server answers each TESK only after 300 ms and notes any byte that
    // arrives while an answer is owed.
    const std::string jpeg = jpegOf(64, 48, 3);
    std::atomic<int> interleaved{0}, inExchange{0}, calibrations{0};
    ScriptedServer server([&](Peer &peer) {
        if (peer.readRequest() != Protocole::INFO)
            return;
        peer.sendMessage(Protocole::INFO, info64);
        for (;;) {
            const std::uint32_t code = peer.readRequest(nullptr, 3000);
            if (code == Protocole::CLBT)
                ++calibrations;
            else if (code != Protocole::TESK)
                return;
            else {
                ++inExchange;
                // silentFor returns false when a byte arrives during the 300 ms wait, which here
                // means the client wrote while an answer was owed.
                if (!peer.silentFor(300))
                    ++interleaved;
                peer.sendMessage(Protocole::TESK, jpeg);
            }
        }
    });
    Yx::VideoStream stream(networkReady(), server.address());
    QVERIFY(stream.requestInfo().isValid());
    stream.play();
    // Once a TESK is in flight, sendMessage has to wait for that exchange. interleaved staying 0
    // shows the CLBT never went out in the middle of one.
    QTRY_VERIFY(inExchange.load() >= 1);
    Protocole::BinMessage message;
    message.setContent(Protocole::CLBT, std::string("x"));
    QVERIFY(stream.sendMessage(message));
    QTRY_COMPARE(calibrations.load(), 1);
    QCOMPARE(interleaved.load(), 0);
}

void TestVideoStream::tricklingServerDoesNotHoldClose()
{
    // Announces a 1 MB frame, then sends one byte every 200 ms: each receive
    // succeeds, so only closing the stream can end the exchange.
    std::atomic<int> trickling{0};
    ScriptedServer server([&](Peer &peer) {
        if (peer.readRequest() != Protocole::INFO)
            return;
        peer.sendMessage(Protocole::INFO, info64);
        if (peer.readRequest() != Protocole::TESK)
            return;
        // 1 << 20 = 1048576 bytes are announced, but at most 100 single bytes follow.
        peer.send(Peer::header(1 << 20, Protocole::TESK));
        for (int i = 0; i < 100 && peer.send("x", 1); ++i) {
            ++trickling;
            if (!peer.silentFor(200) && i > 0)
                break;
        }
    });
    auto *stream = new Yx::VideoStream(networkReady(), server.address());
    QVERIFY(stream->requestInfo().isValid());
    stream->play();
    QTRY_VERIFY(trickling.load() >= 3);

    // A message of the window gives up waiting instead of hanging.
    QElapsedTimer clock;
    clock.start();
    Protocole::BinMessage message;
    message.setContent(Protocole::CLBT, std::string("x"));
    // sendMessage fails rather than waiting on the endless exchange, and must return within 4 s.
    QVERIFY(!stream->sendMessage(message));
    QVERIFY(clock.elapsed() < 4000);

    clock.restart();
    // Deleting the stream must end the worker's exchange within 2 s, even though each of its
    // receives still succeeds.
    delete stream;
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
}

QTEST_MAIN(TestVideoStream)
#include "tst_videostream.moc"
