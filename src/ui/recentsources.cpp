/*
 * Reads and writes each recent-source list as a settings array, one array per kind. remember calls
 * load for the current list, moves the given path to the front and rewrites the whole array, so
 * load's filtering also applies to what gets written back.
 */
#include "ui/recentsources.h"

#include <QSettings>

namespace RecentSources {

namespace {

QString keyOf(Kind kind)
{
    return kind == DEVICES ? QStringLiteral("LastDevicesUsed") : QStringLiteral("LastVideosOpened");
}

} // namespace

QVector<Entry> load(Kind kind)
{
    QSettings settings;
    QVector<Entry> entries;
    const int size = settings.beginReadArray(keyOf(kind));
    // Reading stops once kMaximum entries are kept, and entries with an empty path are dropped.
    for (int i = 0; i < size && entries.size() < kMaximum; ++i) {
        settings.setArrayIndex(i);
        Entry entry;
        entry.name = settings.value(QStringLiteral("name")).toString();
        entry.path = settings.value(QStringLiteral("path")).toString();
        entry.lastUsed = settings.value(QStringLiteral("lastUsed")).toDateTime();
        if (!entry.path.isEmpty())
            entries.append(entry);
    }
    settings.endArray();
    return entries;
}

void remember(Kind kind, const QString &name, const QString &path)
{
    if (path.isEmpty())
        return;
    QVector<Entry> entries = load(kind);
    // Walks backward so removeAt does not skip the entry that follows a removed one.
    for (int i = entries.size() - 1; i >= 0; --i) {
        if (entries[i].path == path)
            entries.removeAt(i);
    }
    entries.prepend(Entry{name, path, QDateTime::currentDateTime()});
    if (entries.size() > kMaximum)
        entries.resize(kMaximum);

    QSettings settings;
    // Removing the key first clears old indices that a shorter list would otherwise leave behind.
    settings.remove(keyOf(kind));
    settings.beginWriteArray(keyOf(kind), entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("name"), entries[i].name);
        settings.setValue(QStringLiteral("path"), entries[i].path);
        settings.setValue(QStringLiteral("lastUsed"), entries[i].lastUsed);
    }
    settings.endArray();
    // Writes to storage at once rather than waiting for QSettings to flush later.
    settings.sync();
}

} // namespace RecentSources
