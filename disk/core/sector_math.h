#pragma once

#include <cstdint>

// The disk library's sector arithmetic. Its logical sector is 512 bytes whatever the medium says;
// disk formats count in these sectors, and ranges are half-open [begin, end).
namespace disklib::vhd {

inline constexpr uint64_t kSectorSize = 512;

constexpr uint64_t AlignDownToSector(uint64_t x) {
    return x - x % kSectorSize;
}
// Wraps around for x within a sector of the 64-bit end, as unsigned arithmetic does.
constexpr uint64_t AlignUpToSector(uint64_t x) {
    return AlignDownToSector(x + kSectorSize - 1);
}
constexpr uint64_t BytesToSectors(uint64_t x) {
    return x / kSectorSize;
}
constexpr uint64_t BytesToSectorsRoundUp(uint64_t x) {
    return x / kSectorSize + (x % kSectorSize != 0 ? 1 : 0);
}
constexpr uint64_t SectorsToBytes(uint64_t n) {
    return n * kSectorSize;
}
constexpr bool IsSectorAligned(uint64_t x) {
    return x % kSectorSize == 0;
}
// x / 512; exc::runtime_exc_t "Specified disk size is not multiple of sector size. Disk size: [x]."
// when x is not a multiple of 512.
uint64_t BytesToSectorsExact(uint64_t x);
// The offset of x within its sector and the bytes from x to the sector's end (512 when aligned).
constexpr void SplitAtSector(uint64_t x, uint64_t& offsetInSector, uint64_t& bytesToSectorEnd) {
    offsetInSector = x % kSectorSize;
    bytesToSectorEnd = kSectorSize - offsetInSector;
}
constexpr bool RangesOverlap(uint64_t b1, uint64_t e1, uint64_t b2, uint64_t e2) {
    return (b1 > b2 ? b1 : b2) < (e1 < e2 ? e1 : e2);
}
// The common part of two ranges; true when it is not empty.
constexpr bool IntersectRanges(uint64_t b1, uint64_t e1, uint64_t b2, uint64_t e2, uint64_t& begin,
                               uint64_t& end) {
    begin = b1 > b2 ? b1 : b2;
    end = e1 < e2 ? e1 : e2;
    return begin < end;
}
constexpr bool RangesAdjacent(uint64_t b1, uint64_t e1, uint64_t b2, uint64_t e2) {
    return e1 == b2 || e2 == b1;
}
constexpr uint64_t AbsDifference(uint64_t a, uint64_t b) {
    return a > b ? a - b : b - a;
}
// x moved from one base to another, in 64-bit wrap-around arithmetic (x may lie below fromBase).
constexpr uint64_t TranslateOffset(uint64_t fromBase, uint64_t toBase, uint64_t x) {
    return toBase + (x - fromBase);
}

}  // namespace disklib::vhd
