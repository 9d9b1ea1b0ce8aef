// Range-set arithmetic against Boost.ICL's interval_set doing the same work, as ratios in one run.
//
//   normalize     an unsorted list of ranges -> one normalised set (ours: Normalized, a copy
//                 sorted and swept; ICL: an interval_set filled range by range)
//   subtract      two normalised sets -> a new set of their difference (Difference / a - b)
//   intersection  two normalised sets -> a new set of their intersection (Intersection / a & b)
//
// Ranges of up to 4096 values with begins spread so that about half of them overlap a neighbour,
// as changed blocks of a disk do. Ratio = ours / ICL: below 1 means faster than ICL.

#include <boost/icl/interval_set.hpp>
#include <boost/icl/right_open_interval.hpp>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/command_line.h"
#include "bench/micro_timer.h"
#include "core/util/range_set.h"

namespace {

using icl_interval_t = boost::icl::right_open_interval<uint64_t>;
using icl_set_t = boost::icl::interval_set<uint64_t, std::less, icl_interval_t>;

std::vector<util::rangeset_t> RandomRanges(std::mt19937_64& random, size_t count) {
    std::vector<util::rangeset_t> ranges;
    ranges.reserve(count);
    const uint64_t span = count * 8192;
    for (size_t i = 0; i < count; ++i) {
        const uint64_t begin = random() % span;
        ranges.emplace_back(begin, begin + 1 + random() % 4096);
    }
    return ranges;
}

util::CRangeSet ToSet(const std::vector<util::rangeset_t>& ranges) {
    util::CRangeSet set;
    for (const auto& r : ranges)
        set.Append(r);
    return set;
}

icl_set_t ToIcl(const std::vector<util::rangeset_t>& ranges) {
    icl_set_t set;
    for (const auto& r : ranges)
        set.add(icl_interval_t(r.Begin(), r.End()));
    return set;
}

volatile uint64_t g_sink = 0;  // keeps the results alive

void Row(const char* operation, size_t count, const bench::call_time_t& ours, const bench::call_time_t& icl) {
    std::printf("%-13s %8zu %12.3f %12.3f %8.3f %12.3f %12.3f\n", operation, count, ours.seconds * 1e6,
                icl.seconds * 1e6, ours.seconds / icl.seconds, ours.cpuSeconds * 1e6, icl.cpuSeconds * 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    bench::command_line_t line(
        "rangeset_bench",
        "Range-set arithmetic (normalize, subtract, intersection) on 1,000, 10,000 and "
        "100,000 ranges\nagainst Boost.ICL's interval_set doing the same work.");
    if (const auto status = line.Parse(argc, argv)) return *status;
    std::printf("%-13s %8s %12s %12s %8s %12s %12s\n", "operation", "ranges", "ours us", "ICL us", "ratio",
                "ours CPU us", "ICL CPU us");
    std::mt19937_64 random(42);
    for (const size_t count : {size_t{1000}, size_t{10000}, size_t{100000}}) {
        const auto rangesA = RandomRanges(random, count);
        const auto rangesB = RandomRanges(random, count);
        const util::CRangeSet unsortedA = ToSet(rangesA);

        const auto [oursNormalize, iclNormalize] = bench::MedianCallTimesByTurns(
            5, std::chrono::milliseconds(50),
            [&] { g_sink = g_sink + util::CRangeSet::Normalized(unsortedA).Count(); },
            [&] { g_sink = g_sink + ToIcl(rangesA).iterative_size(); });
        Row("normalize", count, oursNormalize, iclNormalize);

        const util::CRangeSet a = util::CRangeSet::Normalized(unsortedA);
        const util::CRangeSet b = util::CRangeSet::Normalized(ToSet(rangesB));
        const icl_set_t iclA = ToIcl(rangesA);
        const icl_set_t iclB = ToIcl(rangesB);

        const auto [oursSubtract, iclSubtract] = bench::MedianCallTimesByTurns(
            5, std::chrono::milliseconds(50),
            [&] { g_sink = g_sink + util::CRangeSet::Difference(a, b).Count(); },
            [&] { g_sink = g_sink + (iclA - iclB).iterative_size(); });
        Row("subtract", count, oursSubtract, iclSubtract);

        const auto [oursIntersection, iclIntersection] = bench::MedianCallTimesByTurns(
            5, std::chrono::milliseconds(50),
            [&] { g_sink = g_sink + util::CRangeSet::Intersection(a, b).Count(); },
            [&] { g_sink = g_sink + (iclA & iclB).iterative_size(); });
        Row("intersection", count, oursIntersection, iclIntersection);
    }
    return 0;
}
