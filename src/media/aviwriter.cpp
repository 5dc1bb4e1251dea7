#include "media/aviwriter.h"
#include "media/logging.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace Yx {

namespace {

// Entries reserved in the super index: one per segment of at most 1 GiB. A
// movie with more segments still plays; the segments past these are found by
// reading on.
const int kSuperIndexEntries = 1024;
const int kSuperIndexBytes = 24 + 16 * kSuperIndexEntries;
const int kDmlhBytes = 248;

const quint32 kAvifHasIndex = 0x10;
const quint32 kAvifIsInterleaved = 0x100;
const quint32 kAviifKeyframe = 0x10;
// In a standard index entry's size: the picture is not a key picture.
const quint32 kDeltaPicture = 0x80000000u;

// Little-endian bytes of the headers and indexes.
class Bytes
{
public:
    void fourcc(const char *code) { m_data.append(code, 4); }
    void u16(quint16 v)
    {
        const char b[2] = {char(v & 0xff), char(v >> 8)};
        m_data.append(b, 2);
    }
    void u32(quint32 v)
    {
        const char b[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
        m_data.append(b, 4);
    }
    void u64(quint64 v)
    {
        u32(quint32(v & 0xffffffffu));
        u32(quint32(v >> 32));
    }
    void zeros(int count) { m_data.append(count, '\0'); }
    int size() const { return m_data.size(); }
    const QByteArray &data() const { return m_data; }

private:
    QByteArray m_data;
};

} // namespace

AviWriter::~AviWriter()
{
    close();
}

void AviWriter::fail(const char *what)
{
    if (!m_failed)
        qCDebug(lcMedia).noquote() << "Movie couldn't be written:" << m_path << "(" + QString::fromLatin1(what) + ":"
                           << QString::fromLocal8Bit(strerror(errno)) + ")";
    m_failed = true;
}

bool AviWriter::writeAt(qint64 position, const void *data, size_t size)
{
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t written = ::pwrite(m_fd, bytes, size, off_t(position));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            fail("write");
            return false;
        }
        bytes += written;
        position += written;
        size -= size_t(written);
    }
    return true;
}

bool AviWriter::append(const void *data, size_t size)
{
    if (!writeAt(m_end, data, size))
        return false;
    m_end += qint64(size);
    return true;
}

bool AviWriter::patch32(qint64 position, quint32 value)
{
    const unsigned char b[4] = {static_cast<unsigned char>(value & 0xff), static_cast<unsigned char>((value >> 8) & 0xff),
                                static_cast<unsigned char>((value >> 16) & 0xff),
                                static_cast<unsigned char>(value >> 24)};
    return writeAt(position, b, 4);
}

