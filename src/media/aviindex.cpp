#include "media/aviindex.h"
#include "media/videodecoder.h"

#include <QFile>

#include <opencv2/core/mat.hpp>
#include <opencv2/imgproc.hpp>

#include <turbojpeg.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Yx {

namespace {

// No picture of a movie is larger than this: a chunk that says more is damaged.
const quint32 kMaxPictureBytes = 256u << 20;
// Bytes read at a time while looking for the next picture chunk.
const qint64 kSearchBlock = qint64(1) << 20;

quint32 le32(const char *b)
{
    return quint32(quint8(b[0])) | quint32(quint8(b[1])) << 8 | quint32(quint8(b[2])) << 16
           | quint32(quint8(b[3])) << 24;
}

quint64 le64(const char *b)
{
    return quint64(le32(b)) | quint64(le32(b + 4)) << 32;
}

quint16 le16(const char *b)
{
    return quint16(quint8(b[0]) | quint8(b[1]) << 8);
}

bool is(const char *id, const char *code)
{
    return std::memcmp(id, code, 4) == 0;
}

// A chunk or list name: four letters, digits or spaces.
bool isChunkId(const char *id)
{
    for (int i = 0; i < 4; ++i) {
        const char c = id[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ' || c == '_'))
            return false;
    }
    return true;
}

bool isMjpegCode(const char *code)
{
    return is(code, "MJPG") || is(code, "mjpg") || is(code, "JPEG") || is(code, "jpeg");
}

// The picture ends with the end-of-image marker, padding zeros aside.
bool endsWithEndMarker(const std::vector<unsigned char> &bytes)
{
    size_t end = bytes.size();
    while (end > 0 && bytes[end - 1] == 0)
        --end;
    return end >= 2 && bytes[end - 2] == 0xff && bytes[end - 1] == 0xd9;
}

// Bytes of a picture read to tell a key picture (its headers come first).
const size_t kHeadBytes = 256;
// Pictures a decoder may hold back before it gives out the one asked for.
const int kMaxDecoderDelay = 16;
// Decoded pictures kept for the reads that follow (a decoder that reorders).
const size_t kKeptPictures = 16;

} // namespace

// The decoder's place in the stream and what it learned on the way.
struct AviIndex::Decoding
{
    VideoDecoder decoder;
    bool opened = false;
    int next = -1;             // picture to hand on next; -1: start again at a key picture
    bool chainBroken = false;  // a picture since the last key picture was damaged
    std::set<int> broken;      // pictures decoded from a damaged chain
    std::map<int, cv::Mat> kept; // decoded, not asked for yet
};

AviIndex::AviIndex() = default;

AviIndex::~AviIndex()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool AviIndex::readAt(qint64 at, void *data, qint64 size) const
{
    if (at < 0 || size < 0 || at + size > m_fileSize)
        return false;
    char *bytes = static_cast<char *>(data);
    while (size > 0) {
        const ssize_t got = ::pread(m_fd, bytes, size_t(size), off_t(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        at += got;
        size -= got;
    }
    return true;
}

bool AviIndex::open(const QString &path)
{
    m_pictures.clear();
    m_source = NONE;
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (m_fd < 0)
        return false;
    struct stat st;
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    m_fileSize = qint64(st.st_size);
    if (!parseHeaders() || m_moviLists.empty()) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    if (readSuperIndex() || readOldIndex()) {
        m_source = INDEX;
    } else {
        m_pictures.clear();
        m_source = CHUNKS;
        scanChunks();
    }
    return true;
}

bool AviIndex::parseHeaders()
{
    qint64 pos = 0;
    bool first = true;
    char handler[4] = {0, 0, 0, 0}, compression[4] = {0, 0, 0, 0};
    quint32 avihFrames = 0, strhFrames = 0, dmlhFrames = 0;
    while (pos + 12 <= m_fileSize) {
        char head[12];
        if (!readAt(pos, head, 12) || !is(head, "RIFF"))
            break;
        if (!is(head + 8, first ? "AVI " : "AVIX"))
            break;
        // A size of 0 or past the end: a segment whose recording did not finish.
        const quint32 riffSize = le32(head + 4);
        const qint64 end = riffSize < 4 || pos + 8 + qint64(riffSize) > m_fileSize ? m_fileSize : pos + 8 + riffSize;
        qint64 at = pos + 12;
        while (at + 8 <= end) {
            char chunk[12];
            if (!readAt(at, chunk, 8) || !isChunkId(chunk))
                break;
            const quint32 size = le32(chunk + 4);
            const bool list = is(chunk, "LIST");
            if (list && !readAt(at + 8, chunk + 8, 4))
                break;
            if (list && is(chunk + 8, "movi")) {
                const qint64 listEnd = size < 4 || at + 8 + qint64(size) > end ? end : at + 8 + qint64(size);
                m_moviLists.emplace_back(at + 12, listEnd);
            } else if (first && list && is(chunk + 8, "hdrl")) {
                // The headers: the main header, each stream's list, the extended header.
                const qint64 hdrlEnd = std::min(end, at + 8 + qint64(size));
                qint64 h = at + 12;
                int stream = -1;
                while (h + 8 <= hdrlEnd) {
                    char sub[12];
                    if (!readAt(h, sub, 8) || !isChunkId(sub))
                        break;
                    const quint32 subSize = le32(sub + 4);
                    if (is(sub, "LIST")) {
                        if (!readAt(h + 8, sub + 8, 4))
                            break;
                        // Descend into the stream lists and the extended header's list.
                        if (is(sub + 8, "strl"))
                            ++stream;
                        h += 12;
                        continue;
                    }
                    char data[56] = {};
                    const qint64 want = std::min<qint64>(subSize, qint64(sizeof data));
                    if (!readAt(h + 8, data, want))
                        break;
                    if (is(sub, "avih") && want >= 40) {
                        avihFrames = le32(data + 16);
                        m_width = int(le32(data + 32));
                        m_height = int(le32(data + 36));
                    } else if (is(sub, "strh") && want >= 36 && m_stream < 0 && is(data, "vids")) {
                        m_stream = stream;
                        std::memcpy(handler, data + 4, 4);
                        const quint32 scale = le32(data + 20), rate = le32(data + 24);
                        m_fps = scale > 0 ? double(rate) / scale : 0.0;
                        strhFrames = le32(data + 32);
                    } else if (is(sub, "strf") && want >= 20 && m_stream == stream && stream >= 0) {
                        std::memcpy(compression, data + 16, 4);
                    } else if (is(sub, "indx") && m_stream == stream && stream >= 0) {
                        m_superIndex = h + 8;
                        m_superIndexSize = subSize;
                    } else if (is(sub, "dmlh") && want >= 4) {
                        dmlhFrames = le32(data);
                    }
                    h += 8 + qint64(subSize) + (subSize & 1);
                }
            } else if (first && is(chunk, "idx1")) {
                m_oldIndex = at + 8;
                m_oldIndexSize = size;
            }
            at += 8 + qint64(size) + (size & 1);
        }
        first = false;
        pos = end + (end & 1);
    }
    m_announced = int(std::min<quint32>(0x7fffffff, dmlhFrames > 0 ? dmlhFrames : strhFrames > 0 ? strhFrames : avihFrames));
    // The stream format's compression names the codec; the stream header's
    // handler is only a hint (a writer's preference) and stands in without it.
    if (isMjpegCode(compression) || isMjpegCode(handler))
        std::memcpy(m_codec, "MJPG", 4);
    else if (VideoDecoder::decodes(compression))
        std::memcpy(m_codec, compression, 4);
    else if (VideoDecoder::decodes(handler))
        std::memcpy(m_codec, handler, 4);
    else
        return false;
    return m_stream >= 0 && m_stream < 100;
}

bool AviIndex::isMjpeg() const
{
    return std::memcmp(m_codec, "MJPG", 4) == 0;
}

// A JPEG picture has its start and end markers at least; a picture that
// repeats the one before it may take a single byte in the other codecs.
quint32 AviIndex::minimumPictureBytes() const
{
    return isMjpeg() ? 4 : 1;
}

// JPEG, MPEG-4 and H.264 pictures open with a start code; the older
// Microsoft MPEG-4 pictures have none, and are told by the chunk that follows.
bool AviIndex::hasStartCode() const
{
    return !(std::memcmp(m_codec, "MP4", 3) == 0 || std::memcmp(m_codec, "mp4", 3) == 0
             || std::memcmp(m_codec, "DIV3", 4) == 0 || std::memcmp(m_codec, "div3", 4) == 0);
}

bool AviIndex::startsPicture(const unsigned char *bytes, size_t size) const
{
    if (isMjpeg())
        return size >= 2 && bytes[0] == 0xff && bytes[1] == 0xd8;
    if (!hasStartCode())
        return false;
    return size >= 4 && bytes[0] == 0 && bytes[1] == 0 && (bytes[2] == 1 || (bytes[2] == 0 && bytes[3] == 1));
}

bool AviIndex::isPictureChunk(const char id[4]) const
{
    return id[0] == char('0' + m_stream / 10) && id[1] == char('0' + m_stream % 10) && id[2] == 'd'
           && (id[3] == 'c' || id[3] == 'b');
}

bool AviIndex::readSuperIndex()
{
    if (m_superIndex < 0 || m_superIndexSize < 24)
        return false;
    char head[24];
    if (!readAt(m_superIndex, head, 24) || le16(head) != 4 || head[3] != 0)
        return false;
    const quint32 inUse = le32(head + 4);
    if (inUse == 0 || 24 + qint64(inUse) * 16 > qint64(m_superIndexSize))
        return false;
    std::vector<char> entries(size_t(inUse) * 16);
    if (!readAt(m_superIndex + 24, entries.data(), qint64(entries.size())))
        return false;
    qint64 lastEnd = 0;
    for (quint32 e = 0; e < inUse; ++e) {
        const qint64 at = qint64(le64(entries.data() + 16 * e));
        char ix[32];
        if (!readAt(at, ix, 32) || !isChunkId(ix) || le16(ix + 8) != 2 || ix[11] != 1)
            return false;
        const quint32 count = le32(ix + 12);
        const quint32 chunkSize = le32(ix + 4);
        if (24 + qint64(count) * 8 > qint64(chunkSize))
            return false;
        const qint64 base = qint64(le64(ix + 20));
        std::vector<char> pairs(size_t(count) * 8);
        if (!readAt(at + 32, pairs.data(), qint64(pairs.size())))
            return false;
        for (quint32 i = 0; i < count; ++i) {
            Picture picture;
            picture.offset = base + qint64(le32(pairs.data() + 8 * i));
            const quint32 size = le32(pairs.data() + 8 * i + 4);
            picture.size = size & 0x7fffffffu;
            picture.key = isMjpeg() || !(size & 0x80000000u);
            if (picture.offset < 8 || picture.offset + qint64(picture.size) > m_fileSize)
                return false;
            lastEnd = std::max(lastEnd, picture.offset + qint64(picture.size));
            m_pictures.push_back(picture);
        }
    }
    // Segments past the super index's room are found by their chunks.
    std::vector<std::pair<qint64, qint64>> rest;
    for (const auto &list : m_moviLists)
        if (list.first >= lastEnd)
            rest.push_back(list);
    if (!rest.empty()) {
        const auto all = m_moviLists;
        m_moviLists = rest;
        scanChunks();
        m_moviLists = all;
    }
    return !m_pictures.empty();
}

bool AviIndex::readOldIndex()
{
    m_pictures.clear();
    if (m_oldIndex < 0 || m_oldIndexSize < 16)
        return false;
    const qint64 size = std::min<qint64>(m_oldIndexSize, m_fileSize - m_oldIndex) / 16 * 16;
    std::vector<char> entries(size_t(std::max<qint64>(0, size)));
    if (entries.empty() || !readAt(m_oldIndex, entries.data(), qint64(entries.size())))
        return false;
    // Offsets count from the "movi" name of the first list, or, in some
    // files, from the start of the file: the first entry tells which.
    const qint64 movi = m_moviLists.front().first - 4;
    qint64 base = -1;
    for (size_t e = 0; e + 16 <= entries.size(); e += 16) {
        const char *entry = entries.data() + e;
        if (!isPictureChunk(entry))
            continue;
        char id[4];
        const qint64 offset = qint64(le32(entry + 8));
        if (readAt(movi + offset, id, 4) && std::memcmp(id, entry, 4) == 0)
            base = movi;
        else if (readAt(offset, id, 4) && std::memcmp(id, entry, 4) == 0)
            base = 0;
        break;
    }
    if (base < 0)
        return false;
    qint64 lastEnd = 0;
    for (size_t e = 0; e + 16 <= entries.size(); e += 16) {
        const char *entry = entries.data() + e;
        if (!isPictureChunk(entry))
            continue;
        Picture picture;
        picture.offset = base + qint64(le32(entry + 8)) + 8;
        picture.size = le32(entry + 12);
        picture.key = isMjpeg() || (le32(entry + 4) & 0x10);
        if (picture.offset + qint64(picture.size) > m_fileSize) {
            m_pictures.clear();
            return false;
        }
        lastEnd = std::max(lastEnd, picture.offset + qint64(picture.size));
        m_pictures.push_back(picture);
    }
    // The old index covers the first segment only: later ones by their chunks.
    if (!m_pictures.empty() && m_moviLists.size() > 1) {
        const auto saved = m_moviLists;
        m_moviLists.assign(saved.begin() + 1, saved.end());
        scanChunks();
        m_moviLists = saved;
    }
    return !m_pictures.empty();
}

void AviIndex::scanChunks()
{
    double meanChunk = 0; // bytes a picture takes in the file, header and padding included
    int measured = 0;
    for (const auto &list : m_moviLists) {
        qint64 pos = list.first;
        const qint64 end = list.second;
        while (pos + 8 <= end) {
            char head[12];
            if (!readAt(pos, head, 8))
                return;
            const quint32 size = le32(head + 4);
            const qint64 next = pos + 8 + qint64(size) + (size & 1);
            bool whole = isChunkId(head);
            if (whole && isPictureChunk(head)) {
                if (pos + 8 + qint64(size) > m_fileSize)
                    return; // cut short: the movie ends before this picture
                // A picture chunk is believed when its bytes begin a picture
                // or a chunk follows it; otherwise its header is damaged too
                // and its size means nothing.
                unsigned char start[kHeadBytes] = {};
                const size_t head = std::min<size_t>(size, kHeadBytes);
                readAt(pos + 8, start, qint64(head));
                char after[4];
                whole = size <= kMaxPictureBytes
                        && (startsPicture(start, head) || next + 8 > end
                            || (readAt(next, after, 4) && isChunkId(after)));
                if (whole) {
                    Picture picture;
                    picture.offset = pos + 8;
                    picture.size = size;
                    picture.key = isMjpeg() || VideoDecoder::isKey(m_codec, start, head);
                    m_pictures.push_back(picture);
                    ++measured;
                    meanChunk += (double(next - pos) - meanChunk) / measured;
                    pos = next;
                    continue;
                }
            } else if (whole && is(head, "LIST")) {
                // A list of chunks inside the pictures' list ("rec "): read on inside it.
                pos += 12;
                continue;
            } else if (whole && next <= end) {
                pos = next; // another chunk (sound, an index, padding)
                continue;
            }
            // A damaged stretch: go on at the next picture chunk, counting the
            // pictures that fit in between as lost.
            const qint64 found = resync(pos + 1, end);
            if (found < 0)
                return;
            if (measured == 0) {
                // Nothing measured yet: the size of the picture found stands for the others.
                char foundHead[8];
                if (readAt(found, foundHead, 8))
                    meanChunk = 8 + double(le32(foundHead + 4));
            }
            const int lost =
                std::max(1, int(std::llround(double(found - pos) / std::max(1.0, meanChunk))));
            for (int i = 0; i < lost; ++i)
                m_pictures.push_back(Picture());
            m_lost += lost;
            pos = found;
        }
    }
}

qint64 AviIndex::resync(qint64 from, qint64 end) const
{
    const char digits[2] = {char('0' + m_stream / 10), char('0' + m_stream % 10)};
    std::vector<char> block;
    for (qint64 at = from; at + 8 <= end; at += kSearchBlock - 8) {
        const qint64 length = std::min(kSearchBlock, end - at);
        block.resize(size_t(length));
        if (!readAt(at, block.data(), length))
            return -1;
        for (qint64 i = 0; i + 8 <= length; ++i) {
            const char *id = block.data() + i;
            if (id[0] != digits[0] || id[1] != digits[1] || id[2] != 'd' || (id[3] != 'c' && id[3] != 'b'))
                continue;
            const quint32 size = le32(id + 4);
            const qint64 position = at + i;
            if (size < minimumPictureBytes() || size > kMaxPictureBytes || position + 8 + qint64(size) > end)
                continue;
            unsigned char start[4];
            if (readAt(position + 8, start, 4) && startsPicture(start, 4))
                return position;
            // Pictures without a start code: a chunk follows, or the list ends.
            const qint64 next = position + 8 + qint64(size) + (size & 1);
            char after[4];
            if (!hasStartCode() && (next == end || (readAt(next, after, 4) && isChunkId(after))))
                return position;
        }
        if (at + length >= end)
            break;
    }
    return -1;
}

bool AviIndex::readBytes(int index, std::vector<unsigned char> &bytes) const
{
    const Picture &picture = m_pictures[size_t(index)];
    if (picture.offset < 0 || picture.size < minimumPictureBytes() || picture.size > kMaxPictureBytes)
        return false;
    bytes.resize(picture.size);
    return readAt(picture.offset, bytes.data(), qint64(bytes.size()));
}

AviIndex::Read AviIndex::read(int index, cv::Mat &image, int maxSide, QString *why, bool grey) const
{
    image.release();
    const auto say = [why](const QString &text) {
        if (why)
            *why = text;
    };
    if (index < 0 || index >= count()) {
        say(QStringLiteral("no such picture"));
        return DAMAGED;
    }
    const Picture &picture = m_pictures[size_t(index)];
    if (picture.offset < 0) {
        say(QStringLiteral("lost in a damaged stretch of the file"));
        return DAMAGED;
    }
    if (picture.size < minimumPictureBytes() || picture.size > kMaxPictureBytes) {
        say(QStringLiteral("its chunk is damaged"));
        return DAMAGED;
    }
    if (!isMjpeg()) {
        const Read read = readDecoded(index, image, maxSide, why);
        if (read == PICTURE && grey && image.channels() == 3)
            cv::cvtColor(image, image, cv::COLOR_BGR2GRAY);
        return read;
    }
    std::vector<unsigned char> bytes;
    if (!readBytes(index, bytes)) {
        say(QStringLiteral("its bytes cannot be read"));
        return DAMAGED;
    }
    return readJpeg(bytes, image, maxSide, why, grey);
}

AviIndex::Read AviIndex::readJpeg(const std::vector<unsigned char> &bytes, cv::Mat &image, int maxSide,
                                  QString *why, bool grey) const
{
    const auto say = [why](const QString &text) {
        if (why)
            *why = text;
    };
    tjhandle decoder = tjInitDecompress();
    if (!decoder) {
        say(QStringLiteral("no JPEG decoder"));
        return DAMAGED;
    }
    Read result = PICTURE;
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(decoder, bytes.data(), bytes.size(), &width, &height, &subsampling, &colourspace) != 0
        || width <= 0 || height <= 0) {
        say(QStringLiteral("its bytes are not a JPEG picture"));
        result = DAMAGED;
    } else if (width > maxSide || height > maxSide) {
        say(QStringLiteral("it is %1 x %2 pixels, above the bound of %3 on a side").arg(width).arg(height).arg(maxSide));
        result = TOO_LARGE;
    } else {
        image.create(height, width, grey ? CV_8UC1 : CV_8UC3);
        // A warning (a stray byte, a marker out of place) still gives the
        // whole picture; a picture cut short or zeroed does not end with its
        // end-of-image marker.
        if (tjDecompress2(decoder, bytes.data(), bytes.size(), image.data, width, 0, height,
                          grey ? TJPF_GRAY : TJPF_BGR, 0) != 0
            && (tjGetErrorCode(decoder) != TJERR_WARNING || !endsWithEndMarker(bytes))) {
            say(QStringLiteral("its JPEG data is damaged"));
            image.release();
            result = DAMAGED;
        }
    }
    tjDestroy(decoder);
    return result;
}

AviIndex::Read AviIndex::readDecoded(int index, cv::Mat &image, int maxSide, QString *why) const
{
    const auto say = [why](const QString &text) {
        if (why)
            *why = text;
    };
    if (m_width > maxSide || m_height > maxSide) {
        say(QStringLiteral("it is %1 x %2 pixels, above the bound of %3 on a side")
                .arg(m_width)
                .arg(m_height)
                .arg(maxSide));
        return TOO_LARGE;
    }
    std::lock_guard<std::mutex> lock(m_decodeLock);
    if (!m_decoding) {
        m_decoding = std::make_unique<Decoding>();
        m_decoding->opened = m_decoding->decoder.open(m_codec, m_width, m_height, maxSide);
    }
    Decoding &d = *m_decoding;
    if (!d.opened) {
        say(QStringLiteral("the codec %1 cannot be decoded here").arg(codec()));
        return DAMAGED;
    }
    const auto take = [&](cv::Mat &picture) -> Read {
        if (d.broken.count(index) || picture.empty()) {
            say(QStringLiteral("a picture it is decoded from is damaged"));
            return DAMAGED;
        }
        if (picture.cols > maxSide || picture.rows > maxSide) {
            say(QStringLiteral("it is %1 x %2 pixels, above the bound of %3 on a side")
                    .arg(picture.cols)
                    .arg(picture.rows)
                    .arg(maxSide));
            return TOO_LARGE;
        }
        image = picture;
        return PICTURE;
    };
    const auto kept = d.kept.find(index);
    if (kept != d.kept.end()) {
        cv::Mat picture = kept->second;
        d.kept.erase(d.kept.begin(), std::next(kept));
        return take(picture);
    }

    // Decoding starts again at the nearest key picture, unless the decoder
    // already stands between it and the picture asked for.
    int key = index;
    while (key > 0 && !m_pictures[size_t(key)].key)
        --key;
    if (d.next < 0 || index < d.next || key > d.next) {
        d.decoder.reset();
        d.kept.clear();
        d.broken.clear();
        d.chainBroken = false;
        d.next = key;
    }

    std::vector<unsigned char> bytes;
    bool drained = false;
    int lastOut = -1; // number of the last picture the decoder gave out
    const auto collect = [&] {
        cv::Mat picture;
        int number = -1;
        while (d.decoder.receive(picture, number)) {
            lastOut = number;
            if (picture.empty()) {
                // Decoded with errors: so is every picture decoded from it.
                d.broken.insert(number);
                d.chainBroken = true;
            }
            if (number >= index) {
                d.kept[number] = picture.clone();
                if (d.kept.size() > kKeptPictures)
                    d.kept.erase(d.kept.begin());
            }
        }
    };
    for (;;) {
        collect();
        const auto found = d.kept.find(index);
        if (found != d.kept.end()) {
            cv::Mat picture = found->second;
            d.kept.erase(d.kept.begin(), std::next(found));
            const Read result = take(picture);
            d.broken.erase(d.broken.begin(), d.broken.upper_bound(index));
            return result;
        }
        if (drained || d.next > index + kMaxDecoderDelay)
            break;
        if (d.next >= count()) {
            // The last pictures: the decoder gives out what it holds.
            d.decoder.drain();
            drained = true;
            continue;
        }
        const int n = d.next++;
        const Picture &p = m_pictures[size_t(n)];
        if (p.key)
            d.chainBroken = false;
        const bool sent = readBytes(n, bytes) && d.decoder.send(n, bytes.data(), bytes.size());
        if (sent && d.decoder.delay() == 0) {
            // A decoder that holds nothing back gives the picture out now, or never.
            lastOut = -1;
            collect();
            if (lastOut != n) {
                d.chainBroken = true;
                d.broken.insert(n);
            }
        }
        if (!sent) {
            // Its data is damaged, and so is every picture decoded from it
            // until the next key picture.
            d.chainBroken = true;
            d.broken.insert(n);
            if (n == index)
                break;
        } else if (d.chainBroken) {
            d.broken.insert(n);
        }
    }
    // A drained decoder takes no more pictures: the next read starts again.
    if (drained)
        d.next = -1;
    say(d.broken.count(index) ? QStringLiteral("its data is damaged") : QStringLiteral("it could not be decoded"));
    return DAMAGED;
}

} // namespace Yx
