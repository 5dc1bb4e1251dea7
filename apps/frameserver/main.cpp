// irisel-frameserver: serves a movie or a moving test pattern as network
// cameras, one per port, for trying network streams without the rig.
#include "frameserver/frameserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostInfo>
#include <QRegularExpression>

#include <iostream>

namespace {

// An address to listen on: IPv4 (127.0.0.1), IPv6 with or without brackets
// ([::1], ::1) or a host name (localhost: its first address, IPv4 first).
QHostAddress listenAddress(const QString &text)
{
    // Brackets are removed only as a pair. Text that parses as an address, or that contains a
    // colon, is returned as parsed, so a malformed IPv6 text yields a null address instead of a
    // name lookup. Any other text is looked up: the first IPv4 address if there is one, otherwise
    // the first address, and null when the lookup finds none.
    QString host = text;
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    const QHostAddress literal(host);
    if (!literal.isNull() || host.contains(QLatin1Char(':')))
        return literal;
    QHostAddress first;
    for (const QHostAddress &address : QHostInfo::fromName(host).addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
        if (first.isNull())
            first = address;
    }
    return first;
}

// host:port as the programs take it: IPv6 hosts in brackets ([::1]:3000).
std::string hostPort(const QHostAddress &address, quint16 port)
{
    // IPv6 hosts get brackets so that the port's colon stays apart: ::1 and 3000 give [::1]:3000.
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(port).toStdString();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("irisel-frameserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Serves cameras over the frame-server protocol, one per port: a movie looped at its own "
                       "rate, or a moving test pattern."));
    parser.addHelpOption();
    const QCommandLineOption address(QStringList{"a", "address"},
                                     "Address to listen on: 127.0.0.1 (the default), ::1 or [::1], localhost, "
                                     "or an address of this machine.",
                                     "address", "127.0.0.1");
    const QCommandLineOption port(QStringList{"p", "port"}, "First port (default 3000); each camera takes the next.",
                                  "port", "3000");
    const QCommandLineOption cameras(QStringList{"n", "cameras"}, "Number of cameras (default 2).", "count", "2");
    const QCommandLineOption movie(QStringList{"m", "movie"},
                                   "Movie to serve (repeat for one per camera; the last one repeats). "
                                   "Without one, a moving test pattern is served.",
                                   "file");
    const QCommandLineOption grey("grey", "Every camera grey (default: the first grey, the others colour).");
    const QCommandLineOption colour("colour", "Every camera colour.");
    const QCommandLineOption size(QStringList{"s", "size"},
                                  "Test pattern size (default 640x480; a movie keeps its own).", "WxH", "640x480");
    const QCommandLineOption fps("fps", "Test pattern rate (default 30; a movie keeps its own).", "fps", "30");
    const QCommandLineOption maxClients("max-clients",
                                        "Connections held at once on all ports (default 64); more are closed at once.",
                                        "count", "64");
    const QCommandLineOption idleTimeout("idle-timeout",
                                         "Close a connection that sends nothing for this many seconds (default 60; "
                                         "0: never).",
                                         "s", "60");
    parser.addOptions({address, port, cameras, movie, grey, colour, size, fps, maxClients, idleTimeout});
    // Bad arguments end with 2, like every other refusal of the command line.
    if (!parser.parse(app.arguments())) {
        std::cerr << parser.errorText().toStdString() << std::endl;
        return 2;
    }
    // parse does not act on help by itself; showHelp prints the help and ends the program with 0.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
        parser.showHelp(0);

    FrameServer::Options options;
    // One flag shared by the number conversions below; each conversion resets it.
    bool ok = true;
    options.address = listenAddress(parser.value(address));
    if (options.address.isNull()) {
        std::cerr << "Not an address: " << parser.value(address).toStdString() << std::endl;
        return 2;
    }
    const int first = parser.value(port).toInt(&ok);
    if (!ok || first <= 0 || first > 65535) {
        std::cerr << "Not a port: " << parser.value(port).toStdString() << std::endl;
        return 2;
    }
    options.firstPort = quint16(first);
    options.cameras = parser.value(cameras).toInt(&ok);
    // Every camera's port must fit: a first port of 65535 allows one camera, 65530 at most six.
    if (!ok || options.cameras <= 0 || first + options.cameras - 1 > 65535) {
        std::cerr << "Bad camera count: " << parser.value(cameras).toStdString() << std::endl;
        return 2;
    }
    options.movies = parser.values(movie);
    // --grey wins when both --grey and --colour are given.
    options.colour = parser.isSet(grey)     ? FrameServer::GREY
                     : parser.isSet(colour) ? FrameServer::COLOUR
                                            : FrameServer::AUTO;
    // The whole text must be digits, x, digits: 640x480 passes, while 640X480 or 640x480x2 leave
    // width and height 0 and are refused below.
    const auto match = QRegularExpression(QStringLiteral("^(\\d+)x(\\d+)$")).match(parser.value(size));
    options.width = match.hasMatch() ? match.captured(1).toInt() : 0;
    options.height = match.hasMatch() ? match.captured(2).toInt() : 0;
    if (options.width <= 0 || options.height <= 0 || options.width > 8192 || options.height > 8192) {
        std::cerr << "Bad size: " << parser.value(size).toStdString() << std::endl;
        return 2;
    }
    options.fps = parser.value(fps).toInt(&ok);
    if (!ok || options.fps <= 0 || options.fps > 1000) {
        std::cerr << "Bad rate: " << parser.value(fps).toStdString() << std::endl;
        return 2;
    }

    options.maxClients = parser.value(maxClients).toInt(&ok);
    if (!ok || options.maxClients <= 0 || options.maxClients > 100000) {
        std::cerr << "Bad client count: " << parser.value(maxClients).toStdString() << std::endl;
        return 2;
    }
    const double idle = parser.value(idleTimeout).toDouble(&ok);
    // !(idle >= 0) also refuses NaN, which fails every comparison. The cap of 86400 s keeps idle *
    // 1000 within an int: 1.5 gives 1500 ms, and 0 means never.
    if (!ok || !(idle >= 0) || idle > 86400) {
        std::cerr << "Bad idle time-out: " << parser.value(idleTimeout).toStdString() << std::endl;
        return 2;
    }
    options.idleTimeoutMs = int(idle * 1000);

    FrameServer server(options);
    QString error;
    // A failure to start ends with 1, apart from the 2 used for a bad command line.
    if (!server.start(&error)) {
        std::cerr << error.toStdString() << std::endl;
        return 1;
    }
    for (int i = 0; i < options.cameras; ++i)
        std::cout << "Camera " << i << " on " << hostPort(options.address, server.port(i)) << std::endl;
    // The main event loop keeps the process running while the connections are served on the
    // server's own thread.
    return app.exec();
}
