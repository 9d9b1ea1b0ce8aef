#include "core/util/range_set.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <iterator>
#include <limits>
#include <utility>

#include "core/exc/runtime_exc.h"

namespace util {
namespace {

using ranges_t = CRangeSet::ranges_t;

// A function object rather than a function, so that the sorts and tests inline it.
constexpr auto BeginsBefore = [](const rangeset_t& a, const rangeset_t& b) { return a.Begin() < b.Begin(); };

bool IsNormalizedRanges(const ranges_t& ranges) {
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (ranges[i].IsEmpty()) return false;
        if (i > 0 && ranges[i - 1].End() >= ranges[i].Begin()) return false;
    }
    return true;
}

// Sorts by begin, merges overlapping and touching ranges and drops empty ones, in place. The
// first `sortedPrefix` ranges are known to be sorted already: when the rest is sorted too (two
// normalised sets added together) the two runs are merged instead of sorted.
void NormalizeRanges(ranges_t& ranges, size_t sortedPrefix = 0) {
    const auto rest = ranges.begin() + static_cast<ptrdiff_t>(std::min(sortedPrefix, ranges.size()));
    if (!std::is_sorted(rest, ranges.end(), BeginsBefore)) {
        std::sort(ranges.begin(), ranges.end(), BeginsBefore);
    } else if (rest != ranges.begin() && rest != ranges.end()) {
        std::inplace_merge(ranges.begin(), rest, ranges.end(), BeginsBefore);
    }
    const auto first =
        std::find_if(ranges.begin(), ranges.end(), [](const rangeset_t& r) { return !r.IsEmpty(); });
    if (first == ranges.end()) {
        ranges.clear();
        return;
    }
    size_t current = 0;
    ranges[current] = *first;
    for (auto it = std::next(first); it != ranges.end(); ++it) {
        const rangeset_t r = *it;
        if (r.IsEmpty() || r.End() <= ranges[current].End()) continue;
        if (r.Begin() <= ranges[current].End())
            ranges[current] = rangeset_t(ranges[current].Begin(), r.End());
        else
            ranges[++current] = r;
    }
    ranges.resize(current + 1);
}

void RemoveEmptyRanges(ranges_t& ranges) {
    std::erase_if(ranges, [](const rangeset_t& r) { return r.IsEmpty(); });
}

// Appends `added` after the ranges; `added` may be the very same vector.
void AppendRanges(ranges_t& ranges, const ranges_t& added) {
    if (&ranges == &added) {
        const size_t count = ranges.size();
        ranges.reserve(2 * count);
        for (size_t i = 0; i < count; ++i)
            ranges.push_back(ranges[i]);
    } else {
        ranges.insert(ranges.end(), added.begin(), added.end());
    }
}

// Subtraction that keeps the pieces where they were: each range of `a` is cut by every range of
// `b` in turn; a cut inside a range keeps the head in place and queues the tail, and the queued
// tails are appended after a pass and cut by all of `b` in the next one. `b` is not `a`.
void SubtractInOrder(ranges_t& a, const ranges_t& b) {
    ranges_t pending;
    size_t cursor = 0;
    size_t passEnd = a.size();
    for (;;) {
        for (size_t i = cursor; i < passEnd; ++i) {
            rangeset_t p = a[i];
            if (p.IsEmpty()) continue;
            for (const rangeset_t& q : b) {
                if (q.IsEmpty() || q.End() <= p.Begin() || q.Begin() >= p.End()) continue;
                if (q.Begin() <= p.Begin() && q.End() >= p.End()) {
                    p = rangeset_t();
                    break;
                }
                if (q.Begin() <= p.Begin()) {
                    p = rangeset_t(q.End(), p.End());
                } else {
                    if (q.End() < p.End()) pending.emplace_back(q.End(), p.End());
                    p = rangeset_t(p.Begin(), q.Begin());
                }
            }
            a[i] = p;
        }
        if (pending.empty()) return;
        cursor = a.size();
        a.insert(a.end(), pending.begin(), pending.end());
        passEnd = a.size();
        pending.clear();
    }
}

// The ranges themselves when they are normalised, else `copy` made into their normalised form.
const ranges_t& NormalizedView(const ranges_t& ranges, ranges_t& copy) {
    if (IsNormalizedRanges(ranges)) return ranges;
    copy = ranges;
    NormalizeRanges(copy);
    return copy;
}

// Calls emit(begin, end) for each piece of `from` that lies in no range of `cuts`, in order; both
// normalised, so the pieces come out normalised. One sweep over both lists.
template <class Emit>
void SweepDifference(const ranges_t& from, const ranges_t& cuts, Emit&& emit) {
    const rangeset_t* const cutsEnd = cuts.data() + cuts.size();
    const rangeset_t* next = cuts.data();  // the first cut that may still reach the current range
    for (const rangeset_t& p : from) {
        while (next != cutsEnd && next->End() <= p.Begin())
            ++next;
        uint64_t begin = p.Begin();
        for (const rangeset_t* q = next; q != cutsEnd && q->Begin() < p.End(); ++q) {
            if (q->Begin() > begin) emit(begin, q->Begin());
            begin = q->End();
            if (begin >= p.End()) break;
        }
        if (begin < p.End()) emit(begin, p.End());
    }
}

// The normalised difference of two normalised lists, in a vector of exactly its size: large sets
// are not copied more than once, and no more memory is taken than the result needs.
ranges_t SortedDifference(const ranges_t& from, const ranges_t& cuts) {
    if (cuts.empty()) return from;
    size_t count = 0;
    SweepDifference(from, cuts, [&](uint64_t, uint64_t) { ++count; });
    ranges_t result;
    result.reserve(count);
    SweepDifference(from, cuts, [&](uint64_t begin, uint64_t end) { result.emplace_back(begin, end); });
    return result;
}

void SubtractRanges(ranges_t& a, const ranges_t& b, bool normalize) {
    if (&a == &b) {
        a.clear();  // every value of a set lies in the set itself
        return;
    }
    if (!normalize) {
        SubtractInOrder(a, b);
        RemoveEmptyRanges(a);
        return;
    }
    // The normalising form needs no particular order of pieces, so it sorts and sweeps instead:
    // the same values, and a normalised set is the one form of its values.
    NormalizeRanges(a);
    ranges_t cutsCopy;
    const ranges_t& cuts = NormalizedView(b, cutsCopy);
    if (a.empty() || cuts.empty()) return;
    ranges_t result = SortedDifference(a, cuts);
    a.swap(result);
}

}  // namespace

