// irisel-streamprobe: connects to one network camera as Irisel does, prints
// its description, pulls frames for a while and reports the rate reached.
#include "app/queuedtypes.h"
#include "network/binmessage.h"
#include "network/socket.h"
#include "network/videostream.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <opencv2/imgcodecs.hpp>

#include <iostream>
#include <sstream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("irisel-streamprobe"));
    registerQueuedTypes();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Pulls frames from one network camera and reports the rate."));
    parser.addHelpOption();
    parser.addPositionalArgument("address", "host:port of the camera, e.g. 127.0.0.1:3000 or [::1]:3000.");
    const QCommandLineOption seconds(QStringList{"t", "seconds"}, "How long to pull frames (default 5).", "s", "5");
    const QCommandLineOption save("save", "Write the last frame to this picture file (.png, .jpg).", "file");
    parser.addOptions({seconds, save});
    parser.process(app);
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);

    IpAddress address;
    if (!address.parse(parser.positionalArguments().first()) || address.isNull()) {
        std::cerr << "Not an address with a port: " << parser.positionalArguments().first().toStdString() << std::endl;
        return 2;
    }
    bool ok = false;
    const int duration = parser.value(seconds).toInt(&ok);
    if (!ok || duration <= 0 || duration > 3600) {
        std::cerr << "Bad duration: " << parser.value(seconds).toStdString() << std::endl;
        return 2;
    }

    bool networkReady = false;
    startNetwork(networkReady);
    // The stream writes a line per request; keep the report readable.
    std::stringstream requests;
    std::streambuf *console = std::cout.rdbuf();
    Yx::VideoStream stream(networkReady, address);
    const StreamInfo info = stream.requestInfo();
    if (!stream.isValid() || !info.isValid()) {
        std::cerr << "No usable stream at " << address.toString().toStdString() << std::endl;
        return 1;
    }
    std::cout << "Stream " << address.toString().toStdString() << " \"" << info.name.toStdString() << "\": "
              << info.width << "x" << info.height << ", " << info.channels << " channel(s), " << info.fps
              << " fps announced" << std::endl;

    int frames = 0;
    Yx::Frame last;
    QObject::connect(&stream, &Yx::VideoStream::onFrame, &app, [&](Yx::Frame frame) {
        ++frames;
        last = frame;
    }, Qt::QueuedConnection);
    std::cout.rdbuf(requests.rdbuf());
    stream.play();
    QTimer::singleShot(duration * 1000, &app, &QCoreApplication::quit);
    app.exec();
    stream.pause();
    std::cout.rdbuf(console);

    std::cout << frames << " frames in " << duration << " s; measured " << stream.frameRate() << " fps, "
              << stream.meanGrabTime() << " ms per frame" << std::endl;
    if (parser.isSet(save) && last.hasPicture()) {
        if (!cv::imwrite(parser.value(save).toStdString(), last.image)) {
            std::cerr << "Could not write " << parser.value(save).toStdString() << std::endl;
            return 1;
        }
        std::cout << "Last frame written to " << parser.value(save).toStdString() << std::endl;
    }
    Protocole::BinMessage quit;
    quit.setContent(Protocole::QUIT, std::string());
    stream.sendMessage(quit);
    return frames > 0 ? 0 : 1;
}
