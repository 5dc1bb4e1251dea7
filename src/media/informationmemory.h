#pragma once

#include "media/information.h"

#include <QDateTime>

// A source remembered from an earlier use, with the date it was last used.
class InformationMemory : public virtual Information
{
public:
    explicit InformationMemory(const QDateTime &lastUsed);
    QString description() const override;

    QDateTime lastUsed;

protected:
    // Appends "<br>" and the last-used line to a source's own text.
    QString withMemory(const QString &sourceText) const;
};
