// Protects the frame server used to try streams without the rig: a movie
// served at its own size and rate (grey on request), the test pattern,
// "CLBT" delivered, "QUIT" closing the connection, unknown requests ignored.
#include "frameserver/frameserver.h"
#include "network/binmessage.h"
#include "network/cmdmessage.h"
#include "network/socket.h"
#include "scriptedserver.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

namespace {

QSharedPointer<Socket> connectLoopback(int port)
{
    bool ready = false;
    startNetwork(ready);
    return connectTo(ready, Socket::STREAM, 0, testing::loopbackAt(port));
}

bool exchange(Socket &socket, std::uint32_t code, Protocole::BinMessage &answer, const std::string &payload = {})
{
    Protocole::BinMessage request;
    request.setContent(code, payload);
    return socket.sendMsg(request) && socket.readMsg(answer);
}

Protocole::CmdMessage infoOf(Socket &socket)
{
    Protocole::BinMessage answer;
    Protocole::CmdMessage info;
    if (exchange(socket, Protocole::INFO, answer))
        info.decode(answer.payload(), answer.payloadSize());
    return info;
}

} // namespace

class TestFrameServer : public QObject
{
    Q_OBJECT

private slots:
    void movieSource_data();
    void movieSource();
    void patternAndRequests();
    void badMovie();
    void ipv6Loopback();
};

void TestFrameServer::movieSource_data()
{
    QTest::addColumn<int>("colour");
    QTest::addColumn<int>("channels");
    QTest::newRow("colour") << int(FrameServer::COLOUR) << 3;
    QTest::newRow("grey") << int(FrameServer::GREY) << 1;
}

void TestFrameServer::movieSource()
{
    QFETCH(int, colour);
    QFETCH(int, channels);
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.avi");
    {
        cv::VideoWriter writer(path.toStdString(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, cv::Size(96, 64));
        QVERIFY(writer.isOpened());
        for (int i = 0; i < 10; ++i)
            writer.write(cv::Mat(64, 96, CV_8UC3, cv::Scalar(20 * i, 100, 200)));
    }
    FrameServer::Options options;
    options.cameras = 1;
    options.movies = QStringList{path};
    options.colour = FrameServer::Colour(colour);
    auto server = testing::startFrameServer(options);
    QVERIFY(server);

    auto socket = connectLoopback(server->port(0));
    QVERIFY(socket);
    const Protocole::CmdMessage info = infoOf(*socket);
    QCOMPARE(info.get("WIDTH").second, std::string("96"));
    QCOMPARE(info.get("HEIGHT").second, std::string("64"));
    QCOMPARE(info.get("CHANNEL").second, std::to_string(channels));
    QCOMPARE(info.get("FPS").second, std::string("25"));
    for (const char *key : {"HUE", "SATURATION", "BRIGHTNESS", "CONTRAST", "EXPOSURE", "AUTO_EXPOSURE", "NAME"})
        QVERIFY2(info.get(key).first == key, key);

    // Frames for longer than the movie lasts: it loops.
    for (int i = 0; i < 3; ++i) {
        Protocole::BinMessage answer;
        QVERIFY(exchange(*socket, Protocole::TESK, answer));
        const cv::Mat picture = cv::imdecode(cv::Mat(1, int(answer.payloadSize()), CV_8UC1,
                                                     const_cast<std::uint8_t *>(answer.payload())),
                                             cv::IMREAD_UNCHANGED);
        QCOMPARE(picture.cols, 96);
        QCOMPARE(picture.rows, 64);
        QCOMPARE(picture.channels(), channels);
        QTest::qWait(250);
    }
}

void TestFrameServer::patternAndRequests()
{
    auto server = testing::startFrameServer(FrameServer::Options());
    QVERIFY(server);
    QSignalSpy calibrations(server.get(), &FrameServer::calibrationReceived);

    auto socket = connectLoopback(server->port(1));
    QVERIFY(socket);
    QCOMPARE(infoOf(*socket).get("CHANNEL").second, std::string("3"));
    Protocole::BinMessage request, answer;
    request.setContent(Protocole::CLBT, std::string("#MODEL:1"));
    QVERIFY(socket->sendMsg(request));
    request.setContent(Protocole::codeOf("ABCD"), std::string("ignored"));
    QVERIFY(socket->sendMsg(request));
    QVERIFY(exchange(*socket, Protocole::TESK, answer)); // still served after both
    QVERIFY(answer.payloadSize() > 100);
    QTRY_COMPARE(calibrations.count(), 1);
    QCOMPARE(calibrations.at(0).at(0).toInt(), 1);
    QCOMPARE(calibrations.at(0).at(1).toString(), QString("#MODEL:1"));

    // After QUIT the server closes the connection: the next read ends at once.
    request.setContent(Protocole::QUIT, std::string());
    QVERIFY(socket->sendMsg(request));
    QVERIFY(!socket->readMsg(answer));

    // The first camera is grey by default.
    auto eye = connectLoopback(server->port(0));
    QVERIFY(eye);
    QCOMPARE(infoOf(*eye).get("CHANNEL").second, std::string("1"));
    QCOMPARE(server->connectionCount(0), 1);
    QCOMPARE(server->connectionCount(1), 1);
}

void TestFrameServer::badMovie()
{
    FrameServer::Options options;
    options.movies = QStringList{"/nonexistent/clip.avi"};
    FrameServer server(options);
    QString error;
    QVERIFY(!server.start(&error));
    QVERIFY(error.contains("/nonexistent/clip.avi"));
}

void TestFrameServer::ipv6Loopback()
{
    FrameServer::Options options;
    options.cameras = 1;
    auto server = testing::startFrameServer(options, QHostAddress::LocalHostIPv6);
    if (!server)
        QSKIP("no IPv6 loopback on this machine");
    bool ready = false;
    startNetwork(ready);
    IpAddress address;
    QVERIFY(address.parse(QStringLiteral("[::1]:%1").arg(server->port(0))));
    auto socket = connectTo(ready, Socket::STREAM, 0, address);
    QVERIFY(socket);
    QCOMPARE(infoOf(*socket).get("WIDTH").second, std::string("640"));
    QVERIFY(connectTo(ready, Socket::STREAM, 1, address)); // the probe too
}

QTEST_MAIN(TestFrameServer)
#include "tst_frameserver.moc"
