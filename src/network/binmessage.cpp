/*
 * Builds and parses messages framed as length, code and payload. The declared length is kept apart
 * from the bytes held, so isComplete() shows whether the two agree, and encode() refuses a message
 * where they differ.
 */
#include "network/binmessage.h"
#include "network/logging.h"


namespace Protocole {

namespace {

void appendBigEndian32(Bytes &out, std::uint64_t value)
{
    const auto v = std::uint32_t(value); // the low 32 bits go on the wire
    out.push_back(std::uint8_t(v >> 24));
    out.push_back(std::uint8_t(v >> 16));
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

} // namespace

bool BinMessage::setContent(std::uint64_t code, std::uint64_t length, const std::uint8_t *bytes)
{
    m_code = code;
    m_length = length;
    // A null pointer with a nonzero length keeps the length but no bytes, so setContent(QUIT, 5,
    // nullptr) returns false and encode() then gives nothing.
    if (length > 0 && bytes)
        m_payload.assign(bytes, bytes + length);
    else
        m_payload.clear();
    return isComplete();
}

bool BinMessage::setContent(std::uint64_t code, const std::string &text)
{
    return setContent(code, text.size(), reinterpret_cast<const std::uint8_t *>(text.data()));
}

bool BinMessage::setContent(std::uint64_t code, Bytes &&payload)
{
    m_code = code;
    m_payload = std::move(payload);
    m_length = m_payload.size();
    return isComplete();
}

void BinMessage::decode(const std::uint8_t *bytes, std::size_t size)
{
    if (size < 8 || !bytes) {
        qCInfo(lcNetwork).noquote().nospace() << "Not enough data";
        clear();
        return;
    }
    m_length = readBigEndian32(bytes);
    m_code = readBigEndian32(bytes + 4);
    // The declared length must cover exactly the bytes after the 8-byte header: 12 bytes with a
    // length field of 4 decode, but 13 bytes are rejected.
    if (m_length != size - 8) {
        qCInfo(lcNetwork).noquote().nospace() << "Bin message not valide";
        clear();
        return;
    }
    m_payload.assign(bytes + 8, bytes + size);
}

Bytes BinMessage::encode() const
{
    Bytes out;
    if (!isComplete())
        return out;
    out.reserve(m_payload.size() + 8);
    appendBigEndian32(out, m_length);
    appendBigEndian32(out, m_code);
    out.insert(out.end(), m_payload.begin(), m_payload.end());
    return out;
}

void BinMessage::clear()
{
    m_code = 0;
    m_length = 0;
    m_payload.clear();
}

} // namespace Protocole
