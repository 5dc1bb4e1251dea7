// Protects the frame server used to try streams without the rig: a movie
// served at its own size and rate (grey on request, fresh frames again after
// a pause in the requests), the test pattern, "CLBT" delivered, "QUIT"
// closing the connection, unknown requests ignored; and irisel-streamprobe
// against it: its addresses, its --save checks, and its exit code when the
// server goes away in the middle of a probe; and a client that asks without
// reading is dropped before the server holds much for it.
#include "frameserver/frameserver.h"
#include "network/binmessage.h"
#include "network/cmdmessage.h"
#include "network/socket.h"
#include "scriptedserver.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <iostream>
#include <sstream>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QSharedPointer<Socket> connectLoopback(int port)
{
    bool ready = false;
    startNetwork(ready);
    return connectTo(ready, Socket::STREAM, 0, testing::loopbackAt(port));
}

// One request and its answer. The read is skipped when the send fails, because && stops at the
// first false. INFO and TESK requests carry no payload, so the default empty one serves them.
bool exchange(Socket &socket, std::uint32_t code, Protocole::BinMessage &answer, const std::string &payload = {})
{
    Protocole::BinMessage request;
    request.setContent(code, payload);
    return socket.sendMsg(request) && socket.readMsg(answer);
}

// Asks for INFO and decodes the answer's key-value text. When the exchange fails, it returns a
// message with nothing decoded, so the caller's field checks find no values.
Protocole::CmdMessage infoOf(Socket &socket)
{
    Protocole::BinMessage answer;
    Protocole::CmdMessage info;
    if (exchange(socket, Protocole::INFO, answer))
        info.decode(answer.payload(), answer.payloadSize());
    return info;
}

// One camera serving a 160x120 test pattern, for the probe.
std::unique_ptr<FrameServer> smallPatternServer()
{
    FrameServer::Options options;
    options.cameras = 1;
    options.width = 160;
    options.height = 120;
    // startFrameServer tries random ports and gives null after 30 failed starts; every caller
    // checks for that.
    return testing::startFrameServer(options);
}

} // namespace

// Each slot is one test case. A slot with a _data companion runs once per row that the companion
// adds, and QFETCH reads that row's columns.
class TestFrameServer : public QObject
{
    Q_OBJECT

private slots:
    void movieSource_data();
    void movieSource();
    void patternAndRequests();
    void badMovie();
    void ipv6Loopback();
    void probe_data();
    void probe();
    void probeLosesServer();
    void probeSaysWhy_data();
    void probeSaysWhy();
    void probeToFullOutput();
    void clientThatDoesNotRead();
    void idleClientsCannotStarveIt_data();
    void idleClientsCannotStarveIt();
    void calibrationTextPrintedAsText();
};

