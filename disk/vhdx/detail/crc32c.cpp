#include "disk/vhdx/detail/crc32c.h"

#include "core/util/crc.h"

namespace disklib::vhdx::detail {

uint32_t Crc32c(const void* data, size_t length) {
    // The core table-driven CRC already knows Castagnoli's polynomial; one engine serves all.
    return util::Crc32UpdateWithTable(0, static_cast<const uint8_t*>(data), length, util::GetCrc32cTable());
}

}  // namespace disklib::vhdx::detail
