#include "disk/core/sector_math.h"

#include "core/exc/runtime_exc.h"

namespace disklib::vhd {

uint64_t BytesToSectorsExact(uint64_t x) {
    if (!IsSectorAligned(x))
        throw exc::runtime_exc_t("Specified disk size is not multiple of sector size. Disk size: [%1].", x);
    return BytesToSectors(x);
}

}  // namespace disklib::vhd
