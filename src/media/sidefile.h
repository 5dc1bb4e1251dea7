#pragma once

#include "media/frame.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <vector>

class QIODevice;

// The ".yxf" timestamp side file: one fixed-length text line per movie frame,
// line i belonging to frame i. A line is the frame's timestamp (16 digits,
// microseconds since 1970 UTC), then for every result pair " kind value" with
// each number written as 8 characters ("+0000005", "-0000012"), filled with
// "+0000000" pairs up to the recording's declared pair count, then CR LF.
// Both the recorder and the movie reader go through this module.
namespace Yx {

// Timestamp field width; zero and negative timestamps are sixteen '0'.
constexpr int kSideTimestampWidth = 16;

// 8-character number: sign, then 7 zero-filled digits. Magnitudes over
// 10,000,000 are written "+0000000"; exactly 10,000,000 loses its leading
// digit ("+0000000", "-0000000"), as files already written expect.
QByteArray sideFileNumber(int value);

// Timestamp field: the decimal microseconds, zero-filled to 16 digits, or
// sixteen '0' when the timestamp is 0 or negative.
QByteArray sideFileTimestamp(time_stamp timestamp);

// One whole line, CR LF included: the timestamp, every pair of `pairs` in
// order, then filler pairs up to `pairCount` pairs.
QByteArray sideFileLine(time_stamp timestamp, const std::vector<frame_data> &pairs, int pairCount);

// Layout of a side file, taken from its first line.
struct SideFileLayout
{
    int pairsPerLine = 0;
    int lineLength = 0; // bytes per line, line end included
    int lineCount = 0;
};

// What one line holds once read back.
struct SideFileEntry
{
    time_stamp timestamp;
    std::vector<frame_data> pairs;
    // The line does not end where the layout says (a line before it, or
    // itself, is shorter or longer than the first): nothing of it is used.
    bool damaged = false;
};

// Reads the layout from the first line of an open, seekable device. Lines may
// end in CR LF or LF alone. An empty device gives lineCount 0.
SideFileLayout readSideFileLayout(QIODevice &device);

// Reads the line of frame `index`. Indexes at or past the end read the last
// line and negative ones the first line. The timestamp is 0 when the field
// does not parse; the pairs are empty when the line does not hold exactly the
// layout's pair count of well-formed numbers. A line that does not end where
// the layout says is damaged: timestamp 0, no pairs; the first damaged line
// of a run is named on the debug log.
SideFileEntry readSideFileEntry(QIODevice &device, const SideFileLayout &layout, int index);

// Parses the pieces of one line without its line end (exposed for tests and tools).
SideFileEntry parseSideFileLine(const QByteArray &line, int pairsPerLine);

// Writes side-file lines (and other CR LF text lines, such as the CSV export)
// to a file. Lines go out whole and are flushed at once, so a reader or a crash
// sees only complete lines. Writes are dropped while the file is not open.
class SideFileWriter
{
public:
    SideFileWriter() = default;
    ~SideFileWriter();
    SideFileWriter(const SideFileWriter &) = delete;
    SideFileWriter &operator=(const SideFileWriter &) = delete;

    // Creates or truncates `path`; false (and a debug line) when it cannot.
    bool open(const QString &path);
    bool isOpen() const { return m_file.isOpen(); }
    // False when a write or the flush failed since the file was opened.
    bool failed() const { return m_failed; }

    // One side-file line for a frame.
    bool writeLine(time_stamp timestamp, const std::vector<frame_data> &pairs, int pairCount);
    // `text` followed by CR LF.
    bool writeTextLine(const QByteArray &text);

    // Closes the file; false when the close (final flush) failed.
    bool close();

private:
    bool writeBytes(const QByteArray &bytes);

    QFile m_file;
    bool m_failed = false;
};

} // namespace Yx
