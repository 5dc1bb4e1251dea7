/*
 * Helpers for checking and showing file names. notRegularFile classifies what stat finds at a
 * path. escapedFileName walks a byte name with a UTF-8 validator, copying valid sequences and
 * writing every other byte as a hex escape.
 */
#include "media/filekind.h"

#include <QFile>

#include <sys/stat.h>

namespace Yx {

QString notRegularFile(const QByteArray &nativePath)
{
    struct stat st;
    // stat follows links. A path that cannot be stat'ed returns empty, the same as a regular file.
    if (::stat(nativePath.constData(), &st) != 0 || S_ISREG(st.st_mode))
        return QString();
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(st.st_mode))
        return QStringLiteral("a named pipe (FIFO)");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(st.st_mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

QString notRegularFile(const QString &path)
{
    return notRegularFile(QFile::encodeName(path));
}

namespace {

// Length of the valid UTF-8 sequence at `i`, 0 when there is none.
int utf8Sequence(const QByteArray &s, int i)
{
    // A read past the end gives 0, which is never a continuation byte, so a sequence cut short by
    // the end gives length 0.
    const auto byte = [&s](int k) { return k < s.size() ? quint8(s[k]) : 0; };
    const quint8 c = byte(i);
    const auto cont = [&byte](int k) { return (byte(k) & 0xc0) == 0x80; };
    if (c < 0x80)
        return 1;
    // 0xc0 and 0xc1 fall through to 0 because they could only start overlong two-byte forms.
    if (c >= 0xc2 && c <= 0xdf)
        return cont(i + 1) ? 2 : 0;
    if (c >= 0xe0 && c <= 0xef) {
        const quint8 d = byte(i + 1);
        if ((c == 0xe0 && d < 0xa0) || (c == 0xed && d > 0x9f))
            return 0; // overlong, or a surrogate
        return cont(i + 1) && cont(i + 2) ? 3 : 0;
    }
    if (c >= 0xf0 && c <= 0xf4) {
        const quint8 d = byte(i + 1);
        // Below 0x90 after 0xf0 is overlong, and above 0x8f after 0xf4 lies beyond U+10FFFF.
        if ((c == 0xf0 && d < 0x90) || (c == 0xf4 && d > 0x8f))
            return 0;
        return cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    }
    return 0;
}

} // namespace

QString escapedFileName(const QByteArray &name)
{
    QString text;
    text.reserve(name.size());
    for (int i = 0; i < name.size();) {
        const int length = utf8Sequence(name, i);
        const quint8 c = quint8(name[i]);
        // A bad byte is escaped on its own, and decoding restarts at the next byte. For example,
        // the bytes 41 FF 0A give "A\xFF\x0A".
        if (length == 0 || (length == 1 && (c < 0x20 || c == 0x7f))) {
            text += QStringLiteral("\\x") + QStringLiteral("%1").arg(c, 2, 16, QLatin1Char('0')).toUpper();
            ++i;
            continue;
        }
        text += QString::fromUtf8(name.constData() + i, length);
        i += length;
    }
    return text;
}

} // namespace Yx