// The colour mode goes into the column as the enum's int value. Each row pairs it with the channel
// count that decoded frames must have: 3 for colour, 1 for grey.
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
    // The movie goes into a temporary folder, which is removed when dir leaves scope at the end of
    // the test.
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.avi");
    {
        // The writer lives in its own block so that its destructor finishes the file before the
        // server opens it. Ten 96x64 frames at 25 fps last 0.4 s.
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
    // INFO values come back as text: the movie's size and rate, and the channel count of the
    // chosen colour mode.
    QCOMPARE(info.get("WIDTH").second, std::string("96"));
    QCOMPARE(info.get("HEIGHT").second, std::string("64"));
    QCOMPARE(info.get("CHANNEL").second, std::to_string(channels));
    QCOMPARE(info.get("FPS").second, std::string("25"));
    // These keys need only be present. The check compares `first` with the key asked for, so it
    // passes only when get reports that key.
    for (const char *key : {"HUE", "SATURATION", "BRIGHTNESS", "CONTRAST", "EXPOSURE", "AUTO_EXPOSURE", "NAME"})
        QVERIFY2(info.get(key).first == key, key);

    // Frames for longer than the movie lasts: it loops.
    for (int i = 0; i < 3; ++i) {
        // Three frames 250 ms apart span about 0.5 s, which is longer than the 0.4 s movie.
        Protocole::BinMessage answer;
        QVERIFY(exchange(*socket, Protocole::TESK, answer));
        // The TESK payload is decoded as an encoded picture. IMREAD_UNCHANGED keeps a grey frame
        // at one channel instead of expanding it to three.
        const cv::Mat picture =
            cv::imdecode(cv::Mat(1, int(answer.payloadSize()), CV_8UC1, const_cast<std::uint8_t *>(answer.payload())),
                         cv::IMREAD_UNCHANGED);
        QCOMPARE(picture.cols, 96);
        QCOMPARE(picture.rows, 64);
        QCOMPARE(picture.channels(), channels);
        QTest::qWait(250);
    }

    // Nobody asks for a while, the server rests; then frames move on again.
    QTest::qWait(2300);
    QSet<QByteArray> pictures; // a frame that stands still is the same JPEG
    // Six frames 120 ms apart cover about 0.7 s. At 25 fps, a movie that moves gives at least two
    // different JPEGs in that time.
    for (int i = 0; i < 6; ++i) {
        Protocole::BinMessage answer;
        QVERIFY(exchange(*socket, Protocole::TESK, answer));
        QVERIFY(answer.payloadSize() > 0);
        pictures.insert(QByteArray(reinterpret_cast<const char *>(answer.payload()), int(answer.payloadSize())));
        QTest::qWait(120);
    }
    QVERIFY2(pictures.size() >= 2, "the frames stood still after a pause");
}

void TestFrameServer::patternAndRequests()
{
    // Default options: the test relies on a second camera that sends three channels and a first
    // camera that sends one.
    auto server = testing::startFrameServer(FrameServer::Options());
    QVERIFY(server);
    // The spy records each calibrationReceived emission with its arguments, which are read below
    // as a number and a text.
    QSignalSpy calibrations(server.get(), &FrameServer::calibrationReceived);

    auto socket = connectLoopback(server->port(1));
    QVERIFY(socket);
    QCOMPARE(infoOf(*socket).get("CHANNEL").second, std::string("3"));
    Protocole::BinMessage request, answer;
    request.setContent(Protocole::CLBT, std::string("#MODEL:1"));
    QVERIFY(socket->sendMsg(request));
    // codeOf turns the four letters into a request code that the server has no handling for.
    request.setContent(Protocole::codeOf("ABCD"), std::string("ignored"));
    QVERIFY(socket->sendMsg(request));
    QVERIFY(exchange(*socket, Protocole::TESK, answer)); // still served after both
    // More than 100 bytes means a real encoded picture, not an empty answer.
    QVERIFY(answer.payloadSize() > 100);
    // The signal may come after the frame's answer, so QTRY_COMPARE runs the event loop until the
    // count reaches 1.
    QTRY_COMPARE(calibrations.count(), 1);
    // The first argument is compared with 1 and the second with the text exactly as it was sent.
    QCOMPARE(calibrations.at(0).at(0).toInt(), 1);
    QCOMPARE(calibrations.at(0).at(1).toString(), QString("#MODEL:1"));

    // After QUIT the server closes the connection: the next read ends at once.
    request.setContent(Protocole::QUIT, std::string());
    QVERIFY(socket->sendMsg(request));
    // A failed readMsg is taken as the sign of the close; which error caused it is not checked.
    QVERIFY(!socket->readMsg(answer));

    // The first camera is grey by default.
    auto eye = connectLoopback(server->port(0));
    QVERIFY(eye);
    QCOMPARE(infoOf(*eye).get("CHANNEL").second, std::string("1"));
    // Each port saw exactly one connection, and the count for port 1 still reads 1 after the QUIT
    // close.
    QCOMPARE(server->connectionCount(0), 1);
    QCOMPARE(server->connectionCount(1), 1);
}

// Built directly rather than through startFrameServer, so that start's failure and its error text
// can be inspected.
void TestFrameServer::badMovie()
{
    FrameServer::Options options;
    options.movies = QStringList{"/nonexistent/clip.avi"};
    FrameServer server(options);
    QString error;
    QVERIFY(!server.start(&error));
    // The error must name the path, so that the user knows which movie could not be opened.
    QVERIFY(error.contains("/nonexistent/clip.avi"));
}

