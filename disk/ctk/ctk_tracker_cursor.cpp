#include "disk/ctk/ctk_tracker_cursor.h"

#include "core/exc/runtime_exc.h"

namespace io::ctk {

uint64_t ctk_tracker_cursor_t::CheckedBlockSize(uint64_t blockSize) {
    // Every user divides by it.
    if (blockSize == 0) throw exc::runtime_exc_t("Invalid block size of the CTK tracker cursor: [0].");
    return blockSize;
}

}  // namespace io::ctk
