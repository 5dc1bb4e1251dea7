// irisel-streamprobe: connects to one network camera as Irisel does, prints
// its description, pulls frames for a while and reports the rate reached.
// Exit codes: 0 frames came throughout, 1 no usable stream or no frame at
// all (or the report could not be written), 2 bad arguments, 3 the stream
// was lost during the probe, 130 interrupted.
#include "gaze/queuedtypes.h"
#include "common/interruption.h"
#include "media/pendingfile.h"
#include "network/binmessage.h"
#include "network/socket.h"
#include "network/videostream.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QRegularExpression>
#include <QTimer>

#include <opencv2/imgcodecs.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>

namespace {

// Without a frame for this long a stream that delivered counts as lost.
const int kLostAfterMs = 3000;
// Without any frame for this long a stream that never delivered counts as silent.
const int kSilentAfterMs = 5000;

// The addresses to try for "host:port": an IPv4 address (192.168.1.10:3000),
// an IPv6 one in brackets ([::1]:3000), or a host name (localhost:3000),
// whose addresses are tried IPv4 first. Empty when the text is none of these.
QVector<IpAddress> addressesOf(const QString &text)
{
    IpAddress literal;
    if (literal.parse(text) && !literal.isNull())
        return {literal};
    const auto match =
        QRegularExpression(QStringLiteral("^([A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?):(\\d{1,5})$")).match(text);
    if (!match.hasMatch())
        return {};
    const int port = match.captured(3).toInt();
    if (port <= 0 || port > 65535)
        return {};
    QVector<IpAddress> v4, v6;
    for (QHostAddress host : QHostInfo::fromName(match.captured(1)).addresses()) {
        host.setScopeId(QString());
        IpAddress address;
        if (address.parseHost(host.toString(), port) && !address.isNull())
            (host.protocol() == QAbstractSocket::IPv4Protocol ? v4 : v6) << address;
    }
    return v4 + v6;
}

// Debug lines of the transport ("Error code: ...") would bury the report;
// the probe says in its own sentence what went wrong.
void quietDebug(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::cerr << message.toStdString() << std::endl;
}

// The first failure to write the report to standard output (a full disk, a
// closed pipe), kept with its reason: checked right after each line, while
// errno still holds it.
int s_outputError = 0;

void checkOutput(std::ostream &out)
{
    out.flush();
    if (s_outputError == 0 && (!out || std::ferror(stdout))) {
        s_outputError = errno != 0 ? errno : EIO;
        std::cerr << "irisel-streamprobe: the report could not be written to standard output ("
                  << std::strerror(s_outputError) << ")." << std::endl;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("irisel-streamprobe"));
    registerQueuedTypes();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Pulls frames from one network camera as Irisel does and reports the rate.\n"
        "Exit codes: 0 frames came throughout, 1 no usable stream or no frame at all, 2 bad arguments, 3 the "
        "stream was lost during the probe, 130 interrupted (Ctrl-C)."));
    parser.addHelpOption();
    parser.addPositionalArgument("address",
                                 "host:port of the camera, e.g. 127.0.0.1:3000, [::1]:3000 or localhost:3000.");
    const QCommandLineOption seconds(QStringList{"t", "seconds"}, "How long to pull frames (default 5).", "s", "5");
    const QCommandLineOption save("save", "Write the last frame to this picture file (.png, .jpg, .bmp, ...).", "file");
    const QCommandLineOption overwrite("overwrite", "Replace the --save picture if it exists.");
    parser.addOptions({seconds, save, overwrite});
    // Bad arguments end with 2, like every other refusal of the command line.
    if (!parser.parse(app.arguments())) {
        std::cerr << parser.errorText().toStdString() << std::endl;
        return 2;
    }
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
        parser.showHelp(0);
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);

    const QString addressText = parser.positionalArguments().first();
    const QVector<IpAddress> addresses = addressesOf(addressText);
    if (addresses.isEmpty()) {
        std::cerr << "Not an address with a port: " << addressText.toStdString()
                  << " (give host:port, e.g. 127.0.0.1:3000, [::1]:3000 or localhost:3000)" << std::endl;
        return 2;
    }
    bool ok = false;
    const int duration = parser.value(seconds).toInt(&ok);
    if (!ok || duration <= 0 || duration > 3600) {
        std::cerr << "Bad duration: " << parser.value(seconds).toStdString() << std::endl;
        return 2;
    }
    // The picture is checked before anything starts: its kind and its place.
    std::unique_ptr<PendingFile> picture;
    if (parser.isSet(save)) {
        const QString path = parser.value(save);
        bool writable = false;
        try {
            writable =
                !QFileInfo(path).suffix().isEmpty() && cv::haveImageWriter(QFile::encodeName(path).toStdString());
        } catch (const cv::Exception &) {
            writable = false;
        }
        if (!writable) {
            std::cerr << "Cannot save a picture as " << path.toStdString()
                      << ": give a file ending in .png, .jpg, .bmp, .tif or another picture type." << std::endl;
            return 2;
        }
        const QString inTheWay = PendingFile::existingTarget({path}, parser.isSet(overwrite), "another file");
        if (!inTheWay.isEmpty()) {
            std::cerr << inTheWay.toStdString() << std::endl;
            return 2;
        }
        picture = std::make_unique<PendingFile>(path);
        QString error;
        if (!picture->create(&error)) {
            std::cerr << error.toStdString() << std::endl;
            return 2;
        }
    }

    bool networkReady = false;
    startNetwork(networkReady);
    // The stream writes a line per request; keep the report readable.
    std::stringstream requests;
    std::streambuf *console = std::cout.rdbuf();
    std::unique_ptr<Yx::VideoStream> stream;
    StreamInfo info;
    QString whyNot;
    for (const IpAddress &address : addresses) {
        stream = std::make_unique<Yx::VideoStream>(networkReady, address);
        info = stream->requestInfo();
        if (stream->isValid() && info.isValid())
            break;
        if (whyNot.isEmpty())
            whyNot = stream->lastFailure();
        stream.reset();
    }
    if (!stream) {
        std::cerr << "No usable stream at " << addressText.toStdString()
                  << (whyNot.isEmpty() ? std::string() : ": " + whyNot.toStdString()) << std::endl;
        return 1;
    }
    const std::string where = stream->address().toString().toStdString();
    std::cout << "Stream " << where << " \"" << info.name.toStdString() << "\": " << info.width << "x" << info.height
              << ", " << info.channels << " channel(s), " << info.fps << " fps announced" << std::endl;
    checkOutput(std::cout);

    int frames = 0;
    Yx::Frame last;
    QElapsedTimer sinceLast, sinceStart;
    QObject::connect(
        stream.get(), &Yx::VideoStream::onFrame, &app,
        [&](Yx::Frame frame) {
            ++frames;
            last = frame;
            sinceLast.restart();
        },
        Qt::QueuedConnection);

    enum { RUNNING, DONE, LOST, SILENT, INTERRUPTED } outcome = RUNNING;
    QTimer watch;
    watch.setInterval(100);
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        if (Interruption::requested())
            outcome = INTERRUPTED;
        else if (frames > 0 && sinceLast.elapsed() > kLostAfterMs)
            outcome = LOST;
        else if (frames == 0 && sinceStart.elapsed() > kSilentAfterMs)
            outcome = SILENT;
        else if (sinceStart.elapsed() >= qint64(duration) * 1000)
            outcome = DONE;
        if (outcome != RUNNING)
            app.quit();
    });
    Interruption::install();
    qInstallMessageHandler(quietDebug);
    // From here on the stream's worker writes to std::cout: the report goes
    // through its own stream on the console until the worker has ended.
    std::ostream report(console);
    std::cout.rdbuf(requests.rdbuf());
    sinceStart.start();
    sinceLast.start();
    stream->play();
    watch.start();
    app.exec();
    const double elapsed = sinceStart.elapsed() / 1000.0;
    const double rate = stream->frameRate(), grab = stream->meanGrabTime();
    // Why the answers could not be used, if none could (read before the QUIT).
    const QString unusable = stream->lastFailure();
    if (outcome == DONE) {
        stream->pause();
        Protocole::BinMessage quit;
        quit.setContent(Protocole::QUIT, std::string());
        stream->sendMessage(quit);
    }
    stream.reset(); // ends and joins the worker
    std::cout.rdbuf(console);

    report << frames << " frames in " << QString::number(elapsed, 'f', 1).toStdString() << " s; measured " << rate
           << " fps, " << grab << " ms per frame" << std::endl;
    checkOutput(report);
    if (outcome == LOST) {
        std::cerr << "The stream at " << where << " was lost after " << frames << " frames: no frame came for "
                  << kLostAfterMs / 1000 << " s (the server closed the connection or stopped answering)."
                  << (picture ? " No picture saved." : "") << std::endl;
        return 3;
    }
    if (outcome == INTERRUPTED) {
        std::cerr << "Interrupted; " << (picture ? "no picture saved." : "the probe ended early.") << std::endl;
        return Interruption::exitCode();
    }
    if (frames == 0 || !last.hasPicture()) {
        // Answers that came but could not be used are not "no frame": say what was wrong with them.
        std::cerr << "The stream at " << where
                  << (unusable.isEmpty() ? std::string(" sent no frame.")
                                         : " sent no usable frame: " + unusable.toStdString())
                  << (picture ? " No picture saved." : "") << std::endl;
        return 1;
    }
    if (picture) {
        QString error;
        bool written = false;
        try {
            written = cv::imwrite(QFile::encodeName(picture->temporaryPath()).toStdString(), last.image);
        } catch (const cv::Exception &) {
            written = false;
        }
        if (!written || !picture->commit(&error)) {
            std::cerr << "Could not write " << parser.value(save).toStdString()
                      << (error.isEmpty() ? std::string() : ": " + error.toStdString()) << std::endl;
            return 1;
        }
        std::cout << "Last frame written to " << parser.value(save).toStdString() << std::endl;
        checkOutput(std::cout);
    }
    return s_outputError != 0 ? 1 : 0;
}