bool AviWriter::open(const QString &path, int width, int height, double fps, const char *fourcc)
{
    std::memcpy(m_fourcc, fourcc, 4);
    close();
    m_path = path;
    m_failed = false;
    m_fps = fps > 0 ? fps : 30.0;
    m_end = m_riffStart = m_moviStart = 0;
    m_totalFrames = m_firstRiffFrames = 0;
    m_segments = 0;
    m_largestFrame = 0;
    m_entries.clear();
    // Room for a segment of pictures of 1 KB or more, reserved once: the
    // list then grows in place as pictures come (only the part used takes
    // memory), instead of being copied to ever larger blocks that leave the
    // earlier ones behind as the allocator's free space.
    m_entries.reserve(size_t(m_segmentLimit / 1024));

    m_fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        qCDebug(lcMedia).noquote() << "Movie couldn't be opened:" << path << "(" + QString::fromLocal8Bit(strerror(errno)) + ")";
        return false;
    }

    // The rate as a fraction: whole rates exactly, others to a thousandth.
    const bool whole = std::abs(m_fps - std::round(m_fps)) < 1e-9;
    const quint32 scale = whole ? 1 : 1000;
    const quint32 rate = quint32(std::llround(m_fps * scale));

    Bytes h;
    h.fourcc("RIFF");
    h.u32(0); // patched
    h.fourcc("AVI ");
    h.fourcc("LIST");
    const int hdrlSizeAt = h.size();
    h.u32(0);
    h.fourcc("hdrl");

    h.fourcc("avih");
    h.u32(56);
    h.u32(quint32(std::llround(1e6 / m_fps))); // microseconds per frame
    m_avihBytesPerSecAt = h.size();
    h.u32(0);
    h.u32(0); // padding granularity
    m_avihFlagsAt = h.size();
    h.u32(kAvifIsInterleaved); // the index flag comes with the index, at the close
    m_avihFramesAt = h.size();
    h.u32(0);
    h.u32(0); // initial frames
    h.u32(1); // streams
    m_avihBufferAt = h.size();
    h.u32(0);
    h.u32(quint32(width));
    h.u32(quint32(height));
    h.zeros(16);

    h.fourcc("LIST");
    const int strlSizeAt = h.size();
    h.u32(0);
    h.fourcc("strl");
    h.fourcc("strh");
    h.u32(56);
    h.fourcc("vids");
    h.fourcc(m_fourcc);
    h.u32(0); // flags
    h.u16(0); // priority
    h.u16(0); // language
    h.u32(0); // initial frames
    h.u32(scale);
    h.u32(rate);
    h.u32(0); // start
    m_strhLengthAt = h.size();
    h.u32(0);
    m_strhBufferAt = h.size();
    h.u32(0);
    h.u32(0xffffffffu); // quality: default
    h.u32(0);           // sample size: varies
    h.u16(0);
    h.u16(0);
    h.u16(quint16(width));
    h.u16(quint16(height));

    h.fourcc("strf");
    h.u32(40);
    h.u32(40);
    h.u32(quint32(width));
    h.u32(quint32(height));
    h.u16(1);  // planes
    h.u16(24); // bits per pixel of the decoded picture
    h.fourcc(m_fourcc);
    h.u32(quint32(width) * quint32(height) * 3);
    h.zeros(16);

    h.fourcc("indx");
    h.u32(kSuperIndexBytes);
    m_superIndexAt = h.size();
    h.u16(4); // longs per entry
    h.u16(0); // sub type 0, type 0: an index of indexes
    h.u32(0); // entries in use
    h.fourcc("00dc");
    h.zeros(12);
    h.zeros(16 * kSuperIndexEntries);
    const int strlEnd = h.size();

    h.fourcc("LIST");
    h.u32(4 + 8 + kDmlhBytes);
    h.fourcc("odml");
    h.fourcc("dmlh");
    h.u32(kDmlhBytes);
    m_dmlhFramesAt = h.size();
    h.zeros(kDmlhBytes);
    const int hdrlEnd = h.size();

    QByteArray header = h.data();
    auto put32 = [&header](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            header[at + i] = char((v >> (8 * i)) & 0xff);
    };
    put32(hdrlSizeAt, quint32(hdrlEnd - hdrlSizeAt - 4));
    put32(strlSizeAt, quint32(strlEnd - strlSizeAt - 4));

    if (!append(header.constData(), size_t(header.size())) || !startSegment()) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    return true;
}

bool AviWriter::startSegment()
{
    Bytes b;
    if (m_segments > 0) {
        m_riffStart = m_end;
        b.fourcc("RIFF");
        b.u32(0);
        b.fourcc("AVIX");
    }
    m_moviStart = m_end + b.size();
    b.fourcc("LIST");
    b.u32(4);
    b.fourcc("movi");
    m_entries.clear();
    if (!append(b.data().constData(), size_t(b.size())))
        return false;
    return commitCounts();
}

bool AviWriter::commitCounts()
{
    // Sizes first, then counts: a reader never counts a picture whose bytes
    // lie outside the lists.
    bool ok = patch32(m_riffStart + 4, quint32(m_end - m_riffStart - 8));
    ok = ok && patch32(m_moviStart + 4, quint32(m_end - m_moviStart - 8));
    if (m_segments == 0)
        ok = ok && patch32(m_avihFramesAt, quint32(m_firstRiffFrames));
    ok = ok && patch32(m_strhLengthAt, quint32(m_totalFrames));
    ok = ok && patch32(m_dmlhFramesAt, quint32(m_totalFrames));
    return ok;
}