void TestFrameServer::ipv6Loopback()
{
    FrameServer::Options options;
    options.cameras = 1;
    auto server = testing::startFrameServer(options, QHostAddress::LocalHostIPv6);
    // A null server means all 30 random ports failed to start on ::1, which is taken here as no
    // IPv6 loopback.
    if (!server)
        QSKIP("no IPv6 loopback on this machine");
    bool ready = false;
    startNetwork(ready);
    IpAddress address;
    // The brackets let the parser tell the IPv6 host apart from the port.
    QVERIFY(address.parse(QStringLiteral("[::1]:%1").arg(server->port(0))));
    auto socket = connectTo(ready, Socket::STREAM, 0, address);
    QVERIFY(socket);
    // 640 is the width that a camera has when no size is given.
    QCOMPARE(infoOf(*socket).get("WIDTH").second, std::string("640"));
    QVERIFY(connectTo(ready, Socket::STREAM, 1, address)); // the probe too
}

// Each row gives the host, the extra arguments, the exit code the probe must end with, and a
// phrase its output must contain. "--no-port" is not passed to the probe: probe() strips it and
// sends the host without a port.
void TestFrameServer::probe_data()
{
    QTest::addColumn<QString>("host"); // the probe's address without the port
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("IPv4") << "127.0.0.1" << QStringList{"--save", "last.png"} << 0 << "Last frame written to";
    QTest::newRow("host name") << "localhost" << QStringList() << 0 << "fps announced";
    QTest::newRow("picture type unknown")
        << "127.0.0.1" << QStringList{"--save", "last.foo"} << 2 << "Cannot save a picture as";
    QTest::newRow("picture without type")
        << "127.0.0.1" << QStringList{"--save", "last"} << 2 << "Cannot save a picture as";
    QTest::newRow("picture exists") << "127.0.0.1" << QStringList{"--save", "earlier.png"} << 2
                                    << "already exists; give another file or --overwrite";
    QTest::newRow("picture replaced") << "127.0.0.1" << QStringList{"--save", "earlier.png", "--overwrite"} << 0
                                      << "Last frame written to";
    QTest::newRow("picture over a pipe") << "127.0.0.1" << QStringList{"--save", "pipe.png", "--overwrite"} << 2
                                         << "pipe.png is a named pipe (FIFO), not a regular file";
    QTest::newRow("no port") << "127.0.0.1" << QStringList{"--no-port"} << 2 << "Not an address with a port";
    QTest::newRow("unknown option") << "127.0.0.1" << QStringList{"--colour"} << 2 << "Unknown option 'colour'";
}

void TestFrameServer::probe()
{
    QFETCH(QString, host);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    auto server = smallPatternServer();
    QVERIFY(server);
    QTemporaryDir dir;
    // earlier.png gets known bytes, so the rows that refuse it and the row that replaces it can be
    // told apart.
    QFile earlier(dir.filePath("earlier.png"));
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("the picture of an earlier probe");
    earlier.close();
    // A named pipe under a picture's name, for the row that must refuse to write into it even with
    // --overwrite.
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("pipe.png")).constData(), 0600), 0);

    QString address = QStringLiteral("%1:%2").arg(host).arg(server->port(0));
    // removeAll returns how many it removed, so this one call both drops the flag from options and
    // switches to the bare host.
    if (options.removeAll(QStringLiteral("--no-port")) > 0)
        address = host;
    QProcess probe;
    probe.setWorkingDirectory(dir.path());
    // One second of probing keeps each row short.
    probe.start(QStringLiteral(PROBE_PROGRAM), QStringList{address, "--seconds", "1"} + options);
    QVERIFY(probe.waitForFinished(30000));
    const QByteArray out = probe.readAllStandardOutput(), err = probe.readAllStandardError();
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    // The probe's whole output becomes the failure message, so a wrong exit code shows its cause.
    QVERIFY2(probe.exitCode() == exitCode, (out + err).constData());
    QVERIFY2((out + err).contains(message.toUtf8()), (out + err).constData());
    // No row may let a raw "Error code" text reach the user.
    QVERIFY2(!err.contains("Error code"), err.constData());
    // Bad arguments are refused before anything is asked of the server.
    QCOMPARE(server->connectionCount(0), exitCode == 2 ? 0 : 1);
    // Whatever the row, the folder must hold no partial file afterwards, hidden ones included.
    QVERIFY(QDir(dir.path()).entryList({"*.part-*"}, QDir::Files | QDir::Hidden).isEmpty());
    if (options.contains("--save") && exitCode == 0) {
        // options[1] is the file name that follows --save in every saving row.
        const cv::Mat saved = cv::imread(QFile::encodeName(dir.filePath(options[1])).toStdString());
        QCOMPARE(saved.cols, 160);
        QCOMPARE(saved.rows, 120);
    } else if (options.contains("earlier.png")) {
        QFile kept(dir.filePath("earlier.png"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("the picture of an earlier probe"));
    }
}

