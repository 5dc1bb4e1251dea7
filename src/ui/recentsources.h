#pragma once

#include <QDateTime>
#include <QString>
#include <QVector>

// The sources used in earlier runs ("Last devices used", "Last videos
// opened"), newest first, with the date each was last used. Kept in the
// settings store and written at every use, so that a run that ends badly
// still remembers what it opened.
namespace RecentSources {

enum Kind { DEVICES, VIDEOS };

struct Entry
{
    QString name;
    QString path; // device path or movie path: the source's identifier
    QDateTime lastUsed;
};

// At most this many entries are kept per kind.
constexpr int kMaximum = 10;

QVector<Entry> load(Kind kind);
// Puts the source first with the current date (an older entry of the same
// path goes) and writes the list.
void remember(Kind kind, const QString &name, const QString &path);

} // namespace RecentSources
