#pragma once

#include <QString>
#include <QStringList>

// A results file written under a temporary name in the target's folder and
// renamed over the target only by commit(), so that the target holds either
// its earlier content or the whole new one, never a part. The temporary name
// keeps the target's suffix (movie writers choose the container by it). A
// pending file that is not committed is removed when it goes.
class PendingFile
{
public:
    explicit PendingFile(const QString &target);
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    // Reserves the temporary file (created empty); false with a sentence in
    // `error` when the folder cannot be written.
    bool create(QString *error);
    QString target() const { return m_target; }
    QString temporaryPath() const { return m_temporary; }
    bool isCommitted() const { return m_committed; }

    // Renames the temporary file over the target; an existing target keeps
    // its permissions. False with a sentence in `error` when that fails (the
    // temporary file is then removed and the target left as it was).
    bool commit(QString *error);
    // Removes the temporary file; the target is left as it was.
    void discard();

    // A sentence for the user about the first of `targets` that is in the
    // way ("X already exists; give <alternative> or --overwrite ..."), or an
    // empty text when none is. Anything but a regular file (a folder, a
    // device, a named pipe, a socket, followed through links) is in the way
    // whatever `overwrite` says: a results file only ever replaces a regular
    // file. commit() checks that again before it renames.
    static QString existingTarget(const QStringList &targets, bool overwrite, const QString &alternative);

private:
    QString m_target;
    QString m_temporary;
    bool m_committed = false;
};
