/*
 * Scales a byte count to the largest fitting unit and writes it with two decimals.
 */
#include "core/text/size_text.h"

#include <array>

#include "core/text/number_text.h"

std::string FormatSize(uint64_t bytes, size_units_t units) {
    static constexpr std::array<const char*, 4> kLongWords = {" KiB", " MiB", " GiB", " TiB"};
    static constexpr std::array<const char*, 4> kShortWords = {" Kb", " Mb", " Gb", " Tb"};
    // k counts the units above bytes: 1 for KiB up to 4 for TiB.
    std::size_t k = 1;
    // The shift gives zero while the count is below the next unit: 1536 >> 20 is 0, so k stays 1.
    while (k < kLongWords.size() && bytes >> (10 * (k + 1)) != 0)
        ++k;
    const double value = static_cast<double>(bytes) / static_cast<double>(uint64_t{1} << (10 * k));
    const auto& words = units == size_units_t::kib ? kLongWords : kShortWords;
    return ToString(value, 2) + words[k - 1];
}
