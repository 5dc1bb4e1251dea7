/*
 * Keeps one CSV marker file per running recording, keyed by the recording's base path. open() and
 * close() only add or remove map entries. The file itself is created and opened lazily by write(),
 * which formats the marker once with lineOf() and appends it to every entry not yet marked failed.
 * A failed entry stays in the map and is skipped until close() or closeAll() removes it. A later
 * open() of the same path then starts it fresh.
 */
#include "liveapi/annotationlog.h"
#include "liveapi/logging.h"

#include <QFileInfo>
#include <QJsonDocument>

namespace {

QByteArray quoted(const QByteArray &field)
{
    QByteArray text = field;
    // This is CSV quoting: inner quotes are doubled and the whole field is wrapped. A label `say
    // "hi"` becomes `"say ""hi"""`.
    text.replace('"', "\"\"");
    return '"' + text + '"';
}

} // namespace

AnnotationLog::AnnotationLog() = default;

AnnotationLog::~AnnotationLog()
{
    closeAll();
}

QString AnnotationLog::pathFor(const QString &recordingBasePath)
{
    return recordingBasePath + QStringLiteral(".annotations.csv");
}

QByteArray AnnotationLog::header()
{
    return QByteArrayLiteral("timestamp,label,duration,others\n");
}

QByteArray AnnotationLog::lineOf(const LivePayload::Annotation &annotation)
{
    QByteArray line = QByteArray::number(annotation.timestamp, 'f', 6);
    line += ',';
    line += quoted(annotation.label.toUtf8());
    line += ',';
    line += QByteArray::number(annotation.duration, 'f', 6);
    line += ',';
    // `others` goes out as compact JSON, quoted, so its commas and quotes stay inside one CSV
    // field.
    line += quoted(QJsonDocument(annotation.others).toJson(QJsonDocument::Compact));
    line += '\n';
    return line;
}

void AnnotationLog::open(const QString &recordingBasePath)
{
    // emplace leaves an existing entry untouched, with its open file or its failed flag, when the
    // same path is opened twice.
    m_files.emplace(recordingBasePath, Entry());
}

void AnnotationLog::close(const QString &recordingBasePath)
{
    m_files.erase(recordingBasePath);
}

void AnnotationLog::closeAll()
{
    m_files.clear();
}

int AnnotationLog::write(const LivePayload::Annotation &annotation)
{
    const QByteArray line = lineOf(annotation);
    int written = 0;
    for (auto &[base, entry] : m_files) {
        if (entry.failed)
            continue;
        if (!entry.file) {
            entry.file = std::make_unique<QFile>(pathFor(base));
            // The header goes only into a file that is new or empty. Appending to a file kept from
            // an earlier recording adds no second header.
            const bool fresh = !entry.file->exists() || entry.file->size() == 0;
            if (!entry.file->open(QIODevice::WriteOnly | QIODevice::Append)
                || (fresh && entry.file->write(header()) != header().size())) {
                qCWarning(lcApi).noquote() << "The markers file" << entry.file->fileName()
                                           << "cannot be written:" << entry.file->errorString();
                // Marking the entry failed makes the warning appear once per file. Later markers
                // skip this file while the other recordings' files go on.
                entry.failed = true;
                entry.file.reset();
                continue;
            }
        }
        // Each line is flushed as it is written, so the markers written so far are not held in a
        // buffer if the program ends.
        if (entry.file->write(line) != line.size() || !entry.file->flush()) {
            qCWarning(lcApi).noquote() << "The markers file" << entry.file->fileName()
                                       << "cannot be written:" << entry.file->errorString();
            entry.failed = true;
            entry.file.reset();
            continue;
        }
        ++written;
    }
    return written;
}
