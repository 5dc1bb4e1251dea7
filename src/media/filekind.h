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

} // namespace Yx
