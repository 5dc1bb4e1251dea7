// Address parsing ("host:port", "[v6]:port", bare hosts): any text parses
// or is refused without harm, and a parsed address written out parses back
// to the same address.
#include "fuzzsupport.h"

#include "network/ipaddress.h"

#include <QString>

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::quietQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));

    IpAddress address;
    if (address.parse(text)) {
        const QString written = address.toString();
        FUZZ_CHECK(!written.isEmpty());
        IpAddress again;
        FUZZ_CHECK(again.parse(written));
        FUZZ_CHECK(again == address);
        FUZZ_CHECK(again.toString() == written);

        IpAddress host;
        FUZZ_CHECK(host.parseHost(address.hostString(), address.port()));
        FUZZ_CHECK(host == address);

        address.toBytes();
        address.incremented(1);
        address.incremented(qint64(size) << 20);
    }

    IpAddress bare;
    bare.parseHost(text, int(size));
    bare.toString();
    return 0;
}
