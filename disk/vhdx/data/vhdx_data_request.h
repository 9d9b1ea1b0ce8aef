#pragma once

#include <algorithm>
#include <cstdint>

#include "core/exc/runtime_exc.h"

namespace disklib::vhdx::data {

// The cursor over one read or write of the virtual disk: the current piece is the part of what
// remains that lies inside one payload block. Readers and writers advance it in place. The length
// is 64-bit, so a request of 4 GiB or more is served whole.
struct SVhdxDataRequest {
    SVhdxDataRequest(uint32_t blockSize, uint64_t offset, uint8_t* buffer, uint64_t remaining)
        : blockSize(blockSize), offset(offset), buffer(buffer), remaining(remaining) {
        Update();
    }

    void Advance(uint64_t n) {
        if (n > remaining) throw exc::runtime_exc_t("Invalid cursor movement distance.");
        buffer += n;
        offset += n;
        remaining -= n;
        Update();
    }
    uint64_t Block() const { return offset / blockSize; }

    uint32_t blockSize;
    uint64_t offset;
    uint8_t* buffer;
    uint64_t remaining;
    uint32_t offsetInBlock = 0;
    uint32_t pieceLength = 0;

private:
    void Update() {
        offsetInBlock = static_cast<uint32_t>(offset % blockSize);
        pieceLength = static_cast<uint32_t>(std::min<uint64_t>(remaining, blockSize - offsetInBlock));
    }
};

}  // namespace disklib::vhdx::data
