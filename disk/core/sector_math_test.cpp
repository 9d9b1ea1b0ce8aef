#include "disk/core/sector_math.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/failure_lines.h"

namespace disklib::vhd {
namespace {

std::string Text(uint64_t value) {
    return std::to_string(value);
}
std::string Text(bool value) {
    return value ? "true" : "false";
}

TEST(SectorMath, Table) {
    struct case_t {
        const char* what;
        std::function<std::string()> call;
        std::string expected;
    };
    constexpr uint64_t kMax = ~uint64_t{0};
    const std::vector<case_t> cases = {
        {"BytesToSectorsExact(1024)", [] { return Text(BytesToSectorsExact(1024)); }, "2"},
        {"BytesToSectorsExact(1000)",
         [] { return testsupport::FailureLines([] { BytesToSectorsExact(1000); }, "-"); },
         "Specified disk size is not multiple of sector size. Disk size: [1000]."},
        {"BytesToSectorsExact(0)", [] { return Text(BytesToSectorsExact(0)); }, "0"},
        {"AlignUpToSector(0)", [] { return Text(AlignUpToSector(0)); }, "0"},
        {"AlignUpToSector(1)", [] { return Text(AlignUpToSector(1)); }, "512"},
        {"AlignUpToSector(512)", [] { return Text(AlignUpToSector(512)); }, "512"},
        {"AlignUpToSector(513)", [] { return Text(AlignUpToSector(513)); }, "1024"},
        {"AlignDownToSector(1023)", [] { return Text(AlignDownToSector(1023)); }, "512"},
        {"AlignDownToSector(511)", [] { return Text(AlignDownToSector(511)); }, "0"},
        {"BytesToSectors(1023)", [] { return Text(BytesToSectors(1023)); }, "1"},
        {"BytesToSectorsRoundUp(1023)", [] { return Text(BytesToSectorsRoundUp(1023)); }, "2"},
        {"BytesToSectorsRoundUp(1024)", [] { return Text(BytesToSectorsRoundUp(1024)); }, "2"},
        {"BytesToSectorsRoundUp(max)", [] { return Text(BytesToSectorsRoundUp(kMax)); },
         Text(kMax / 512 + 1)},
        {"SectorsToBytes(3)", [] { return Text(SectorsToBytes(3)); }, "1536"},
        {"IsSectorAligned(1536)", [] { return Text(IsSectorAligned(1536)); }, "true"},
        {"IsSectorAligned(1537)", [] { return Text(IsSectorAligned(1537)); }, "false"},
        {"SplitAtSector(512)",
         [] {
             uint64_t offset = 9, rest = 9;
             SplitAtSector(512, offset, rest);
             return Text(offset) + "," + Text(rest);
         },
         "0,512"},
        {"SplitAtSector(1000)",
         [] {
             uint64_t offset = 9, rest = 9;
             SplitAtSector(1000, offset, rest);
             return Text(offset) + "," + Text(rest);
         },
         "488,24"},
        {"RangesOverlap([0,10),[10,20))", [] { return Text(RangesOverlap(0, 10, 10, 20)); }, "false"},
        {"RangesOverlap([0,11),[10,20))", [] { return Text(RangesOverlap(0, 11, 10, 20)); }, "true"},
        {"RangesOverlap([10,20),[0,11))", [] { return Text(RangesOverlap(10, 20, 0, 11)); }, "true"},
        {"RangesAdjacent([0,10),[10,20))", [] { return Text(RangesAdjacent(0, 10, 10, 20)); }, "true"},
        {"RangesAdjacent([10,20),[0,10))", [] { return Text(RangesAdjacent(10, 20, 0, 10)); }, "true"},
        {"RangesAdjacent([0,10),[11,20))", [] { return Text(RangesAdjacent(0, 10, 11, 20)); }, "false"},
        {"IntersectRanges([0,10),[5,20))",
         [] {
             uint64_t b = 0, e = 0;
             const bool any = IntersectRanges(0, 10, 5, 20, b, e);
             return Text(any) + " [" + Text(b) + "," + Text(e) + ")";
         },
         "true [5,10)"},
        {"IntersectRanges([0,10),[10,20))",
         [] {
             uint64_t b = 0, e = 0;
             const bool any = IntersectRanges(0, 10, 10, 20, b, e);
             return Text(any) + " [" + Text(b) + "," + Text(e) + ")";
         },
         "false [10,10)"},
        {"AbsDifference(3,10)", [] { return Text(AbsDifference(3, 10)); }, "7"},
        {"AbsDifference(10,3)", [] { return Text(AbsDifference(10, 3)); }, "7"},
        {"TranslateOffset(100,1000,150)", [] { return Text(TranslateOffset(100, 1000, 150)); }, "1050"},
        // Below the source base the difference wraps and the sum wraps back.
        {"TranslateOffset(100,1000,40)", [] { return Text(TranslateOffset(100, 1000, 40)); }, "940"},
        {"TranslateOffset(1000,0,40)", [] { return Text(TranslateOffset(1000, 0, 40)); }, Text(kMax - 959)},
    };
    for (const case_t& c : cases)
        EXPECT_EQ(c.call(), c.expected) << c.what;
}

}  // namespace
}  // namespace disklib::vhd