CRangeSet::CRangeSet() : m_ranges(boost::make_shared<ranges_t>()) {}

CRangeSet::CRangeSet(const rangeset_t& range) : m_ranges(boost::make_shared<ranges_t>(1, range)) {}

CRangeSet::CRangeSet(ranges_t ranges) : m_ranges(boost::make_shared<ranges_t>(std::move(ranges))) {}

uint64_t CRangeSet::TotalSize() const {
    uint64_t total = 0;
    for (const rangeset_t& r : *m_ranges)
        total += r.Size();
    return total;
}

void CRangeSet::Sort() {
    std::sort(m_ranges->begin(), m_ranges->end(), BeginsBefore);
}

void CRangeSet::RemoveEmpty() {
    RemoveEmptyRanges(*m_ranges);
}

void CRangeSet::Normalize() {
    NormalizeRanges(*m_ranges);
}

void CRangeSet::Add(const CRangeSet& other, bool normalize) {
    ranges_t& ranges = *m_ranges;
    const size_t oldCount = ranges.size();
    const bool wasSorted = normalize && std::is_sorted(ranges.begin(), ranges.end(), BeginsBefore);
    AppendRanges(ranges, *other.m_ranges);
    if (normalize)
        NormalizeRanges(ranges, wasSorted ? oldCount : 0);
    else
        RemoveEmptyRanges(ranges);
}

void CRangeSet::Add(const rangeset_t& range, bool normalize) {
    Add(CRangeSet(range), normalize);
}

void CRangeSet::Subtract(const CRangeSet& other, bool normalize) {
    SubtractRanges(*m_ranges, *other.m_ranges, normalize);
}

void CRangeSet::Subtract(const rangeset_t& range, bool normalize) {
    Subtract(CRangeSet(range), normalize);
}

void CRangeSet::Intersect(const CRangeSet& other, bool normalize) {
    Subtract(Difference(*this, other, normalize), normalize);
}

void CRangeSet::Intersect(const rangeset_t& range, bool normalize) {
    Intersect(CRangeSet(range), normalize);
}

