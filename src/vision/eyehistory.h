#pragma once

#include "vision/eye.h"

#include <deque>

// The recent open-eye results, oldest first, at most 50, and the eye averaged
// over them. Not thread-safe: the owner guards it.
class EyeHistory
{
public:
    static constexpr int capacity = 50;

    // Keeps the eye when it is open (openness above 0.01), dropping the oldest
    // entries beyond the capacity.
    void add(const Visage_::Eye &eye);
    void clear() { m_entries.clear(); }
    int size() const { return int(m_entries.size()); }
    const std::deque<Visage_::Eye> &entries() const { return m_entries; }

    // The current eye with centre, glint and radius averaged over the newest
    // entries (weights 0.4, 0.4, 0.2 for open eyes); unchanged with two
    // entries or fewer.
    Visage_::Eye smoothed(const Visage_::Eye &current) const;

private:
    std::deque<Visage_::Eye> m_entries;
};
