#pragma once

#include <array>
#include <cstring>
#include <string>

namespace disklib::lin::lvm {

// The 32-character identifier LVM gives physical volumes, volume groups and logical volumes, kept
// without dashes and without a terminator. A cleared value is 32 zero bytes. Plain value.
struct SLvmUuid {
    static constexpr size_t kLength = 32;

    std::array<char, kLength> chars{};

    void Clear() { chars.fill('\0'); }
    bool operator==(const SLvmUuid& other) const { return chars == other.chars; }
    bool operator!=(const SLvmUuid& other) const { return !(*this == other); }
    bool operator<(const SLvmUuid& other) const {
        return std::memcmp(chars.data(), other.chars.data(), kLength) < 0;
    }
};

// A new identifier of 32 characters of LVM's alphabet (digits and ASCII letters) drawn from the
// system's random source, so that processes started together never share one. Any thread.
SLvmUuid GenerateLvmUuid();

// The text form: the characters in groups of 6, 4, 4, 4, 4, 4 and 6 joined by "-".
std::string LvmUuidToString(const SLvmUuid& uuid);

// Drops every "-" and takes the 32 characters left; any other count fails with
// "Invalid UUID string: [%1].". The characters themselves are taken as they are.
SLvmUuid ParseLvmUuid(const std::string& text);

}  // namespace disklib::lin::lvm
