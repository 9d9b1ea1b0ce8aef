/*
 * Sums bytes into VHD checksums, fits a disk size to cylinders, heads and sectors per track, and
 * rounds byte counts up to whole sectors. The functions keep no state and can be called in any
 * order.
 */
#include "disk/vhd/vhd_geometry.h"

#include "core/exc/runtime_exc.h"

namespace disklib::vhd::detail {

uint32_t CalcChecksum(const void* bytes, size_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint32_t sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += p[i];
    return ~sum;
}

uint32_t CalcChecksumWithoutField(const uint8_t* image, size_t count, size_t fieldOffset) {
    // The field's bytes are taken out of the sum rather than zeroed in a copy.
    uint32_t sum = ~CalcChecksum(image, count);
    for (size_t i = fieldOffset; i < fieldOffset + 4 && i < count; ++i)
        sum -= image[i];
    return ~sum;
}

// The divisions round down, so the geometry may cover less than the disk: 1 MiB is 2048 sectors,
// giving 30/4/17, or 2040 sectors.
vhd_geometry_t CalcGeometry(uint64_t size) {
    const uint64_t sectors = size / kVhdSectorSize + (size % kVhdSectorSize != 0 ? 1 : 0);
    vhd_geometry_t g;
    if (sectors > 65535ull * 16 * 255) {
        g = {65535, 16, 255};
    } else if (sectors >= 65535ull * 16 * 63) {
        g = {static_cast<uint16_t>(sectors / (16 * 255)), 16, 255};
    } else {
        uint64_t sectorsPerTrack = 17;
        uint64_t cylinderTimesHeads = sectors / sectorsPerTrack;
        uint64_t heads = (cylinderTimesHeads + 1023) / 1024;
        if (heads < 4) heads = 4;
        // An exact multiple also moves on: 4096 tracks over 4 heads would need 1024 cylinders.
        if (cylinderTimesHeads >= heads * 1024 || heads > 16) {
            if (sectors < 31ull * 16 * 1024) {
                sectorsPerTrack = 31;
            } else {
                sectorsPerTrack = 63;
            }
            heads = 16;
            cylinderTimesHeads = sectors / sectorsPerTrack;
        }
        g = {static_cast<uint16_t>(cylinderTimesHeads / heads), static_cast<uint8_t>(heads),
             static_cast<uint8_t>(sectorsPerTrack)};
    }
    return g;
}

uint64_t AlignUpToSector(uint64_t count) {
    // Tested before the addition below, which would otherwise wrap to a small size.
    if (count > ~uint64_t{0} - (kVhdSectorSize - 1))
        throw exc::runtime_exc_t("The size %1 cannot be rounded up to whole sectors.", count);
    return (count + kVhdSectorSize - 1) / kVhdSectorSize * kVhdSectorSize;
}

}  // namespace disklib::vhd::detail
