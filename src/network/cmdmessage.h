#pragma once

#include "network/message.h"

#include <string>
#include <utility>

namespace Protocole {

// Key/value pairs written as "#key:value#key:value"; keys hold neither '#'
// nor ':', values may hold ':'. Pairs keep their order; keys may repeat.
class CmdMessage : public Message
{
public:
    using Pair = std::pair<std::string, std::string>;
    // Pairs one decoded message keeps; later ones are dropped. An INFO answer
    // has eleven, so this only stops a peer from making us hold millions.
    static constexpr std::size_t maxPairs = 1024;

    void add(const std::string &key, const std::string &value);
    // The first pair with exactly that key, or ("NONE", "").
    Pair get(const std::string &key) const;
    const std::vector<Pair> &pairs() const { return m_pairs; }

    // Never fails: pieces without ':' are dropped, and pairs past maxPairs.
    void decode(const std::uint8_t *bytes, std::size_t size) override;
    void decode(const std::string &text);
    Bytes encode() const override;
    std::string toText() const;
    void clear() override;

private:
    void decodeText(const char *text, std::size_t size);

    std::vector<Pair> m_pairs;
};

// The integer form of an INFO value: decimal digits, most significant first;
// "" gives 0. Other characters are not validated.
std::int32_t readInteger(const std::string &value);
// The decimal form: optional leading '-', digits with at most one '.'; "" gives 0.
double readDecimal(const std::string &value);

} // namespace Protocole
