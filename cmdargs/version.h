#pragma once

#include <compare>
#include <cstdint>
#include <string>

// The four-part version of the shared libraries and of the servers they talk to. Its binary form
// is the four fields in order, each as 2 little-endian bytes. A plain value: copy freely.
struct SVersion {
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t build = 0;
    uint16_t revision = 0;

    SVersion() = default;
    SVersion(uint16_t major, uint16_t minor, uint16_t build, uint16_t revision)
        : major(major), minor(minor), build(build), revision(revision) {}

    bool IsEmpty() const { return major == 0 && minor == 0 && build == 0 && revision == 0; }
    // -1, 0 or 1; major decides first, revision last.
    int Compare(const SVersion& other) const;
    bool IsSameMajorMinor(const SVersion& other) const {
        return major == other.major && minor == other.minor;
    }
    // "6.0.5.0": the four fields in decimal, joined by ".".
    std::string ToString() const;

    // Up to four unsigned 16-bit numbers split at ".", "," or " " ("6.0.5" gives 6.0.5.0; each
    // part is read from its leading digits, so "2-rc1" reads as 2). An empty part, more than four
    // parts or a number above 65535 fails; the failure names "SVersion" and the text.
    static SVersion Parse(const std::string& text);
    // Parse into out; a bad text is written to the process log as an error and gives false,
    // out unchanged.
    static bool TryParse(const std::string& text, SVersion& out);

    bool operator==(const SVersion& other) const = default;
    std::strong_ordering operator<=>(const SVersion& other) const;
};

// The version's text, for messages.
std::string FormatArgument(const SVersion& value);
