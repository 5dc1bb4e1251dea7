#pragma once

#include "network/message.h"

#include <string>

namespace Protocole {

// The four letters of a message code packed big-endian ("QUIT" = 0x51554954).
constexpr std::uint32_t codeOf(const char (&letters)[5])
{
    return (std::uint32_t(std::uint8_t(letters[0])) << 24) | (std::uint32_t(std::uint8_t(letters[1])) << 16)
        | (std::uint32_t(std::uint8_t(letters[2])) << 8) | std::uint32_t(std::uint8_t(letters[3]));
}

constexpr std::uint32_t INFO = codeOf("INFO"); // stream description request
constexpr std::uint32_t TESK = codeOf("TESK"); // one JPEG frame request
constexpr std::uint32_t QUIT = codeOf("QUIT"); // the client leaves the connection
constexpr std::uint32_t CLBT = codeOf("CLBT"); // calibration text for the server

// The only unit on the connection: 4 bytes payload length and 4 bytes code
// (both unsigned big-endian), then the payload.
class BinMessage : public Message
{
public:
    BinMessage() = default;

    // Sets code and declared length and copies `length` bytes; returns isComplete().
    bool setContent(std::uint64_t code, std::uint64_t length, const std::uint8_t *bytes);
    bool setContent(std::uint64_t code, const std::string &text);
    // Takes the payload over without copying; the length is its size.
    bool setContent(std::uint64_t code, Bytes &&payload);

    std::uint64_t code() const { return m_code; }
    std::uint64_t length() const { return m_length; }
    const std::uint8_t *payload() const { return m_payload.data(); }
    std::size_t payloadSize() const { return m_payload.size(); }
    bool isComplete() const { return m_length == m_payload.size(); }

    void decode(const std::uint8_t *bytes, std::size_t size) override;
    // Empty when the declared length does not match the payload.
    Bytes encode() const override;
    void clear() override;

private:
    std::uint64_t m_length = 0;
    std::uint64_t m_code = 0;
    Bytes m_payload;
};

// Unsigned big-endian 32-bit number at `bytes`.
inline std::uint32_t readBigEndian32(const std::uint8_t *bytes)
{
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8)
        | std::uint32_t(bytes[3]);
}

} // namespace Protocole
