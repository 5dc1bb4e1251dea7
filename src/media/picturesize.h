#pragma once

#include <QByteArray>

// The size a picture file declares in its header, read without decoding it
// (PNG, JPEG, BMP, PNM, TIFF, WebP, JPEG 2000, Radiance HDR and OpenEXR), so
// that a picture too large to decode is refused before it costs its memory.
// False when the header cannot be read or the format is none of these.
bool pictureSize(const QByteArray &nativePath, qint64 *width, qint64 *height);
