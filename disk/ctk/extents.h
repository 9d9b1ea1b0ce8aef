#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

#include "io/devices/io_dev.h"

namespace disklib {

// A run of whole blocks: the first block and the number of blocks.
struct SBlockRange {
    uint64_t block = 0;
    uint64_t count = 0;

    bool operator==(const SBlockRange&) const = default;
};

// A stretch of a disk or file: [offset, offset + length).
struct SExtent {
    uint64_t offset = 0;
    uint64_t length = 0;

    SExtent() = default;
    SExtent(uint64_t offset_, uint64_t length_) : offset(offset_), length(length_) {}
    bool operator==(const SExtent&) const = default;

    uint64_t GetEnd() const { return offset + length; }
    // The blocks lying wholly inside the extent; false (range untouched) when there is none.
    bool GetWholeBlocks(uint64_t blockSize, SBlockRange& range) const;
    // Overlapping or touching (one's end is the other's offset).
    bool OverlapsOrTouches(const SExtent& other) const;
    bool OverlapsOrTouches(uint64_t otherOffset, uint64_t otherLength) const;
    SExtent Union(const SExtent& other) const;
    // {0, 0} when they share no byte.
    SExtent Intersect(const SExtent& other) const;
};

// A list of extents as a vector, with the operations on the list as a whole.
class CExtentVector : public std::vector<SExtent> {
public:
    using std::vector<SExtent>::vector;

    // Appends to gaps every stretch of [0, size) that no extent covers; the extents must be sorted.
    void GetGaps(uint64_t size, std::vector<SExtent>& gaps) const;
    // Sorts by offset and merges extents that overlap or touch.
    void Normalize();
    // uint64 count, then uint64 offset and uint64 length per extent, little-endian.
    void Write(const boost::shared_ptr<io::io_dev_t>& device) const;
    // Appends the extents of that form. The stored count is not trusted: extents are appended one by
    // one, and a device that ends early fails with the binary stream's short-read text.
    void Read(const boost::shared_ptr<io::io_dev_t>& device);
};

// Extents kept sorted by offset, none overlapping or touching another: each one added is merged with
// every extent it overlaps or touches. No lock, one thread at a time.
class CExtentList {
public:
    void Add(uint64_t offset, uint64_t length);
    // Appends when the extent starts after the last one ends, grows the last one when it starts
    // within or right after it (true); changes nothing when it starts before the last one (false).
    bool AppendOrMergeLast(uint64_t offset, uint64_t length);
    // Replaces what the vector held with the extents in order.
    void ToVector(std::vector<SExtent>& out) const;
    size_t Count() const { return m_extents.size(); }
    void Clear() { m_extents.clear(); }

private:
    std::list<SExtent> m_extents;
};

}  // namespace disklib
