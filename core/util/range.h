#pragma once

#include <algorithm>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace util {

// A half-open range [begin, end) of unsigned 64-bit values: offsets, sectors or block numbers.
// Every constructor keeps begin <= end, so a range is empty exactly when both ends are equal.
// A plain value: copy it freely between threads.
class rangeset_t {
public:
    constexpr rangeset_t() = default;
    // The smaller value becomes the begin, the larger the end.
    constexpr rangeset_t(uint64_t a, uint64_t b) : m_begin(std::min(a, b)), m_end(std::max(a, b)) {}

    constexpr bool IsEmpty() const { return m_begin == m_end; }
    constexpr uint64_t Begin() const { return m_begin; }
    constexpr uint64_t End() const { return m_end; }
    constexpr uint64_t Size() const { return m_end - m_begin; }

    // True when every value of `other` lies here; an empty range counts as contained when its
    // position lies within [begin, end].
    constexpr bool Contains(const rangeset_t& other) const {
        return other.m_begin >= m_begin && other.m_end <= m_end;
    }
    // begin < other.end and other.begin < end: ranges that share a value, and an empty range
    // strictly inside the other; touching ranges do not intersect.
    constexpr bool Intersects(const rangeset_t& other) const {
        return m_begin < other.m_end && other.m_begin < m_end;
    }
    // The common part when the two intersect (an empty range strictly inside gives itself), else
    // nothing.
    static constexpr std::optional<rangeset_t> GetIntersection(const rangeset_t& a, const rangeset_t& b) {
        if (b.m_end > a.m_begin && a.m_end > b.m_begin)
            return rangeset_t(std::max(a.m_begin, b.m_begin), std::min(a.m_end, b.m_end));
        return std::nullopt;
    }
    // Grows this range by `other` when the two touch (this one's end is other's begin, or the
    // other way round) and returns true; otherwise changes nothing and returns false.
    constexpr bool Join(const rangeset_t& other) {
        if (m_end == other.m_begin) {
            m_end = other.m_end;
            return true;
        }
        if (m_begin == other.m_end) {
            m_begin = other.m_begin;
            return true;
        }
        return false;
    }

    constexpr bool operator==(const rangeset_t& other) const = default;

    // "[begin,end]" in decimal: the range {0, 512} gives "[0,512]".
    std::string ToString() const;

private:
    uint64_t m_begin = 0;
    uint64_t m_end = 0;
};

// Writes ToString.
std::ostream& operator<<(std::ostream& stream, const rangeset_t& range);

// A range as a message argument: its ToString.
std::string FormatArgument(const rangeset_t& range);

}  // namespace util
