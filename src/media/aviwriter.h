#pragma once

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace Yx {

// Writes a movie of compressed pictures (MJPG, or another codec's packets)
// as AVI 2.0 (OpenDML): a first RIFF "AVI " segment with
// the headers and the AVI 1.0 index, then RIFF "AVIX" segments of at most
// 1 GiB each, every segment indexed by a standard index chunk that the super
// index of the stream header points to, so files of any length play and seek.
//
// Every picture goes to the file at once (no buffering in the process) and is
// then counted in the headers, so a recording whose process dies keeps every
// picture counted so far: readers play it up to the last whole picture even
// without the indexes, which are written when the movie is closed.
class AviWriter
{
public:
    AviWriter() = default;
    ~AviWriter();
    AviWriter(const AviWriter &) = delete;
    AviWriter &operator=(const AviWriter &) = delete;

    // Creates or truncates `path` for pictures of `width` x `height` at `fps`
    // (below or at 0: 30), compressed with the codec `fourcc` (four ASCII
    // bytes, such as "MJPG" or "H264"). False (and a debug line) when the file
    // cannot be written.
    bool open(const QString &path, int width, int height, double fps, const char *fourcc = "MJPG");
    bool isOpen() const { return m_fd >= 0; }

    // Appends one compressed picture; `key` when it decodes on its own (every
    // JPEG picture does). False (and a debug line, once) when it could not be
    // written; the movie then keeps the pictures written before.
    bool writeFrame(const void *picture, size_t size, bool key = true);

    // Writes the indexes and closes; false when a write failed on the way.
    bool close();

    // Pictures written (all segments).
    qint64 frameCount() const { return m_totalFrames; }
    // Largest size of a segment, bytes; 1 GiB unless a test asks for small segments.
    void setSegmentLimit(qint64 bytes) { m_segmentLimit = std::min(bytes, kMaxSegmentBytes); }

private:
    // A segment's offsets are 32-bit.
    static constexpr qint64 kMaxSegmentBytes = (qint64(1) << 32) - 1;
    // One picture of the current segment, kept until the segment's index is
    // written: 8 bytes a picture (a segment is less than 4 GiB, so its
    // offsets fit 32 bits). A long recording holds at most one segment's.
    struct Entry
    {
        quint32 offset; // of the chunk header, from the segment's "RIFF"
        quint32 size;   // of the picture, without header and padding; top bit set: not a key picture
    };

    bool writeAt(qint64 position, const void *data, size_t size);
    bool append(const void *data, size_t size);
    bool patch32(qint64 position, quint32 value);
    bool startSegment();
    bool finishSegment();
    bool commitCounts();
    void fail(const char *what);

    int m_fd = -1;
    QString m_path;
    bool m_failed = false;
    qint64 m_segmentLimit = qint64(1) << 30;
    qint64 m_end = 0;          // bytes written so far (the file's length)
    qint64 m_riffStart = 0;    // the current segment's "RIFF"
    qint64 m_moviStart = 0;    // the current segment's "LIST" of pictures
    qint64 m_totalFrames = 0;  // in all segments
    qint64 m_firstRiffFrames = 0;
    int m_segments = 0;        // segments finished
    quint32 m_largestFrame = 0;
    std::vector<Entry> m_entries; // pictures of the current segment
    std::vector<char> m_chunk;    // the chunk being written
    // Header fields patched as the movie grows (absolute file positions).
    qint64 m_avihFlagsAt = 0;
    qint64 m_avihFramesAt = 0;
    qint64 m_avihBufferAt = 0;
    qint64 m_avihBytesPerSecAt = 0;
    qint64 m_strhLengthAt = 0;
    qint64 m_strhBufferAt = 0;
    qint64 m_superIndexAt = 0; // the "indx" chunk's data
    qint64 m_dmlhFramesAt = 0;
    double m_fps = 30.0;
    char m_fourcc[4] = {'M', 'J', 'P', 'G'};
};

} // namespace Yx
