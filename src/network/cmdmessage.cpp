#include "network/cmdmessage.h"

#include <string_view>

namespace Protocole {

void CmdMessage::add(const std::string &key, const std::string &value)
{
    m_pairs.emplace_back(key, value);
}

CmdMessage::Pair CmdMessage::get(const std::string &key) const
{
    for (const Pair &p : m_pairs)
        if (p.first == key)
            return p;
    return Pair("NONE", std::string());
}

void CmdMessage::decode(const std::uint8_t *bytes, std::size_t size)
{
    // Read in place: an answer may be as large as a frame, and is not copied.
    decodeText(bytes && size ? reinterpret_cast<const char *>(bytes) : "", bytes ? size : 0);
}

void CmdMessage::decode(const std::string &text)
{
    decodeText(text.data(), text.size());
}

void CmdMessage::decodeText(const char *text, std::size_t size)
{
    clear();
    const std::string_view all(text, size);
    std::size_t start = 0;
    while (m_pairs.size() < maxPairs) {
        const std::size_t end = all.find('#', start);
        const std::string_view piece = all.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const std::size_t colon = piece.find(':');
        if (colon != std::string_view::npos)
            add(std::string(piece.substr(0, colon)), std::string(piece.substr(colon + 1)));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
}

std::string CmdMessage::toText() const
{
    std::string text;
    for (const Pair &p : m_pairs) {
        text += '#';
        text += p.first;
        text += ':';
        text += p.second;
    }
    return text;
}

Bytes CmdMessage::encode() const
{
    const std::string text = toText();
    return Bytes(text.begin(), text.end());
}

void CmdMessage::clear()
{
    m_pairs.clear();
}

// Both readers accumulate in unsigned arithmetic so that values longer than
// 32 bits wrap instead of overflowing a signed integer; the divisor is a
// double, so any number of fraction digits stays defined (it only reaches
// infinity, and the value 0, past 308 digits).
std::int32_t readInteger(const std::string &value)
{
    std::uint32_t n = 0;
    for (char c : value)
        n = n * 10u + std::uint32_t(int(c) - '0');
    return std::int32_t(n);
}

double readDecimal(const std::string &value)
{
    std::uint32_t mantissa = 0;
    double divisor = 1;
    int sign = 1;
    bool point = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (i == 0 && c == '-') {
            sign = -1;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            mantissa = mantissa * 10u + std::uint32_t(int(c) - '0');
            if (point)
                divisor *= 10;
        }
    }
    return double(std::int32_t(mantissa)) * sign / divisor;
}

} // namespace Protocole
