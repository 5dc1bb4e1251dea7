/*
 * Keeps the open sources in the order they were added, under names made unique on add; added and
 * removed are emitted after the list has changed, so a listener already sees the new list.
 */
#include "media/opensources.h"

#include "media/information.h"

#include <algorithm>

namespace Yx {

OpenSources::OpenSources(QObject *parent) : QObject(parent) {}

QString OpenSources::uniqueName(const QString &name) const
{
    QString base = name;
    base.replace(QLatin1Char('.'), QLatin1Char('_'));
    auto taken = [this](const QString &candidate) {
        return std::any_of(m_sources.begin(), m_sources.end(),
                           [&candidate](const Publisher &p) { return p.name == candidate; });
    };
    if (!taken(base))
        return base;
    // Counts up from 2 until a name is free: "cam.1" becomes "cam_1", then "cam_1(2)" when "cam_1"
    // is open.
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1(%2)").arg(base).arg(n);
        if (!taken(candidate))
            return candidate;
    }
}

Publisher OpenSources::add(Publisher publisher)
{
    publisher.name = uniqueName(publisher.name);
    m_sources.append(publisher);
    emit added(publisher);
    return publisher;
}

bool OpenSources::remove(const QString &name)
{
    for (int i = 0; i < m_sources.size(); ++i) {
        if (m_sources[i].name != name)
            continue;
        // Add is the only way into the list and it makes names unique, so the first match is the
        // only one.
        const Publisher publisher = m_sources.takeAt(i);
        emit removed(publisher);
        return true;
    }
    return false;
}

void OpenSources::clear()
{
    // Removes from the end, emitting one removed signal per source.
    while (!m_sources.isEmpty())
        remove(m_sources.last().name);
}

std::optional<Publisher> OpenSources::find(const QString &name) const
{
    for (const Publisher &publisher : m_sources)
        if (publisher.name == name)
            return publisher;
    return std::nullopt;
}

std::optional<Publisher> OpenSources::findByRole(int role) const
{
    // A source without a description never matches.
    for (const Publisher &publisher : m_sources)
        if (publisher.information && publisher.information->role == role)
            return publisher;
    return std::nullopt;
}

} // namespace Yx
