/*
 * Checks range and range-set arithmetic against hand-worked results, against a bitset with one bit
 * per value, and against Boost.ICL for large inputs. Inputs are mostly built by plain appending,
 * so they reach the operations unordered, overlapping and with empty ranges. A set of values has
 * exactly one normalised form, so normalised results can be compared range by range with what
 * either model yields. Results made without normalising are compared in their exact order in the
 * fixed cases, and otherwise by their values or after normalising. The random engines have fixed
 * seeds and are drawn from in sequence, so an extra draw changes the inputs that follow it in that
 * test.
 */
#include "core/util/range_set.h"

#include <gtest/gtest.h>

#include <bitset>
#include <boost/icl/interval_set.hpp>
#include <boost/icl/right_open_interval.hpp>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/format/format_message.h"
#include "tests/support/failure_of.h"

namespace {

using util::CRangeSet;
using util::rangeset_t;
using ranges_t = std::vector<rangeset_t>;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// A set holding exactly these ranges, in this order, empty ones included.
CRangeSet Set(const ranges_t& ranges) {
    // Append is used because Add would normalise, or at the least drop the empty ranges that
    // several cases depend on.
    CRangeSet set;
    for (const rangeset_t& r : ranges)
        set.Append(r);
    return set;
}

// ---- ranges ----

TEST(RangeTest, ConstructorOrdersTheEnds) {
    EXPECT_EQ(rangeset_t(2, 5), rangeset_t(5, 2));
    EXPECT_EQ(2u, rangeset_t(5, 2).Begin());
    EXPECT_EQ(3u, rangeset_t(5, 2).Size());
    EXPECT_TRUE(rangeset_t().IsEmpty());
    EXPECT_TRUE(rangeset_t(7, 7).IsEmpty());
    // The largest possible size: the end is exclusive, so no range holds kMax itself and the size
    // still fits in 64 bits.
    EXPECT_EQ(kMax, rangeset_t(kMax, 0).Size());
}

TEST(RangeTest, ContainsIntersectsAndJoinAtTheEdges) {
    struct containment_case_t {
        rangeset_t outer, inner;
        bool contains, intersects;
    };
    const containment_case_t cases[] = {
        {{0, 10}, {5, 5}, true, true},     // an empty range strictly inside meets both tests
        {{0, 10}, {10, 10}, true, false},  // an empty range at the end still lies within [begin, end]
        {{0, 10}, {11, 11}, false, false},
        {{0, 10}, {0, 10}, true, true},
        {{0, 10}, {9, 11}, false, true},
        {{0, 10}, {10, 20}, false, false},  // touching ranges do not intersect
        {{10, 20}, {0, 10}, false, false},
        {{0, kMax}, {kMax - 1, kMax}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outer.ToString() + " " + c.inner.ToString());
        EXPECT_EQ(c.contains, c.outer.Contains(c.inner));
        // Intersects must give the same answer both ways round, and GetIntersection must have a
        // value in exactly the same cases. The row {0,10} with {5,5} shows that a present
        // intersection does not imply a shared value.
        EXPECT_EQ(c.intersects, c.outer.Intersects(c.inner));
        EXPECT_EQ(c.intersects, c.inner.Intersects(c.outer));
        EXPECT_EQ(c.intersects, rangeset_t::GetIntersection(c.outer, c.inner).has_value());
    }
    // Comparing a plain range with an optional one is false when the optional is empty, so these
    // lines also check that an intersection exists.
    EXPECT_EQ(rangeset_t(5, 10), rangeset_t::GetIntersection({0, 10}, {5, 15}));
    EXPECT_EQ(rangeset_t(3, 4), rangeset_t::GetIntersection({3, 4}, {0, 10}));

    rangeset_t r(0, 10);
    EXPECT_TRUE(r.Join({10, 20}));
    EXPECT_EQ(rangeset_t(0, 20), r);
    rangeset_t s(10, 20);
    EXPECT_TRUE(s.Join({4, 10}));
    EXPECT_EQ(rangeset_t(4, 20), s);
    // Joining [21,30) to [4,20) would take in the value 20, which neither holds, so it is refused.
    EXPECT_FALSE(s.Join({21, 30}));
    // A range lying inside is refused as well, so a false result does not mean that the two are
    // apart.
    EXPECT_FALSE(s.Join({5, 8}));
    EXPECT_EQ(rangeset_t(4, 20), s);
}

TEST(RangeTest, TextFormsAreBeginAndEndInBrackets) {
    // The text closes with a square bracket although the end is exclusive: [0,512] holds 0 to 511.
    EXPECT_EQ("[0,512]", rangeset_t(0, 512).ToString());
    EXPECT_EQ("[0,18446744073709551615]", rangeset_t(0, kMax).ToString());
    std::ostringstream stream;
    stream << rangeset_t(512, 0);
    EXPECT_EQ("[0,512]", stream.str());
    EXPECT_EQ("range [3,4] of 2", FormatMessage("range {} of {}", rangeset_t(3, 4), 2));
}

// ---- the edge cases as a table ----

struct set_case_t {
    const char* name;
    // Deferred, so that an exception from the operation is raised inside FailureOf and not while
    // the table is being built.
    std::function<CRangeSet()> run;
    // Compared element by element, so order counts. Rows that expect a failure leave it empty.
    ranges_t expected;
    std::string failure = testsupport::kNoFailure;
};

TEST(RangeSetTest, EdgeCases) {
    const uint64_t top = kMax;
    // 2^63 is the magnitude of INT64_MIN, which has no positive int64_t counterpart, so a shift
    // that simply negates the offset would overflow. Begin 2^63 lands exactly on 0, while 2^63 - 1
    // would land on -1 and must fail. Upwards, 2^63 + INT64_MAX is exactly 2^64 - 1, the last end
    // allowed.
    const uint64_t half = uint64_t{1} << 63;
    // The inner lambda copies the arguments, because it runs long after the outer call's
    // parameters are gone.
    const auto shifted = [](ranges_t ranges, bool normalized, int64_t offset) {
        return [=] { return CRangeSet::Shifted(Set(ranges), normalized, offset); };
    };
    const std::vector<set_case_t> cases = {
        {"normalize merges overlapping and touching, drops empty",
         [] {
             // Sorted, this is [0,5) [5,10) [10,20) [15,25) [30,30). The first three touch and
             // grow to [0,20), [15,25) extends that to [0,25), and the empty range goes.
             return CRangeSet::Normalized(Set({{10, 20}, {0, 5}, {5, 10}, {30, 30}, {15, 25}}));
         },
         {{0, 25}}},
        {"normalize keeps a gap of one",
         [] {
             // The value 10 lies in neither range, so merging them would add a value.
             return CRangeSet::Normalized(Set({{0, 10}, {11, 20}}));
         },
         {{0, 10}, {11, 20}}},
        {"normalize of only empty ranges",
         [] {
             return CRangeSet::Normalized(Set({{3, 3}, {0, 0}}));
         },
         {}},
        {"normalize swallows ranges inside another",
         [] {
             // The end of a merged range must not move back: [10,20) inside [0,100) leaves the end
             // at 100, and only [99,101) moves it, to 101.
             return CRangeSet::Normalized(Set({{0, 100}, {10, 20}, {50, 100}, {99, 101}}));
         },
         {{0, 101}}},
        {"subtract a range from the middle",
         [] {
             return CRangeSet::Difference(rangeset_t(0, 10), {3, 5});
         },
         {{0, 3}, {5, 10}}},
        {"subtract without normalising keeps the pieces' order",
         [] {
             // The first cut leaves [0,1) in place and appends the tail [2,10). The second cut
             // must reach that new tail too: it becomes [2,4) and [6,10) is appended.
             return CRangeSet::Difference(Set({{0, 10}}), Set({{1, 2}, {4, 6}}), false);
         },
         {{0, 1}, {2, 4}, {6, 10}}},
        {"subtract without normalising: survivors in place, tails at the end",
         [] {
             // [20,30) keeps [20,25) in its slot and [0,10) keeps [0,2). The tails [26,30) and
             // [3,10) follow in the order they were split off, and [5,5) is dropped.
             return CRangeSet::Difference(Set({{20, 30}, {0, 10}, {5, 5}}), Set({{25, 26}, {2, 3}}), false);
         },
         {{20, 25}, {0, 2}, {26, 30}, {3, 10}}},
        {"subtract a covering range",
         [] {
             return CRangeSet::Difference(Set({{2, 4}}), rangeset_t(0, 10));
         },
         {}},
        {"subtract up to the largest value",
         [=] { return CRangeSet::Difference(rangeset_t(0, top), rangeset_t(1, top)); },
         {{0, 1}}},
        {"intersection of overlapping ranges",
         [] {
             // By way of two differences: [0,10) minus [5,15) is [0,5), and [0,10) minus [0,5) is
             // [5,10).
             return CRangeSet::Intersection(Set({{0, 10}}), Set({{5, 15}}));
         },
         {{5, 10}}},
        {"intersection of touching ranges",
         [] {
             return CRangeSet::Intersection(rangeset_t(0, 10), {10, 20});
         },
         {}},
        {"intersect without normalising keeps the order",
         [] {
             // The values outside [5,25) are [25,30) and [0,5). Taking them away trims the first
             // range at its end and the second at its begin, so both survivors keep their slots.
             CRangeSet set = Set({{20, 30}, {0, 10}});
             set.Intersect(Set({{5, 25}}), false);
             return set;
         },
         {{20, 25}, {5, 10}}},
        {"union of touching ranges",
         [] {
             return CRangeSet::Union(rangeset_t(0, 10), {10, 20});
         },
         {{0, 20}}},
        {"union without normalising appends and drops empty ranges",
         [] {
             // The empty range is dropped from either argument, and [0,2) stays behind [5,6)
             // because nothing sorts.
             return CRangeSet::Union(Set({{5, 6}, {1, 1}}), Set({{0, 2}, {9, 9}}), false);
         },
         {{5, 6}, {0, 2}}},
        {"shift by -2", shifted({{2, 8}}, true, -2), {{0, 6}}},
        {"shift by -3",
         shifted({{2, 8}}, true, -3),
         {},
         "Failed to shift rangeset [2,8] to -3. Left side of rangeset out of a left limit (0)"},
        {"shift past the right limit",
         shifted({{0, 1}, {10, top}}, true, 1),
         {},
         "Failed to shift rangeset [10,18446744073709551615] to 1. Right side of rangeset out of a right "
         "limit "
         "(2^64-1)"},
        {"shift up to the right limit", shifted({{0, 1}, {10, top - 1}}, true, 1), {{1, 2}, {11, top}}},
        {"shift by the smallest offset", shifted({{half, half + 5}}, true, INT64_MIN), {{0, 5}}},
        {"shift by the smallest offset, one short",
         shifted({{half - 1, half + 5}}, true, INT64_MIN),
         {},
         "Failed to shift rangeset [9223372036854775807,9223372036854775813] to -9223372036854775808. Left "
         "side "
         "of rangeset out of a left limit (0)"},
        {"shift by the largest offset", shifted({{0, half}}, true, INT64_MAX), {{half - 1, top}}},
        {"shift by the largest offset, one over",
         shifted({{0, half + 1}}, true, INT64_MAX),
         {},
         "Failed to shift rangeset [0,9223372036854775809] to 9223372036854775807. Right side of rangeset "
         "out of "
         "a right limit (2^64-1)"},
        {"shift by 0 leaves an unnormalised set as it is",
         shifted({{10, 20}, {0, 5}, {3, 3}}, false, 0),
         {{10, 20}, {0, 5}, {3, 3}}},
        {"shift normalises first",
         shifted({{10, 20}, {0, 5}, {3, 3}, {4, 6}}, false, 5),
         {{5, 11}, {15, 25}}},
        {"shift of only empty ranges", shifted({{3, 3}}, false, -5), {}},
        {"shift of an empty set", shifted({}, false, -5), {}},
    };
    for (const set_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigned only when the run succeeds, so after an exception it is still the empty set
        // that the failing rows expect.
        CRangeSet result;
        EXPECT_EQ(c.failure, testsupport::FailureOf([&] { result = c.run(); }));
        EXPECT_EQ(c.expected, result.GetRanges());
    }
}

TEST(RangeSetTest, FailedShiftKeepsTheValuesNormalisedWhenAsked) {
    // Normalising gives [2,4) [5,8). The begin 2 cannot move by -3, so the shift fails with the
    // sorted, merged list left in place.
    CRangeSet set = Set({{5, 8}, {2, 4}, {3, 3}});
    EXPECT_NE(testsupport::kNoFailure, testsupport::FailureOf([&] { set.Shift(false, -3); }));
    EXPECT_EQ((ranges_t{{2, 4}, {5, 8}}), set.GetRanges());
    // The first range could move by 1 but the last cannot. [0,1) must still be unmoved afterwards,
    // so both limits have to be checked before anything is written.
    CRangeSet top = Set({{0, 1}, {5, kMax}});
    EXPECT_NE(testsupport::kNoFailure, testsupport::FailureOf([&] { top.Shift(true, 1); }));
    EXPECT_EQ((ranges_t{{0, 1}, {5, kMax}}), top.GetRanges());
}

TEST(RangeSetTest, TotalSizeCountsOverlapsUntilNormalised) {
    CRangeSet set = Set({{0, 10}, {5, 15}, {7, 7}});
    // 10 + 10 + 0: the values 5 to 9 count twice. Once merged, [0,15) counts 15.
    EXPECT_EQ(20u, set.TotalSize());
    set.Normalize();
    EXPECT_EQ(15u, set.TotalSize());
    EXPECT_EQ(0u, CRangeSet().TotalSize());
}

TEST(RangeSetTest, CopiesShareTheVectorAndClonesDoNot) {
    CRangeSet set(rangeset_t(0, 10));
    CRangeSet copy = set;
    // Has to be taken before the Add below, which changes the vector that set and copy share.
    CRangeSet clone = CRangeSet::Clone(set);
    copy.Add(rangeset_t(20, 30));
    EXPECT_EQ((ranges_t{{0, 10}, {20, 30}}), set.GetRanges());
    EXPECT_EQ((ranges_t{{0, 10}}), clone.GetRanges());

    // The static forms leave their arguments as they were.
    const CRangeSet unordered = Set({{20, 30}, {0, 10}, {4, 4}});
    // The results are dropped on purpose; only the argument matters here. Its const protects just
    // the shared pointer and not the vector behind it, so the compiler would not stop an operation
    // from changing the ranges.
    CRangeSet::Union(unordered, rangeset_t(5, 25));
    CRangeSet::Intersection(unordered, rangeset_t(5, 25), false);
    CRangeSet::Shifted(unordered, false, 5);
    EXPECT_EQ((ranges_t{{20, 30}, {0, 10}, {4, 4}}), unordered.GetRanges());
    EXPECT_EQ((ranges_t{{20, 30}, {0, 10}}), CRangeSet::CloneNonEmpty(unordered).GetRanges());
    // Sorting alone keeps the empty range, here between the two others.
    EXPECT_EQ((ranges_t{{0, 10}, {4, 4}, {20, 30}}), CRangeSet::Sorted(unordered).GetRanges());
}

// Both operands share one vector, so an operation that changes it while still reading the other
// set would read its own changes, or use iterators that a growing vector has invalidated.
TEST(RangeSetTest, ASetCombinedWithItself) {
    for (const bool normalize : {true, false}) {
        SCOPED_TRACE(normalize);
        CRangeSet added = Set({{20, 30}, {0, 10}});
        added.Add(added, normalize);
        const ranges_t expectedAdded =
            normalize ? ranges_t{{0, 10}, {20, 30}} : ranges_t{{20, 30}, {0, 10}, {20, 30}, {0, 10}};
        EXPECT_EQ(expectedAdded, added.GetRanges());

        CRangeSet subtracted = Set({{20, 30}, {0, 10}});
        subtracted.Subtract(subtracted, normalize);
        EXPECT_TRUE(subtracted.IsEmpty());

        CRangeSet intersected = Set({{20, 30}, {0, 10}});
        intersected.Intersect(intersected, normalize);
        const ranges_t expectedIntersected =
            normalize ? ranges_t{{0, 10}, {20, 30}} : ranges_t{{20, 30}, {0, 10}};
        EXPECT_EQ(expectedIntersected, intersected.GetRanges());
    }
}

// ---- random sets against a model ----

constexpr size_t kUniverse = 256;
// Room for shifted values: index = value + kUniverse + offset.
using values_t = std::bitset<4 * kUniverse>;

// Overlapping ranges set the same bit and empty ones set none, so only the values count. The base
// must bring each value to an index below 1024, since bitset::set throws beyond that. Shifted
// inputs stay within: values 0 to 255 with base 256 and offsets -256 to 255 give indexes 0 to 766.
values_t ValuesOf(const CRangeSet& set, int64_t base = 0) {
    values_t values;
    for (const rangeset_t& r : set)
        for (uint64_t v = r.Begin(); v < r.End(); ++v)
            values.set(static_cast<size_t>(static_cast<int64_t>(v) + base));
    return values;
}

// The one normalised form of a value set.
ranges_t RangesOf(const values_t& values, int64_t base = 0) {
    // Each run of set bits becomes one range, as long as it can be, so two ranges have at least
    // one clear bit between them. Bits 0 to 4 and 6 give [0,5) [6,7). The base is taken off again:
    // with base 256, bit 256 is the value 0.
    ranges_t ranges;
    for (size_t v = 0; v < values.size();) {
        if (!values.test(v)) {
            ++v;
            continue;
        }
        const size_t begin = v;
        // The size is tested first because test() throws for an index at the end.
        while (v < values.size() && values.test(v))
            ++v;
        ranges.emplace_back(static_cast<uint64_t>(static_cast<int64_t>(begin) - base),
                            static_cast<uint64_t>(static_cast<int64_t>(v) - base));
    }
    return ranges;
}

CRangeSet RandomSmallSet(std::mt19937_64& random) {
    // Both bounds are inclusive. A begin of 256 gives an empty range, as the end is capped there,
    // so the values held are 0 to 255.
    std::uniform_int_distribution<uint64_t> value(0, kUniverse);
    std::uniform_int_distribution<int> count(0, 8);
    CRangeSet set;
    for (int i = count(random); i > 0; --i) {
        const uint64_t a = value(random);
        // Short ranges and empty ones often, so that touching and nesting happen.
        const uint64_t b = random() % 3 == 0 ? a : std::min<uint64_t>(kUniverse, a + random() % 40);
        set.Append(rangeset_t(a, b));
    }
    return set;
}

// An unordered, overlapping, touching or empty range makes the list differ from the one rebuilt
// from its values. Values must be below 1024.
bool IsNormalized(const CRangeSet& set) {
    return set.GetRanges() == RangesOf(ValuesOf(set));
}

bool HasEmptyRange(const CRangeSet& set) {
    for (const rangeset_t& r : set)
        if (r.IsEmpty()) return true;
    return false;
}

TEST(RangeSetTest, RandomSetsAgreeWithABitsetModel) {
    std::mt19937_64 random(20240528);
    for (int round = 0; round < 3000; ++round) {
        const CRangeSet a = RandomSmallSet(random);
        const CRangeSet b = RandomSmallSet(random);
        const values_t va = ValuesOf(a);
        const values_t vb = ValuesOf(b);
        const std::string trace =
            "a:" + ::testing::PrintToString(a.GetRanges()) + " b:" + ::testing::PrintToString(b.GetRanges());
        SCOPED_TRACE(trace);

        // The static form and the in-place form must both match the model.
        EXPECT_EQ(RangesOf(va), CRangeSet::Normalized(a).GetRanges());
        CRangeSet normalized = CRangeSet::Clone(a);
        normalized.Normalize();
        EXPECT_EQ(RangesOf(va), normalized.GetRanges());

        struct op_case_t {
            const char* name;
            std::function<CRangeSet(bool)> run;
            values_t expected;
        };
        // The lambdas refer to this round's a and b. The in-place forms work on a clone, since
        // changing a itself would spoil the operations after it. ~vb also sets the bits above the
        // universe, and the mask with va clears them.
        const op_case_t ops[] = {
            {"Add",
             [&](bool n) {
                 CRangeSet s = CRangeSet::Clone(a);
                 s.Add(b, n);
                 return s;
             },
             va | vb},
            {"Subtract",
             [&](bool n) {
                 CRangeSet s = CRangeSet::Clone(a);
                 s.Subtract(b, n);
                 return s;
             },
             va & ~vb},
            {"Intersect",
             [&](bool n) {
                 CRangeSet s = CRangeSet::Clone(a);
                 s.Intersect(b, n);
                 return s;
             },
             va & vb},
            {"Union", [&](bool n) { return CRangeSet::Union(a, b, n); }, va | vb},
            {"Difference", [&](bool n) { return CRangeSet::Difference(a, b, n); }, va & ~vb},
            {"Intersection", [&](bool n) { return CRangeSet::Intersection(a, b, n); }, va & vb},
        };
        for (const op_case_t& op : ops) {
            SCOPED_TRACE(op.name);
            const CRangeSet normalizedResult = op.run(true);
            EXPECT_EQ(RangesOf(op.expected), normalizedResult.GetRanges());
            const CRangeSet plain = op.run(false);
            // Without normalising, a piece may overlap another or stand out of order, so the
            // values are compared first, then the absence of empty ranges, and then the normalised
            // form.
            EXPECT_EQ(op.expected, ValuesOf(plain));
            EXPECT_FALSE(HasEmptyRange(plain));
            EXPECT_EQ(normalizedResult.GetRanges(), CRangeSet::Normalized(plain).GetRanges());
        }

        // Without normalising, Add appends the non-empty ranges of both in order.
        ranges_t appended;
        for (const CRangeSet* s : {&a, &b})
            for (const rangeset_t& r : *s)
                if (!r.IsEmpty()) appended.push_back(r);
        EXPECT_EQ(appended, CRangeSet::Union(a, b, false).GetRanges());

        // From -256 to 255, so that both failing and successful shifts to the left occur.
        const int64_t offset =
            static_cast<int64_t>(random() % (2 * kUniverse)) - static_cast<int64_t>(kUniverse);
        const ranges_t expectedNormal = RangesOf(va);
        // Only the left limit can be hit, as values this small never come near 2^64. The smallest
        // non-empty begin decides, because the shift normalises first: begin 3 with offset -4
        // fails, with -3 it reaches 0.
        const bool fails = offset < 0 && !expectedNormal.empty() &&
                           static_cast<int64_t>(expectedNormal.front().Begin()) < -offset;
        CRangeSet shifted;
        const std::string failure =
            testsupport::FailureOf([&] { shifted = CRangeSet::Shifted(a, false, offset); });
        EXPECT_EQ(fails, failure != testsupport::kNoFailure) << failure << " offset " << offset;
        // Offset 0 is left out because it returns the set without normalising it.
        if (!fails && offset != 0) {
            EXPECT_TRUE(IsNormalized(shifted));
            // Keeps the indexes non-negative while values move left. It is added when setting the
            // bits and taken off when reading the ranges back.
            const int64_t base = static_cast<int64_t>(kUniverse);
            EXPECT_EQ(RangesOf(ValuesOf(a, base + offset), base), shifted.GetRanges()) << "offset " << offset;
        }
    }
}

// ---- large random sets against Boost.ICL ----

using icl_set_t = boost::icl::interval_set<uint64_t, std::less, boost::icl::right_open_interval<uint64_t>>;

// interval_set joins intervals that overlap or touch, which is the same normal form as that of
// CRangeSet, so the lists can be compared directly.
icl_set_t ToIcl(const CRangeSet& set) {
    icl_set_t result;
    for (const rangeset_t& r : set)
        if (!r.IsEmpty()) result.add(boost::icl::right_open_interval<uint64_t>(r.Begin(), r.End()));
    return result;
}

ranges_t FromIcl(const icl_set_t& set) {
    ranges_t ranges;
    for (const auto& interval : set)
        ranges.emplace_back(interval.lower(), interval.upper());
    return ranges;
}

// `count` ranges with begins spread over [low, low + span) and lengths up to `maxLength`.
CRangeSet RandomLargeSet(std::mt19937_64& random, size_t count, uint64_t low, uint64_t span,
                         uint64_t maxLength) {
    CRangeSet set;
    for (size_t i = 0; i < count; ++i) {
        const uint64_t begin = low + random() % span;
        // The extra 1 makes maxLength itself possible. The length is then cut to the room left
        // below kMax, or the sum would wrap and the constructor would swap the ends: begin kMax -
        // 10 with length 300 becomes [kMax - 10, kMax).
        const uint64_t length = random() % (maxLength + 1);
        set.Append(rangeset_t(begin, begin + std::min(length, kMax - begin)));
    }
    return set;
}

TEST(RangeSetTest, LargeRandomSetsAgreeWithBoostIcl) {
    std::mt19937_64 random(7);
    struct shape_t {
        size_t countA, countB;
        uint64_t low, span, maxLength;
    };
    const shape_t shapes[] = {
        {10000, 10000, 0, 2000000, 300},               // dense: much overlap and touching
        {10000, 3000, 0, 1u << 30, 100000},            // sparse with long cuts
        {2000, 10000, kMax - 5000000, 5000000, 5000},  // at the top of the value range
        {1, 10000, 0, 1000000, 50},
    };
    for (const shape_t& shape : shapes) {
        const CRangeSet a = RandomLargeSet(random, shape.countA, shape.low, shape.span, shape.maxLength);
        const CRangeSet b = RandomLargeSet(random, shape.countB, shape.low, shape.span, shape.maxLength);
        const icl_set_t ia = ToIcl(a);
        const icl_set_t ib = ToIcl(b);
        EXPECT_EQ(FromIcl(ia), CRangeSet::Normalized(a).GetRanges());
        EXPECT_EQ(FromIcl(ia + ib), CRangeSet::Union(a, b).GetRanges());
        // Both directions, as difference is not symmetric and the two sets differ in size in some
        // shapes.
        EXPECT_EQ(FromIcl(ia - ib), CRangeSet::Difference(a, b).GetRanges());
        EXPECT_EQ(FromIcl(ib - ia), CRangeSet::Difference(b, a).GetRanges());
        EXPECT_EQ(FromIcl(ia & ib), CRangeSet::Intersection(a, b).GetRanges());
        // A plain copy would share the vector, and the in-place intersection would then change a.
        CRangeSet inPlace = CRangeSet::Clone(a);
        inPlace.Intersect(b);
        EXPECT_EQ(FromIcl(ia & ib), inPlace.GetRanges());
    }
}

TEST(RangeSetTest, OrderKeepingSubtractionAgreesWithBoostIclOnceNormalised) {
    std::mt19937_64 random(11);
    // Far smaller than the sets above, because order-keeping subtraction compares ranges pairwise:
    // 400 by 400 is 160,000 comparisons, 10,000 by 10,000 would be 100 million.
    const CRangeSet a = RandomLargeSet(random, 400, 0, 100000, 2000);
    const CRangeSet b = RandomLargeSet(random, 400, 0, 100000, 300);
    const CRangeSet difference = CRangeSet::Difference(a, b, false);
    // Overlapping ranges in a leave overlapping pieces, and Boost.ICL holds only the joined form,
    // so the result is normalised before comparing.
    EXPECT_EQ(FromIcl(ToIcl(a) - ToIcl(b)), CRangeSet::Normalized(difference).GetRanges());
    EXPECT_EQ(FromIcl(ToIcl(a) & ToIcl(b)),
              CRangeSet::Normalized(CRangeSet::Intersection(a, b, false)).GetRanges());
}

}  // namespace
