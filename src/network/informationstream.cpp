/*
 * Fills a stream description from a VideoStream's address and INFO format, and renders it as HTML
 * lines.
 */
#include "network/informationstream.h"

#include "network/videostream.h"

#include <QTextStream>

InformationStream::InformationStream(const QSharedPointer<Yx::VideoStream> &stream)
    : Information(Information::STREAM), stream(stream)
{
    if (!stream)
        return; // every field keeps its empty value
    address = stream->address();
    const StreamInfo &info = stream->info();
    height = info.height;
    width = info.width;
    channels = info.channels;
    fps = info.fps;
    streamName = info.name;
    identifier = address.toString();
}

QString InformationStream::description() const
{
    return streamText();
}

QString InformationStream::streamText() const
{
    IpAddress access(address);
    access.setPort(3080); // the server's own web page
    QString text;
    QTextStream out(&text);
    out << "Type : " << "Streaming device" << " <br>";
    out << "IP : " << address.toString() << " <br>";
    out << "Format : " << width << "x" << height << " [" << fps << "fps]" << " <br>";
    out << "Server access : <a href=" << '"' << "http://" << access.toString() << '"' << "> here</a> <br>";
    // The text only receives what the stream buffered once it is flushed.
    out.flush();
    return text;
}