void TestFrameServer::probeLosesServer()
{
    // The server goes away in the middle of a probe: the probe says so and
    // ends with its own exit code instead of reporting success.
    auto server = smallPatternServer();
    QVERIFY(server);
    QTemporaryDir dir;
    QProcess probe;
    // A 60 s probe is still running when the server closes, so its exit must come from the lost
    // server and not from its own end.
    probe.start(QStringLiteral(PROBE_PROGRAM), {QStringLiteral("127.0.0.1:%1").arg(server->port(0)), "--seconds", "60",
                                                "--save", dir.filePath("last.png")});
    QVERIFY(probe.waitForStarted());
    // Waits until the server has answered more than ten frames, so the probe is in the middle of
    // streaming when the server closes.
    QTRY_VERIFY_WITH_TIMEOUT(server->answerCount(0) > 10, 20000);
    server->close();
    QVERIFY(probe.waitForFinished(20000));
    const QByteArray out = probe.readAllStandardOutput(), err = probe.readAllStandardError();
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    // Exit code 3 is apart from the 1 and 2 that the other cases expect.
    QVERIFY2(probe.exitCode() == 3, (out + err).constData());
    QVERIFY2(err.contains("was lost after"), err.constData());
    QVERIFY2(err.contains("No picture saved."), err.constData());
    QVERIFY2(!err.contains("Error code"), err.constData());
    // A broken run writes no picture and leaves no partial file.
    QVERIFY(!QFileInfo::exists(dir.filePath("last.png")));
    QVERIFY(QDir(dir.path()).entryList({"*.part-*"}, QDir::Files | QDir::Hidden).isEmpty());
}


void TestFrameServer::probeSaysWhy_data()
{
    // What the server answers (its INFO text, then what every TESK gets) and
    // the sentence the probe ends with.
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<QByteArray>("frame"); // "big": a JPEG of 320x240; "cut": a header promising more than comes
    QTest::addColumn<QString>("said");
    // `good` announces 160x120 with three channels; the "big" JPEG differs from that size.
    const QByteArray good = "#WIDTH:160#HEIGHT:120#CHANNEL:3#FPS:30#NAME:cam";
    QTest::newRow("pictures of another size") << good << QByteArray("big")
                                              << "sent no usable frame: The picture is 320 x 240, not the announced "
                                                 "160 x 120.";
    QTest::newRow("not a JPEG") << good << QByteArray("hello") << "sent no usable frame: The answer is not a JPEG picture.";
    // "cut" promises 5000 bytes and sends only 100, the two numbers in the expected sentence.
    QTest::newRow("cut short") << good << QByteArray("cut")
                               << "sent no usable frame: The server closed the connection in the middle of the answer (100 of 5000 bytes came).";
    // The frame column is empty: the probe must reject the announced size before any frame
    // matters.
    QTest::newRow("negative width") << QByteArray("#WIDTH:-640#HEIGHT:480#CHANNEL:3") << QByteArray()
                                    << "The server announced pictures of -640 x 480 x 3: not a size";
}

