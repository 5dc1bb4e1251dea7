#pragma once

#include "media/informationmemory.h"
#include "network/informationstream.h"

// A network stream remembered from an earlier use.
class InformationMemoryStream : public InformationStream, public InformationMemory
{
public:
    InformationMemoryStream(const QSharedPointer<Yx::VideoStream> &stream, const QDateTime &lastUsed);
    QString description() const override;
};
