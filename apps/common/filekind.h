#pragma once

#include <QByteArray>
#include <QString>

#include "media/filekind.h"

using Yx::notRegularFile;

// A file name as bytes for a message or a results column: valid UTF-8 as it
// is, every byte that is not part of valid UTF-8 written "\xHH", and control
// characters written the same way, so that a name in any encoding shows
// without breaking the line and names its bytes exactly.
QString escapedFileName(const QByteArray &name);