void TestFrameServer::probeSaysWhy()
{
    QFETCH(QByteArray, info);
    QFETCH(QByteArray, frame);
    QFETCH(QString, said);
    std::vector<uchar> jpeg;
    // A plain grey 320x240 JPEG, twice the announced size in each dimension.
    cv::imencode(".jpg", cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(80)), jpeg);
    // The script captures locals by reference. The server is declared after them, so its
    // destructor joins the script threads before those locals are destroyed.
    testing::ScriptedServer server([&](testing::Peer &peer) {
        for (;;) {
            // 8 s outlasts the one-second probe. On a time-out or close, readRequest gives 0,
            // which lands in the last branch and ends the script.
            const std::uint32_t code = peer.readRequest(nullptr, 8000);
            if (code == Protocole::INFO) {
                peer.sendMessage(Protocole::INFO, info.toStdString());
            } else if (code == Protocole::TESK) {
                if (frame == "big")
                    peer.sendMessage(Protocole::TESK, std::string(jpeg.begin(), jpeg.end()));
                else if (frame == "cut")
                    return void(peer.send(testing::Peer::header(5000, Protocole::TESK) + std::string(100, 'x')));
                else
                    peer.sendMessage(Protocole::TESK, frame.toStdString());
            } else {
                // When the script returns, the server shuts down its side of the connection for
                // writing.
                return;
            }
        }
    });
    QProcess probe;
    probe.start(QStringLiteral(PROBE_PROGRAM), {QStringLiteral("127.0.0.1:%1").arg(server.port()), "--seconds", "1"});
    QVERIFY(probe.waitForFinished(30000));
    const QByteArray err = probe.readAllStandardError();
    // In every row, the probe ends with exit code 1.
    QCOMPARE(probe.exitCode(), 1);
    QVERIFY2(err.contains(said.toUtf8()), err.constData());
    // The reason must be the specific one; the generic "sent no frame." must not appear.
    QVERIFY2(!err.contains("sent no frame."), err.constData());
}

void TestFrameServer::probeToFullOutput()
{
    auto server = smallPatternServer();
    QVERIFY(server);
    QProcess probe;
    // Every write to /dev/full fails with ENOSPC, so the probe cannot write its report.
    probe.setStandardOutputFile(QStringLiteral("/dev/full"));
    probe.start(QStringLiteral(PROBE_PROGRAM), {QStringLiteral("127.0.0.1:%1").arg(server->port(0)), "--seconds", "1"});
    QVERIFY(probe.waitForFinished(30000));
    const QByteArray err = probe.readAllStandardError();
    QCOMPARE(probe.exitCode(), 1);
    QVERIFY2(err.contains("the report could not be written to standard output (No space left on device)."),
             err.constData());
}

void TestFrameServer::clientThatDoesNotRead()
{
    FrameServer::Options options;
    options.cameras = 1;
    options.colour = FrameServer::COLOUR;
    auto server = testing::startFrameServer(options);
    QVERIFY(server);
    // When the peak cannot be reset, the memory check below is skipped.
    const bool measured = testing::resetPeak();
    const qint64 before = testing::peakResident();

    // 20,000 requests, and not one answer read (a small receive buffer keeps them in the server).
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    // A 4096-byte receive buffer fills after a few answers, so the rest back up inside the server.
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server->port(0));
    QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    std::string requests;
    // 20,000 empty TESK headers of 8 bytes each, 160,000 bytes in all, sent in one go.
    for (int i = 0; i < 20000; ++i)
        requests += testing::Peer::header(0, Protocole::TESK);
    // Peer is used here only to send; it does not close fd, which is closed below.
    testing::Peer(fd).send(requests);

    // droppedCount reaching 1 within 10 s is the server giving up on this client.
    QTRY_COMPARE_WITH_TIMEOUT(server->droppedCount(0), 1, 10000);
    // Fewer answers than requests: the server stopped before it served them all.
    QVERIFY(server->answerCount(0) < 20000);
    // Dropped: once what was already sent is drained, the connection ends.
    std::vector<char> sink(1 << 16);
    long got;
    // Reads until recv returns 0 or an error. Each poll must see data or the close within 5 s, or
    // the test fails.
    do {
        pollfd p{fd, POLLIN, 0};
        QVERIFY(::poll(&p, 1, 5000) == 1);
        got = ::recv(fd, sink.data(), sink.size(), 0);
    } while (got > 0);
    ::close(fd);
    // The memory check runs only when the peak could be both reset and read.
    if (measured && before > 0) {
        const qint64 grown = testing::peakResident() - before;
        // `grown` is in bytes; the server's peak must grow by less than 64 MiB.
        QVERIFY2(grown < qint64(64) << 20, qPrintable(QString("peak grew by %1 MiB").arg(grown >> 20)));
    }

    // The server goes on serving others.
    QSharedPointer<Socket> other = connectLoopback(server->port(0));
    QVERIFY(other);
    Protocole::BinMessage answer;
    QVERIFY(exchange(*other, Protocole::TESK, answer));
    QVERIFY(answer.payloadSize() > 0);
}

