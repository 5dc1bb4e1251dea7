/*
 * Reads a picture's width and height from its first bytes without decoding it. pictureSize opens
 * the file by its native name, reads up to 4096 bytes and picks a format by its signature. It
 * takes the size from fixed header offsets or, for JPEG and TIFF, by seeking through the file with
 * the helpers above. It returns false for an unknown format or an unreadable header; the outputs
 * may be partly written then.
 */
#include "media/picturesize.h"

#include <QFile>

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

quint32 be16(const unsigned char *b) { return quint32(b[0]) << 8 | b[1]; }
quint32 be32(const unsigned char *b) { return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | b[3]; }
quint32 le16(const unsigned char *b) { return quint32(b[1]) << 8 | b[0]; }
quint32 le32(const unsigned char *b) { return quint32(b[3]) << 24 | quint32(b[2]) << 16 | quint32(b[1]) << 8 | b[0]; }

bool jpegSize(QFile &file, qint64 *width, qint64 *height)
{
    unsigned char b[9];
    qint64 at = 2;
    for (int markers = 0; markers < 10000; ++markers) {
        if (!file.seek(at) || file.read(reinterpret_cast<char *>(b), 4) != 4 || b[0] != 0xff)
            return false;
        const unsigned char marker = b[1];
        if (marker == 0xff) { // fill byte
            ++at;
            continue;
        }
        // Markers without a length segment move on by two bytes.
        if (marker == 0xd8 || (marker >= 0xd0 && marker <= 0xd7) || marker == 0x01) {
            at += 2;
            continue;
        }
        if (marker == 0xd9 || marker == 0xda)
            return false; // no frame header before the data
        const quint32 length = be16(b + 2);
        if (length < 2)
            return false;
        // The next five bytes follow the length: byte 0 is skipped, the height is at 1 and the
        // width at 3, both big-endian. 0xc4, 0xc8 and 0xcc are skipped like any other segment.
        if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) {
            if (file.read(reinterpret_cast<char *>(b), 5) != 5)
                return false;
            *height = be16(b + 1);
            *width = be16(b + 3);
            return true;
        }
        // The length counts its own two bytes but not the marker's, so a segment of length 16 at 2
        // puts the next marker at 20.
        at += 2 + length;
    }
    return false;
}

bool tiffSize(QFile &file, bool little, qint64 *width, qint64 *height)
{
    const auto u16 = [little](const unsigned char *b) { return little ? le16(b) : be16(b); };
    const auto u32 = [little](const unsigned char *b) { return little ? le32(b) : be32(b); };
    unsigned char b[12];
    if (!file.seek(4) || file.read(reinterpret_cast<char *>(b), 4) != 4)
        return false;
    const quint32 ifd = u32(b);
    if (!file.seek(ifd) || file.read(reinterpret_cast<char *>(b), 2) != 2)
        return false;
    const quint32 entries = u16(b);
    bool haveWidth = false, haveHeight = false;
    // Each entry is 12 bytes: tag, type, then a value at offset 8, read as 16 bits for type 3 and
    // 32 bits for type 4; entries of other types are skipped. At most 1000 entries are read.
    for (quint32 i = 0; i < entries && i < 1000; ++i) {
        if (file.read(reinterpret_cast<char *>(b), 12) != 12)
            return false;
        const quint32 tag = u16(b), type = u16(b + 2);
        const qint64 value = type == 3 ? qint64(u16(b + 8)) : type == 4 ? qint64(u32(b + 8)) : -1;
        if (value < 0)
            continue;
        if (tag == 256)
            *width = value, haveWidth = true;
        else if (tag == 257)
            *height = value, haveHeight = true;
    }
    return haveWidth && haveHeight;
}

// The first number of PNM header text at `pos` (comments skipped).
bool pnmNumber(const QByteArray &head, int *pos, qint64 *value)
{
    // Skips blanks and '#' comments up to their line end. With "P6\n# x\n640 480" and position 2,
    // the first call reads 640 and stops at the space; the second reads 480.
    while (*pos < head.size()) {
        const char c = head[*pos];
        if (c == '#') {
            while (*pos < head.size() && head[*pos] != '\n')
                ++*pos;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++*pos;
        } else {
            break;
        }
    }
    int digits = 0;
    *value = 0;
    // At most 12 digits are read, so the value stays well inside qint64.
    while (*pos < head.size() && head[*pos] >= '0' && head[*pos] <= '9' && digits < 12) {
        *value = *value * 10 + (head[*pos] - '0');
        ++*pos;
        ++digits;
    }
    return digits > 0;
}

} // namespace

