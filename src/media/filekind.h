#pragma once

#include <QByteArray>
#include <QString>

namespace Yx {

// What stands at a path when it is not a regular file, in words for a
// message ("a named pipe (FIFO)", "a device", "a folder", "a socket"),
// following links; empty for a regular file and for nothing at all. Reading
// a pipe or a device as a movie, a side file or a picture would wait without
// end or never stop; replacing one by a results file would break the system.
QString notRegularFile(const QByteArray &nativePath);
QString notRegularFile(const QString &path);

// A file name as bytes for a message or a results column: valid UTF-8 as it
// is, every byte that is not part of valid UTF-8 written "\xHH", and control
// characters written the same way, so that a name in any encoding shows
// without breaking the line and names its bytes exactly.
QString escapedFileName(const QByteArray &name);

} // namespace Yx
