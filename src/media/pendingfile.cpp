#include "media/pendingfile.h"

#include "media/filekind.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString refusal(const QString &target, const QString &what)
{
    return QStringLiteral("%1 is %2, not a regular file: a results file only ever replaces a regular file; give a "
                          "file name.")
        .arg(nativePath(target), what);
}

} // namespace

namespace {

// A link is followed: the file it points to is the one replaced, the link stays.
QString resolved(const QString &target)
{
    const QFileInfo info(target);
    const QString canonical = info.isSymLink() ? info.canonicalFilePath() : QString();
    return canonical.isEmpty() ? target : canonical;
}

} // namespace

PendingFile::PendingFile(const QString &target) : m_target(resolved(target)) {}

PendingFile::~PendingFile()
{
    discard();
}

bool PendingFile::create(QString *error)
{
    discard();
    const QFileInfo info(m_target);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    // ".eye.avi.part-1234-0.avi": hidden, beside the target, unique to this
    // process, and with the target's suffix last.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name =
            QStringLiteral(".%1.part-%2-%3%4").arg(info.fileName()).arg(qint64(::getpid())).arg(attempt).arg(suffix);
        const QString path = info.dir().filePath(name);
        // Created with the permissions a new file gets (the user's umask),
        // and never over a file that is already there.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            m_temporary = path;
            m_committed = false;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    *error =
        QStringLiteral("Cannot write %1 (%2).").arg(nativePath(m_target), QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

bool PendingFile::commit(QString *error)
{
    if (m_temporary.isEmpty()) {
        *error = QStringLiteral("Nothing was written for %1.").arg(nativePath(m_target));
        return false;
    }
    const QByteArray from = QFile::encodeName(m_temporary), to = QFile::encodeName(m_target);
    // Checked again at the last moment: a device or a pipe put in the
    // target's place since the run began is not replaced either.
    const QString what = Yx::notRegularFile(to);
    if (!what.isEmpty()) {
        *error = refusal(m_target, what);
        discard();
        return false;
    }
    struct stat earlier;
    if (::stat(to.constData(), &earlier) == 0)
        ::chmod(from.constData(), earlier.st_mode & 07777);
    // rename() replaces the target in one step: readers see the old file or the new one.
    if (std::rename(from.constData(), to.constData()) != 0) {
        *error = QStringLiteral("Cannot put %1 in place (%2); the earlier file is left as it was.")
                     .arg(nativePath(m_target), QString::fromLocal8Bit(std::strerror(errno)));
        discard();
        return false;
    }
    m_temporary.clear();
    m_committed = true;
    return true;
}

void PendingFile::discard()
{
    if (!m_temporary.isEmpty())
        ::unlink(QFile::encodeName(m_temporary).constData());
    m_temporary.clear();
}

QString PendingFile::existingTarget(const QStringList &targets, bool overwrite, const QString &alternative)
{
    for (const QString &target : targets) {
        const QFileInfo info(target);
        if (info.isDir())
            return QStringLiteral("%1 is a folder; give a file name.").arg(nativePath(target));
        // A device or a pipe is never replaced, --overwrite or not: as root,
        // replacing /dev/null by a plain file would break the system.
        const QString what = Yx::notRegularFile(QFile::encodeName(target));
        if (!what.isEmpty())
            return refusal(target, what);
        if (!overwrite && info.exists())
            return QStringLiteral("%1 already exists; give %2 or --overwrite to replace it.")
                .arg(nativePath(target), alternative);
    }
    return QString();
}
