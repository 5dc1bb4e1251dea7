#pragma once

#include "liveapi/payload.h"

#include <QFile>
#include <QString>

#include <map>
#include <memory>

// The event markers of the running recordings: each recording (a path
// without extension) gets "<path>.annotations.csv" beside its movie, made at
// its first marker, one line per marker written and flushed as it comes:
//   timestamp,label,duration,others
// time stamp and duration in seconds, the label, and every other key of the
// marker as JSON. A file that cannot be written is said once on the log;
// the other recordings' files go on. One thread at a time.
class AnnotationLog
{
public:
    AnnotationLog();
    ~AnnotationLog();

    static QString pathFor(const QString &recordingBasePath);
    static QByteArray header();
    static QByteArray lineOf(const LivePayload::Annotation &annotation);

    // A recording started or stopped.
    void open(const QString &recordingBasePath);
    void close(const QString &recordingBasePath);
    void closeAll();
    bool isEmpty() const { return m_files.empty(); }

    // Writes the marker into every open recording's file; the number of
    // files it was written to.
    int write(const LivePayload::Annotation &annotation);

private:
    struct Entry
    {
        std::unique_ptr<QFile> file; // made at the first marker
        bool failed = false;
    };
    std::map<QString, Entry> m_files;
};
