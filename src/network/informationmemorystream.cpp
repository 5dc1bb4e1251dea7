/*
 * Describes a remembered network stream as its stream text passed through withMemory.
 */
#include "network/informationmemorystream.h"

// Information is a virtual base, so this initializer sets the role to STREAM | MEMORY and
// InformationStream's Information(STREAM) does not run.
InformationMemoryStream::InformationMemoryStream(const QSharedPointer<Yx::VideoStream> &stream,
                                                 const QDateTime &lastUsed)
    : Information(Information::STREAM | Information::MEMORY), InformationStream(stream), InformationMemory(lastUsed)
{
}

QString InformationMemoryStream::description() const
{
    return withMemory(streamText());
}