void TestFrameServer::idleClientsCannotStarveIt_data()
{
    QTest::addColumn<int>("fileLimit"); // descriptors the server may open; 0: the usual
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("said");
    // With only 40 descriptors, 200 connections exhaust the server's open files, so accept fails
    // and the server reports it.
    QTest::newRow("descriptors run out") << 40 << QStringList{"--idle-timeout", "1"}
                                         << "Cannot accept a connection (Too many open files";
    // With a cap of 8 clients, the test expects "Connection refused on port" in the server's
    // output.
    QTest::newRow("client cap") << 0 << QStringList{"--idle-timeout", "1", "--max-clients", "8"}
                                << "Connection refused on port";
}

void TestFrameServer::idleClientsCannotStarveIt()
{
    // 200 connections that never ask for anything: a client that was being
    // served goes on being served, the server does not turn on a core, and
    // once the idle ones are closed a new client is served too.
    QFETCH(int, fileLimit);
    QFETCH(QStringList, options);
    QFETCH(QString, said);
    QProcess server;
    int port = 0;
    // Tries up to 20 random ports. A try succeeds when the server's first output line announces
    // camera 0.
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
        const int candidate = 20000 + QRandomGenerator::global()->bounded(40000);
        // sh replaces itself with the server through exec, using $0 and the words after it as the
        // program and its arguments. That way the ulimit applies to the server, and the process id
        // read below is the server's.
        QString command = QStringLiteral("exec \"$0\" \"$@\"");
        if (fileLimit > 0)
            command.prepend(QStringLiteral("ulimit -n %1 && ").arg(fileLimit));
        server.start("/bin/sh", QStringList{"-c", command, QStringLiteral(SERVER_PROGRAM), "--port",
                                             QString::number(candidate), "--cameras", "1", "--size", "160x120"} +
                                    options);
        QVERIFY(server.waitForStarted());
        QByteArray out;
        // Reads until a whole line has arrived, or until 10 s pass with nothing new.
        while (!out.contains('\n') && server.waitForReadyRead(10000))
            out += server.readAllStandardOutput();
        if (out.contains("Camera 0 on"))
            port = candidate;
        else
            server.waitForFinished();
    }
    QVERIFY(port > 0);
    // In /proc/<pid>/stat the command name sits in parentheses and may contain spaces, so fields
    // are counted after the last ')'. After the split, index 12 and index 13 are utime and stime,
    // fields 14 and 15 of the full line. The lambda returns -1 when the file cannot be opened.
    const auto cpuTicks = [&server] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(server.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return -1LL;
        const QList<QByteArray> fields = stat.readAll().split(')').last().split(' ');
        return fields.value(12).toLongLong() + fields.value(13).toLongLong(); // user and system time
    };

    // This client is connected and served before the idle connections open.
    QSharedPointer<Socket> served = connectLoopback(port);
    QVERIFY(served);
    Protocole::BinMessage answer;
    QVERIFY(exchange(*served, Protocole::INFO, answer));

    std::vector<int> idle;
    for (int i = 0; i < 200; ++i) {
        // Non-blocking, so connect returns at once; the kernel completes each handshake without
        // the test waiting.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        QVERIFY(fd >= 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(quint16(port));
        ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        idle.push_back(fd);
    }
    const long long ticksBefore = cpuTicks();
    QElapsedTimer attack;
    attack.start();
    int answered = 0;
    // For 3 s, the served client asks for a frame every 20 ms while all 200 idle connections stay
    // open.
    while (attack.elapsed() < 3000) {
        answer.clear();
        QVERIFY2(exchange(*served, Protocole::TESK, answer), "the client served before the attack lost its server");
        QVERIFY(answer.payloadSize() > 0);
        ++answered;
        QTest::qWait(20);
    }
    // Clock ticks divided by ticks per second gives seconds of processor time; for example, 150
    // ticks at 100 per second is 1.5 s.
    const double busy = double(cpuTicks() - ticksBefore) / double(::sysconf(_SC_CLK_TCK));
    const double seconds = attack.elapsed() / 1000.0;
    qInfo("%d answers in %.1f s of attack; the server used %.2f s of processor time", answered, seconds, busy);
    // The server must use less than half a core over the measured span.
    QVERIFY2(busy < seconds / 2, qPrintable(QString("%1 s of processor time in %2 s").arg(busy).arg(seconds)));

    // The idle ones are closed by the server in time: a new client gets in.
    bool newcomer = false;
    QElapsedTimer waiting;
    waiting.start();
    // A new client is tried every 200 ms for up to 60 s. The test keeps the idle sockets open, so
    // only the server's --idle-timeout 1 can free their places.
    while (!newcomer && waiting.elapsed() < 60000) {
        if (QSharedPointer<Socket> late = connectLoopback(port)) {
            Protocole::BinMessage info;
            newcomer = exchange(*late, Protocole::INFO, info) && info.payloadSize() > 0;
        }
        if (!newcomer)
            QTest::qWait(200);
    }
    QVERIFY(newcomer);
    for (int fd : idle)
        ::close(fd);
    // The server is killed only after the checks, and its output is read once it has ended.
    server.kill();
    server.waitForFinished();
    const QByteArray out = server.readAllStandardOutput();
    // The row's message must have been printed while the idle connections were open.
    QVERIFY2(out.contains(said.toUtf8()), out.constData());
}

