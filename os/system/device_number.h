#pragma once

#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <string>

// A device number as the pair (major, minor), each a signed 32-bit number, with the C library's
// dev_t layout. A value; any thread.
struct SDeviceNumber {
    int32_t major = 0;
    int32_t minor = 0;

    SDeviceNumber() = default;
    // Braces: glibc defines major() and minor() as macros.
    SDeviceNumber(int32_t majorNumber, int32_t minorNumber) : major{majorNumber}, minor{minorNumber} {}

    // Major bits 8-19 below bits 44-63, minor bits 0-7 below bits 20-43.
    static SDeviceNumber FromDevT(dev_t value);
    // "<major>:<minor>"; pieces between colons that are empty do not count ("8::1" is 8:1).
    // exc::runtime_exc_t "Bad format." unless there are exactly two, or the integer failure of a
    // piece that is not a number; both with the trace "SDeviceNumber: Failed to convert from string
    // [<text>].".
    static SDeviceNumber FromString(const std::string& text);
    // The device that holds the path (stat, links followed: st_dev). posix::errno_exc_t with the
    // trace "SDeviceNumber: Failed to get device by file name [<path>].".
    static SDeviceNumber FromFileName(const std::string& path);
    // The device that a device node names (st_rdev); the trace reads "... device by name ...".
    static SDeviceNumber FromDeviceName(const std::string& path);

    bool IsNull() const { return major == 0 && minor == 0; }
    // "<major>:<minor>" in signed decimal.
    std::string ToString() const;

    // Major first, then minor, both signed.
    auto operator<=>(const SDeviceNumber&) const = default;
};

namespace mountutils {

// The dev_t of the pair (the inverse of SDeviceNumber::FromDevT).
dev_t MakeDevNumber(const SDeviceNumber& number);

}  // namespace mountutils