bool pictureSize(const QByteArray &nativePath, qint64 *width, qint64 *height)
{
    // By its bytes: a name in any encoding opens.
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QFile file;
    // O_NONBLOCK keeps the open of a named pipe from waiting for a writer; a failed open leaves
    // the sizes untouched.
    if (fd < 0)
        return false;
    // QFile takes the descriptor only when its open succeeds, and then closes it itself.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    const QByteArray head = file.read(4096);
    const auto *b = reinterpret_cast<const unsigned char *>(head.constData());
    const int n = head.size();
    // The first chunk must be the header, whose width and height are big-endian at 16 and 20.
    if (n >= 24 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0 && std::memcmp(b + 12, "IHDR", 4) == 0) {
        *width = be32(b + 16);
        *height = be32(b + 20);
        return true;
    }
    if (n >= 3 && b[0] == 0xff && b[1] == 0xd8)
        return jpegSize(file, width, height);
    if (n >= 26 && b[0] == 'B' && b[1] == 'M') {
        // A 12-byte header stores 16-bit sizes; longer headers store signed 32-bit sizes at 18 and
        // 22.
        if (le32(b + 14) == 12) {
            *width = le16(b + 18);
            *height = le16(b + 20);
        } else {
            *width = qint32(le32(b + 18));
            *height = qint32(le32(b + 22));
            if (*height < 0)
                *height = -*height; // rows stored top-down
        }
        return true;
    }
    if (n >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6') {
        int pos = 2;
        return pnmNumber(head, &pos, width) && pnmNumber(head, &pos, height);
    }
    if (n >= 8 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) || (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42)))
        return tiffSize(file, b[0] == 'I', width, height);
    if (n >= 30 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0) {
        // VP8 keeps 14 bits of each size. VP8L packs both sizes, minus one, into 14-bit fields of
        // one word, and VP8X stores 24-bit sizes minus one, so a stored 639 means 640.
        if (std::memcmp(b + 12, "VP8 ", 4) == 0) {
            *width = le16(b + 26) & 0x3fff;
            *height = le16(b + 28) & 0x3fff;
            return true;
        }
        if (std::memcmp(b + 12, "VP8L", 4) == 0) {
            const quint32 bits = le32(b + 21);
            *width = (bits & 0x3fff) + 1;
            *height = ((bits >> 14) & 0x3fff) + 1;
            return true;
        }
        if (std::memcmp(b + 12, "VP8X", 4) == 0) {
            *width = qint64(b[24] | b[25] << 8 | b[26] << 16) + 1;
            *height = qint64(b[27] | b[28] << 8 | b[29] << 16) + 1;
            return true;
        }
        return false;
    }
    // JPEG 2000: the image header box gives height then width.
    const int ihdr = head.indexOf("ihdr");
    // The box is found by its name anywhere in the first 4096 bytes; a codestream without that box
    // falls through to the next test.
    if (n >= 12 && (std::memcmp(b + 4, "jP  ", 4) == 0 || (b[0] == 0xff && b[1] == 0x4f)) && ihdr >= 0 && ihdr + 12 <= n) {
        *height = be32(b + ihdr + 4);
        *width = be32(b + ihdr + 8);
        return true;
    }
    // A bare codestream has its width and height, big-endian, at 8 and 12.
    if (n >= 4 && b[0] == 0xff && b[1] == 0x4f && b[2] == 0xff && b[3] == 0x51 && n >= 16) {
        *width = be32(b + 8);
        *height = be32(b + 12);
        return true;
    }
    // Radiance HDR: header lines, an empty line, then "-Y rows +X columns".
    if (head.startsWith("#?")) {
        const int blank = head.indexOf("\n\n");
        if (blank < 0)
            return false;
        const int end = head.indexOf('\n', blank + 2);
        // With "-Y 480 +X 640" on that line, rowsFirst holds and the size is 640 by 480; a line
        // that is not four fields fails.
        const QList<QByteArray> parts = head.mid(blank + 2, end < 0 ? -1 : end - blank - 2).simplified().split(' ');
        if (parts.size() != 4)
            return false;
        bool okA = false, okB = false;
        const qint64 a = parts[1].toLongLong(&okA), c = parts[3].toLongLong(&okB);
        const bool rowsFirst = parts[0].endsWith('Y');
        *height = rowsFirst ? a : c;
        *width = rowsFirst ? c : a;
        return okA && okB;
    }
    // OpenEXR: the data window attribute, a box of four 32-bit integers.
    if (n >= 4 && le32(b) == 20000630u) {
        const QByteArray key("dataWindow\0box2i\0", 17);
        const int at = head.indexOf(key);
        // The name and type take 17 bytes, and 4 more are skipped before the box of minimum x,
        // minimum y, maximum x and maximum y.
        if (at < 0 || at + 17 + 4 + 16 > n)
            return false;
        const unsigned char *box = b + at + 17 + 4;
        *width = qint64(qint32(le32(box + 8))) - qint32(le32(box)) + 1;
        *height = qint64(qint32(le32(box + 12))) - qint32(le32(box + 4)) + 1;
        return true;
    }
    return false;
}
