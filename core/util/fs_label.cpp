/*
 * Recognises a file system by searching a byte range for fixed text labels. Patterns and result
 * names share one table: DetectFsType walks it and returns at the first match, while each
 * single-label test picks its entry by index, so reordering the table affects both.
 */
#include "core/util/fs_label.h"

#include <algorithm>
#include <string_view>

namespace util {

namespace {

bool Contains(std::span<const uint8_t> bytes, std::string_view pattern) {
    // A range that is empty or shorter than the pattern makes std::search return the end, which
    // counts as not found.
    const auto found =
        std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end(),
                    [](uint8_t byte, char wanted) { return byte == static_cast<uint8_t>(wanted); });
    return found != bytes.end();
}

struct SLabel {
    // A view with its own length, because the ReFS pattern ends in a zero byte that a
    // terminator-based length would drop.
    std::string_view pattern;
    const char* name;
};

// In the order DetectFsType tests them.
constexpr SLabel kLabels[] = {
    {"FAT12   ", "FAT12"}, {"FAT16   ", "FAT16"}, {"FAT32   ", "FAT32"},
    {"EXFAT   ", "EXFAT"}, {"NTFS    ", "NTFS"},  {std::string_view("ReFS\0", 5), "REFS"},
};

}  // namespace

bool HasFat12Label(std::span<const uint8_t> bytes) {
    return Contains(bytes, kLabels[0].pattern);
}

bool HasFat16Label(std::span<const uint8_t> bytes) {
    return Contains(bytes, kLabels[1].pattern);
}

bool HasFat32Label(std::span<const uint8_t> bytes) {
    return Contains(bytes, kLabels[2].pattern);
}

bool HasExFatLabel(std::span<const uint8_t> bytes) {
    return Contains(bytes, kLabels[3].pattern);
}

bool HasNtfsLabel(std::span<const uint8_t> bytes) {
    return Contains(bytes, kLabels[4].pattern);
}

bool HasReFsLabel(std::span<const uint8_t> bytes) {
    return Contains(bytes, kLabels[5].pattern);
}

std::string DetectFsType(std::span<const uint8_t> bytes) {
    for (const SLabel& label : kLabels) {
        if (Contains(bytes, label.pattern)) return label.name;
    }
    return "UNDEFINED";
}

std::string DetectFatType(std::span<const uint8_t> bytes) {
    return DetectFsType(bytes);
}

}  // namespace util
