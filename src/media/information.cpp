/*
 * Constructors of the description base and of the remembered-source part, plus the shared date
 * text. InformationMemory passes MEMORY, but under virtual inheritance the most derived class's
 * Information initializer sets the kind.
 */
#include "media/information.h"
#include "media/informationmemory.h"

#include <QDateTime>

Information::Information(int kind) : kind(kind) {}

Information::~Information() = default;

QString informationDateText(const QDateTime &date)
{
    return date.toString(Qt::TextDate);
}

InformationMemory::InformationMemory(const QDateTime &lastUsed)
    : Information(Information::MEMORY), lastUsed(lastUsed)
{
}

QString InformationMemory::description() const
{
    return QStringLiteral("Last time used : ") + informationDateText(lastUsed);
}

QString InformationMemory::withMemory(const QString &sourceText) const
{
    return sourceText + QStringLiteral("<br>") + InformationMemory::description();
}
