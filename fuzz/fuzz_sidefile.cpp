// The ".yxf" side-file reader: any file gives a layout and entries without
// harm; an entry with results holds exactly the layout's pair count, and a
// line written from an entry reads back to the same entry.
#include "fuzzsupport.h"

#include "media/sidefile.h"

#include <QBuffer>
#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::quietQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);

    const Yx::SideFileLayout layout = Yx::readSideFileLayout(device);
    FUZZ_CHECK(layout.lineCount >= 0 && layout.pairsPerLine >= 0);
    if (layout.lineCount > 0)
        FUZZ_CHECK(qint64(layout.lineCount) * layout.lineLength <= qint64(size));

    const int indexes[] = {-1, 0, 1, layout.lineCount / 2, layout.lineCount - 1, layout.lineCount, 1 << 30};
    for (int index : indexes) {
        const Yx::SideFileEntry entry = Yx::readSideFileEntry(device, layout, index);
        if (entry.pairs.empty())
            continue;
        FUZZ_CHECK(int(entry.pairs.size()) == layout.pairsPerLine);

        // Values the writer can represent come back unchanged.
        bool representable = true;
        for (const auto &pair : entry.pairs)
            representable &= qAbs(qint64(pair.first)) < 10000000 && qAbs(qint64(pair.second)) < 10000000;
        if (!representable || entry.timestamp.value() < 0)
            continue;
        const QByteArray line = Yx::sideFileLine(entry.timestamp, entry.pairs, layout.pairsPerLine);
        FUZZ_CHECK(line.endsWith("\r\n"));
        const Yx::SideFileEntry again = Yx::parseSideFileLine(line.left(line.size() - 2), layout.pairsPerLine);
        FUZZ_CHECK(again.pairs == entry.pairs);
    }
    return 0;
}