bool AviWriter::writeFrame(const void *picture, size_t size, bool key)
{
    if (m_fd < 0 || m_failed || size >= 0x7fffffffu)
        return false;
    const qint64 chunk = 8 + qint64(size) + qint64(size & 1);
    // Room for the picture and for the indexes of the segment it closes.
    const qint64 indexes = 32 + 8 * qint64(m_entries.size() + 1) + (m_segments == 0 ? 8 + 16 * qint64(m_entries.size() + 1) : 0);
    if (!m_entries.empty() && m_end + chunk + indexes - m_riffStart > m_segmentLimit) {
        if (!finishSegment() || !startSegment())
            return false;
    }

    // The whole chunk in one write: header, picture, padding to an even size.
    m_chunk.resize(size_t(chunk));
    const char header[8] = {'0', '0', 'd', 'c', char(size & 0xff), char((size >> 8) & 0xff), char((size >> 16) & 0xff),
                            char((size >> 24) & 0xff)};
    std::memcpy(m_chunk.data(), header, 8);
    std::memcpy(m_chunk.data() + 8, picture, size);
    if (size & 1)
        m_chunk[size_t(chunk) - 1] = 0;
    if (!writeAt(m_end, m_chunk.data(), m_chunk.size()))
        return false;
    m_entries.push_back({quint32(m_end - m_riffStart), quint32(size) | (key ? 0u : kDeltaPicture)});
    m_end += chunk;
    ++m_totalFrames;
    if (m_segments == 0)
        ++m_firstRiffFrames;
    m_largestFrame = std::max(m_largestFrame, quint32(size));
    return commitCounts();
}

bool AviWriter::finishSegment()
{
    // The standard index of this segment closes its list of pictures:
    // offsets from the segment's start to each picture's bytes.
    Bytes ix;
    ix.fourcc("ix00");
    ix.u32(quint32(24 + 8 * m_entries.size()));
    ix.u16(2);
    ix.u16(0x0100); // sub type 0, type 1: an index of chunks
    ix.u32(quint32(m_entries.size()));
    ix.fourcc("00dc");
    ix.u64(quint64(m_riffStart));
    ix.u32(0);
    for (const Entry &e : m_entries) {
        ix.u32(e.offset + 8);
        ix.u32(e.size); // top bit set: a picture that needs the ones before it
    }
    const qint64 ixAt = m_end;
    if (!append(ix.data().constData(), size_t(ix.size())))
        return false;
    bool ok = patch32(m_moviStart + 4, quint32(m_end - m_moviStart - 8));

    if (m_segments == 0) {
        // AVI 1.0 index of the first segment, for readers that know no other.
        Bytes idx;
        idx.fourcc("idx1");
        idx.u32(quint32(16 * m_entries.size()));
        for (const Entry &e : m_entries) {
            idx.fourcc("00dc");
            idx.u32(e.size & kDeltaPicture ? 0u : kAviifKeyframe);
            idx.u32(quint32(m_riffStart + e.offset - (m_moviStart + 8)));
            idx.u32(e.size & ~kDeltaPicture);
        }
        ok = ok && append(idx.data().constData(), size_t(idx.size()));
        ok = ok && patch32(m_avihFlagsAt, kAvifHasIndex | kAvifIsInterleaved);
    }
    ok = ok && patch32(m_riffStart + 4, quint32(m_end - m_riffStart - 8));

    if (ok && m_segments < kSuperIndexEntries) {
        Bytes entry;
        entry.u64(quint64(ixAt));
        entry.u32(quint32(ix.size()));
        entry.u32(quint32(m_entries.size()));
        ok = writeAt(m_superIndexAt + 24 + 16 * qint64(m_segments), entry.data().constData(), size_t(entry.size()));
        ok = ok && patch32(m_superIndexAt + 4, quint32(m_segments + 1));
    }
    ++m_segments;
    m_entries.clear();
    return ok;
}

bool AviWriter::close()
{
    if (m_fd < 0)
        return !m_failed;
    if (!m_failed) {
        if (finishSegment()) {
            // Figures readers use to size their buffers.
            patch32(m_avihBufferAt, m_largestFrame);
            patch32(m_strhBufferAt, m_largestFrame);
            patch32(m_avihBytesPerSecAt, quint32(std::min(double(0xffffffffu), m_largestFrame * m_fps)));
        }
    }
    if (::close(m_fd) != 0)
        fail("close");
    m_fd = -1;
    return !m_failed;
}

} // namespace Yx