void CRangeSet::Shift(bool normalized, int64_t offset) {
    ranges_t& ranges = *m_ranges;
    if (ranges.empty() || offset == 0) return;
    if (!normalized) {
        NormalizeRanges(ranges);
        if (ranges.empty()) return;  // only empty ranges: nothing left to move
    }
    // The limits are tested by comparison: no sum here may wrap (an offset of INT64_MIN has the
    // magnitude 2^63, which only the unsigned negation gives).
    const auto delta = static_cast<uint64_t>(offset);
    if (offset < 0) {
        const uint64_t magnitude = uint64_t{0} - delta;
        if (ranges.front().Begin() < magnitude)
            throw exc::runtime_exc_t(
                "Failed to shift rangeset {} to {}. Left side of rangeset out of a left limit (0)",
                ranges.front(), offset);
    } else if (ranges.back().End() > std::numeric_limits<uint64_t>::max() - delta) {
        throw exc::runtime_exc_t(
            "Failed to shift rangeset {} to {}. Right side of rangeset out of a right limit (2^64-1)",
            ranges.back(), offset);
    }
    for (rangeset_t& r : ranges)
        r = rangeset_t(r.Begin() + delta, r.End() + delta);
}

CRangeSet CRangeSet::Clone(const CRangeSet& set) {
    return CRangeSet(*set.m_ranges);
}

CRangeSet CRangeSet::CloneNonEmpty(const CRangeSet& set) {
    ranges_t ranges;
    std::copy_if(set.begin(), set.end(), std::back_inserter(ranges),
                 [](const rangeset_t& r) { return !r.IsEmpty(); });
    return CRangeSet(std::move(ranges));
}

CRangeSet CRangeSet::Union(const CRangeSet& a, const CRangeSet& b, bool normalize) {
    CRangeSet result = Clone(a);
    result.Add(b, normalize);
    return result;
}

CRangeSet CRangeSet::Union(const CRangeSet& a, const rangeset_t& b, bool normalize) {
    return Union(a, CRangeSet(b), normalize);
}

CRangeSet CRangeSet::Union(const rangeset_t& a, const rangeset_t& b) {
    return Union(CRangeSet(a), CRangeSet(b));
}

CRangeSet CRangeSet::Union(const rangeset_t& a, const CRangeSet& b) {
    return Union(CRangeSet(a), b);
}

CRangeSet CRangeSet::Difference(const CRangeSet& a, const CRangeSet& b, bool normalize) {
    if (!normalize) {
        CRangeSet result = Clone(a);
        result.Subtract(b, false);
        return result;
    }
    // Straight from the arguments into the new set: no clone of `a` to be cut afterwards.
    ranges_t fromCopy;
    ranges_t cutsCopy;
    const ranges_t& from = NormalizedView(*a.m_ranges, fromCopy);
    const ranges_t& cuts = NormalizedView(*b.m_ranges, cutsCopy);
    if (&from == &fromCopy && cuts.empty()) return CRangeSet(std::move(fromCopy));
    return CRangeSet(SortedDifference(from, cuts));
}

CRangeSet CRangeSet::Difference(const CRangeSet& a, const rangeset_t& b, bool normalize) {
    return Difference(a, CRangeSet(b), normalize);
}

CRangeSet CRangeSet::Difference(const rangeset_t& a, const rangeset_t& b) {
    return Difference(CRangeSet(a), CRangeSet(b));
}

CRangeSet CRangeSet::Difference(const rangeset_t& a, const CRangeSet& b) {
    return Difference(CRangeSet(a), b);
}

CRangeSet CRangeSet::Intersection(const CRangeSet& a, const CRangeSet& b, bool normalize) {
    return Difference(a, Difference(a, b, normalize), normalize);
}

CRangeSet CRangeSet::Intersection(const CRangeSet& a, const rangeset_t& b, bool normalize) {
    return Intersection(a, CRangeSet(b), normalize);
}

CRangeSet CRangeSet::Intersection(const rangeset_t& a, const rangeset_t& b) {
    return Intersection(CRangeSet(a), CRangeSet(b));
}

CRangeSet CRangeSet::Intersection(const rangeset_t& a, const CRangeSet& b) {
    return Intersection(CRangeSet(a), b);
}

CRangeSet CRangeSet::Normalized(const CRangeSet& set) {
    CRangeSet result = Clone(set);
    result.Normalize();
    return result;
}

CRangeSet CRangeSet::Sorted(const CRangeSet& set) {
    CRangeSet result = Clone(set);
    result.Sort();
    return result;
}

CRangeSet CRangeSet::Shifted(const CRangeSet& set, bool normalized, int64_t offset) {
    CRangeSet result = Clone(set);
    result.Shift(normalized, offset);
    return result;
}

}  // namespace util
