// Command messages ("#key:value#..."): decoding any bytes never fails, and
// what was decoded encodes to text that decodes to the same pairs; the
// integer and decimal readers take every value.
#include "fuzzsupport.h"

#include "network/cmdmessage.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Protocole::CmdMessage message;
    message.decode(data, size);
    for (const auto &pair : message.pairs()) {
        FUZZ_CHECK(pair.first.find('#') == std::string::npos && pair.first.find(':') == std::string::npos);
        FUZZ_CHECK(pair.second.find('#') == std::string::npos);
        Protocole::readInteger(pair.second);
        Protocole::readDecimal(pair.second);
    }

    const Protocole::Bytes encoded = message.encode();
    Protocole::CmdMessage again;
    again.decode(encoded.data(), encoded.size());
    FUZZ_CHECK(again.pairs() == message.pairs());
    return 0;
}
