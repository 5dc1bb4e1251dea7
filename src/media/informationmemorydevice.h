/*
 * Joins the camera description and the remembered-source part over one virtual Information, so
 * both share a single role, identifier and kind.
 */
#pragma once

#include "media/informationdevice.h"
#include "media/informationmemory.h"

// A camera remembered from an earlier use.
class InformationMemoryDevice : public InformationDevice, public InformationMemory
{
public:
    InformationMemoryDevice(const QSharedPointer<Yx::Device> &device,
                            const QSharedPointer<Yx::DeviceComponent::Output> &output, const QDateTime &lastUsed);

    QString description() const override;
};
