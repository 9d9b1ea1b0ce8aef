#pragma once

#include <cstdint>

namespace io::ctk {

// The kinds of area a cursor reports. The numbers are stored in information blobs: never renumber.
constexpr int32_t kAreaChanged = 1;    // read and copy; always exactly one block
constexpr int32_t kAreaSparse = 2;     // holds no data
constexpr int32_t kAreaUnchanged = 3;  // not copied

// One area of a cursor's walk: [block, endBlock) of one type. Callers preset it to
// {0, kAreaUnchanged, 0} before asking.
struct SCtkArea {
    uint64_t block = 0;
    int32_t type = kAreaUnchanged;
    uint64_t endBlock = 0;

    bool operator==(const SCtkArea&) const = default;
};

// What a move passed over. Callers zero it before the move.
struct SCtkMoveResult {
    uint64_t skipCount = 0;        // blocks skipped over an unchanged area, by cursors that count them
    uint64_t swapFilterCount = 0;  // reported by swap-filter cursors

    bool operator==(const SCtkMoveResult&) const = default;
};

}  // namespace io::ctk
