#include "media/sidefile.h"
#include "media/logging.h"

#include <QDebug>
#include <QFile>
#include <QIODevice>

#include <cstdlib>
#include <limits>

namespace Yx {

namespace {

const QByteArray kLineEnd("\r\n");

// Optional sign then decimal digits only; false on anything else or overflow.
template <typename T> bool parseSigned(const QByteArray &text, T &out)
{
    int i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return false;
    // Accumulate negatively so that the lowest value parses too.
    T value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        const int digit = c - '0';
        if (value < (std::numeric_limits<T>::min() + digit) / 10)
            return false;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == std::numeric_limits<T>::min())
            return false;
        value = -value;
    }
    out = value;
    return true;
}

QByteArray withoutLineEnd(QByteArray line)
{
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace

QByteArray sideFileNumber(int value)
{
    if (value > 10000000 || value < -10000000)
        return QByteArrayLiteral("+0000000");
    const qint64 magnitude = std::llabs(qint64(value)) % 10000000;
    QByteArray text(value < 0 ? "-" : "+");
    text += QByteArray::number(magnitude).rightJustified(7, '0');
    return text;
}

QByteArray sideFileTimestamp(time_stamp timestamp)
{
    if (timestamp.value() <= 0)
        return QByteArray(kSideTimestampWidth, '0');
    // Wall-clock stamps have 16 digits from 2001 to 2286; smaller ones (made up
    // by tools) are zero-filled so that every line keeps the same length.
    return QByteArray::number(timestamp.value()).rightJustified(kSideTimestampWidth, '0');
}

QByteArray sideFileLine(time_stamp timestamp, const std::vector<frame_data> &pairs, int pairCount)
{
    QByteArray line = sideFileTimestamp(timestamp);
    line.reserve(line.size() + 18 * std::max<int>(pairCount, int(pairs.size())) + 2);
    int written = 0;
    for (const frame_data &pair : pairs) {
        line += ' ';
        line += sideFileNumber(pair.first);
        line += ' ';
        line += sideFileNumber(pair.second);
        ++written;
    }
    for (; written < pairCount; ++written)
        line += " +0000000 +0000000";
    line += kLineEnd;
    return line;
}

SideFileLayout readSideFileLayout(QIODevice &device)
{
    SideFileLayout layout;
    if (!device.seek(0))
        return layout;
    // A line is a few hundred bytes; a file without line ends is not read whole.
    const QByteArray first = device.readLine(1 << 16);
    if (first.isEmpty())
        return layout;
    const QList<QByteArray> pieces = withoutLineEnd(first).split(' ');
    layout.pairsPerLine = (pieces.size() - 1) / 2;
    // The line as stored, its own line end included (CR LF or LF).
    layout.lineLength = first.size();
    layout.lineCount = int(device.size() / layout.lineLength);
    return layout;
}

SideFileEntry parseSideFileLine(const QByteArray &line, int pairsPerLine)
{
    SideFileEntry entry;
    const QList<QByteArray> pieces = line.split(' ');
    qint64 stamp = 0;
    if (parseSigned(pieces.first().left(kSideTimestampWidth), stamp))
        entry.timestamp = time_stamp(stamp);
    if (pieces.size() != 1 + 2 * pairsPerLine || pieces.size() <= 1)
        return entry;
    entry.pairs.reserve(pairsPerLine);
    for (int i = 1; i + 1 < pieces.size(); i += 2) {
        int kind = 0, value = 0;
        if (!parseSigned(pieces[i], kind) || !parseSigned(pieces[i + 1], value)) {
            entry.pairs.clear(); // a damaged line gives no results rather than wrong ones
            return entry;
        }
        entry.pairs.emplace_back(kind, value);
    }
    return entry;
}

SideFileEntry readSideFileEntry(QIODevice &device, const SideFileLayout &layout, int index)
{
    if (layout.lineCount <= 0 || layout.lineLength <= 0)
        return {};
    if (index >= layout.lineCount)
        index = layout.lineCount - 1;
    if (index < 0)
        index = 0;
    const qint64 start = qint64(index) * layout.lineLength;
    if (!device.seek(start))
        return {};
    const QByteArray line = device.read(layout.lineLength);
    // Every line ends exactly where the layout says, and nowhere before: a
    // line that does not (or a line before it that was shorter or longer)
    // would give this frame another frame's time, or none.
    if (line.size() == layout.lineLength && line.indexOf('\n') == layout.lineLength - 1)
        return parseSideFileLine(withoutLineEnd(line), layout.pairsPerLine);

    SideFileEntry entry;
    entry.damaged = true;
    // Name the line where the damage starts, not every line it put out of step after it.
    bool previousWhole = index == 0;
    if (!previousWhole && device.seek(start - 1))
        previousWhole = device.read(1) == "\n";
    if (previousWhole) {
        const auto *file = qobject_cast<const QFile *>(&device);
        qCDebug(lcMedia).noquote() << QStringLiteral("Side file%1: line %2 does not end where its layout says (%3 bytes a "
                                             "line): frame %4 and the frames after it that are out of step have "
                                             "no recorded time or results.")
                                  .arg(file ? QStringLiteral(" ") + file->fileName() : QString())
                                  .arg(index + 1)
                                  .arg(layout.lineLength)
                                  .arg(index);
    }
    return entry;
}

SideFileWriter::~SideFileWriter()
{
    close();
}

bool SideFileWriter::open(const QString &path)
{
    close();
    m_failed = false;
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCDebug(lcMedia).noquote() << "Side file couldn't be opened:" << path << "(" + m_file.errorString() + ")";
        return false;
    }
    return true;
}

bool SideFileWriter::writeLine(time_stamp timestamp, const std::vector<frame_data> &pairs, int pairCount)
{
    return writeBytes(sideFileLine(timestamp, pairs, pairCount));
}

bool SideFileWriter::writeTextLine(const QByteArray &text)
{
    return writeBytes(text + kLineEnd);
}

bool SideFileWriter::writeBytes(const QByteArray &bytes)
{
    if (!m_file.isOpen())
        return false;
    if (m_file.write(bytes) != bytes.size() || !m_file.flush()) {
        if (!m_failed)
            qCDebug(lcMedia).noquote() << "Side file couldn't be written:" << m_file.fileName();
        m_failed = true;
        return false;
    }
    return true;
}

bool SideFileWriter::close()
{
    if (!m_file.isOpen())
        return !m_failed;
    if (!m_file.flush())
        m_failed = true;
    m_file.close();
    return !m_failed;
}

} // namespace Yx
