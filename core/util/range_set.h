#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/util/range.h"

namespace util {

// A list of half-open ranges with set arithmetic: the changed-block and allocation arithmetic of
// the disk library.
//
// The list may hold empty, overlapping and unordered ranges until an operation normalises it.
// A normalised set is sorted by begin, holds no empty range, and each range ends strictly below
// the next one's begin (overlapping and touching ranges are merged).
//
// Copies share one vector: an in-place operation through one copy is seen through all of them.
// Clone and the static operations make sets with a vector of their own and leave their arguments
// unchanged.
//
// Threads: no lock. Copies of one set are one object: any thread may read them while none changes
// them; an in-place operation needs the caller's serialisation against every user of the vector.
//
// Costs: Normalize sorts (O(n log n), skipped when already sorted) and sweeps in place. Subtract,
// Intersect and their static forms are O((|A| + |B|) log) when they normalise; without normalising
// they keep the surviving pieces where they were and add split-off tails at the end, which takes
// O(|A| * |B|) comparisons.
class CRangeSet {
public:
    using ranges_t = std::vector<rangeset_t>;
    using const_iterator = ranges_t::const_iterator;

    // An empty set with a vector of its own.
    CRangeSet();
    // A set holding that one range, also when it is empty.
    explicit CRangeSet(const rangeset_t& range);

    // The ranges in their current order.
    const ranges_t& GetRanges() const { return *m_ranges; }
    const_iterator begin() const { return m_ranges->begin(); }
    const_iterator end() const { return m_ranges->end(); }
    // The number of ranges (empty ones included until an operation removes them).
    size_t Count() const { return m_ranges->size(); }
    // True when the set holds no range at all.
    bool IsEmpty() const { return m_ranges->empty(); }

    // The sum of the ranges' sizes (64-bit wrap-around): overlapping ranges count twice until
    // the set is normalised.
    uint64_t TotalSize() const;

    // Appends the range as it is: no normalisation, no removal of empty ranges. The way to build
    // a large set, normalised once at the end.
    void Append(const rangeset_t& range) { m_ranges->push_back(range); }

    // By begin, ascending; ranges with equal begins in no particular order.
    void Sort();
    // Drops the empty ranges; the others keep their order.
    void RemoveEmpty();
    void Normalize();

    // Appends the other set's ranges after this one's, then normalises, or with normalize false
    // only drops empty ranges (which scans the whole set: see Append).
    void Add(const CRangeSet& other, bool normalize = true);
    void Add(const rangeset_t& range, bool normalize = true);

    // Removes every value that lies in the other set. Without normalising, each surviving piece
    // stays where its range was and split-off tails follow at the end in the order they were made.
    void Subtract(const CRangeSet& other, bool normalize = true);
    void Subtract(const rangeset_t& range, bool normalize = true);
    // Subtract of one range, under the name the image code uses.
    void SubtractRange(const rangeset_t& range, bool normalize = true) { Subtract(range, normalize); }

    // Keeps only the values that also lie in the other set: Subtract(Difference(this, other)).
    void Intersect(const CRangeSet& other, bool normalize = true);
    void Intersect(const rangeset_t& range, bool normalize = true);

    // Moves every range by the offset. An empty set or an offset of 0 changes nothing (not even
    // the order). With normalized false the set is normalised first. Only the first and the last
    // range are checked against the limits 0 and 2^64 - 1, which covers a normalised set; a
    // failure (exc::runtime_exc_t) leaves the values as they were (normalised when asked to be).
    void Shift(bool normalized, int64_t offset);

    // Copies of every range / of the non-empty ranges, in order, in a vector of their own.
    static CRangeSet Clone(const CRangeSet& set);
    static CRangeSet CloneNonEmpty(const CRangeSet& set);

    // Clone(a), then Add(b, normalize); the forms that start from a range normalise.
    static CRangeSet Union(const CRangeSet& a, const CRangeSet& b, bool normalize = true);
    static CRangeSet Union(const CRangeSet& a, const rangeset_t& b, bool normalize = true);
    static CRangeSet Union(const rangeset_t& a, const rangeset_t& b);
    static CRangeSet Union(const rangeset_t& a, const CRangeSet& b);

    // Clone(a), then Subtract(b, normalize); the forms that start from a range normalise.
    static CRangeSet Difference(const CRangeSet& a, const CRangeSet& b, bool normalize = true);
    static CRangeSet Difference(const CRangeSet& a, const rangeset_t& b, bool normalize = true);
    static CRangeSet Difference(const rangeset_t& a, const rangeset_t& b);
    static CRangeSet Difference(const rangeset_t& a, const CRangeSet& b);

    // Difference(a, Difference(a, b, normalize), normalize); the forms that start from a range
    // normalise.
    static CRangeSet Intersection(const CRangeSet& a, const CRangeSet& b, bool normalize = true);
    static CRangeSet Intersection(const CRangeSet& a, const rangeset_t& b, bool normalize = true);
    static CRangeSet Intersection(const rangeset_t& a, const rangeset_t& b);
    static CRangeSet Intersection(const rangeset_t& a, const CRangeSet& b);

    static CRangeSet Normalized(const CRangeSet& set);
    static CRangeSet Sorted(const CRangeSet& set);
    static CRangeSet Shifted(const CRangeSet& set, bool normalized, int64_t offset);

private:
    explicit CRangeSet(ranges_t ranges);

    boost::shared_ptr<ranges_t> m_ranges;
};

}  // namespace util
