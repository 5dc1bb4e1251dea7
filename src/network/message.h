#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Protocole {

using Bytes = std::vector<std::uint8_t>;

// A unit of the frame-server protocol. Decoding replaces the content;
// failures leave the message empty, never throw.
class Message
{
public:
    virtual ~Message();
    virtual void decode(const std::uint8_t *bytes, std::size_t size) = 0;
    virtual Bytes encode() const = 0;
    virtual void clear() = 0;
};

} // namespace Protocole