void TestFrameServer::calibrationTextPrintedAsText()
{
    // A client's "CLBT" text reaches the terminal as text: escape sequences,
    // carriage returns and direction overrides are printed as escapes. The
    // application still receives the text as it was sent.
    FrameServer::Options options;
    options.cameras = 1;
    auto server = testing::startFrameServer(options);
    QVERIFY(server);
    QSignalSpy received(server.get(), &FrameServer::calibrationReceived);
    // The text holds two escape sequences, a carriage return, a newline, a direction override and
    // an accented letter.
    const QString text = QStringLiteral("1#2#\x1b]0;owned\x07\x1b[2Jclear\rover\n\u202eevil\u00e9");
    std::ostringstream printed;
    // cout's buffer is swapped for a string stream so that the server's printing is captured; it
    // is put back once the signal has arrived.
    std::streambuf *console = std::cout.rdbuf(printed.rdbuf());
    QSharedPointer<Socket> client = connectLoopback(server->port(0));
    QVERIFY(client);
    Protocole::BinMessage request;
    request.setContent(Protocole::CLBT, text.toStdString());
    QVERIFY(client->sendMsg(request));
    QTRY_COMPARE(received.count(), 1);
    std::cout.rdbuf(console);
    // The signal carries the text unchanged.
    QCOMPARE(received.first().at(1).toString(), text);
    const QString shown = QString::fromStdString(printed.str());
    QVERIFY2(shown.contains(QStringLiteral("1#2#\\x1B]0;owned\\x07\\x1B[2Jclear\\x0Dover\n\\u202Eevil\u00e9")),
             qPrintable(shown));
    // Every printed character must be printable or a newline; a failure shows the offending code
    // in hex.
    for (const QChar c : shown)
        QVERIFY2(c == QLatin1Char('\n') || c.isPrint(), qPrintable(QString::number(c.unicode(), 16)));
}

// QTEST_MAIN creates the application object and runs the private slots in the order they are
// declared.
QTEST_MAIN(TestFrameServer)
#include "tst_frameserver.moc"
