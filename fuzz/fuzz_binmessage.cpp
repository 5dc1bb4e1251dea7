// Binary messages (8-byte header, then the payload): any bytes decode to a
// complete message or to an empty one, and a decoded message encodes back
// to exactly the bytes it came from.
#include "fuzzsupport.h"

#include "network/binmessage.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Protocole::BinMessage message;
    message.decode(data, size);
    FUZZ_CHECK(message.isComplete());
    if (message.payloadSize() == 0 && message.code() == 0)
        return 0; // rejected (or an empty message with code 0)

    const Protocole::Bytes encoded = message.encode();
    FUZZ_CHECK(encoded.size() == size);
    FUZZ_CHECK(std::memcmp(encoded.data(), data, size) == 0);

    // The same payload taken over without copying says the same.
    Protocole::BinMessage moved;
    moved.setContent(message.code(), Protocole::Bytes(message.payload(), message.payload() + message.payloadSize()));
    FUZZ_CHECK(moved.encode() == encoded);
    return 0;
}
