#pragma once

#include <cstdint>
#include <string>

namespace ddboost {

// The operating-system version of a Data Domain appliance (DD OS), parsed from its version text:
// the last blank-separated word, cut at '.', must have at least four parts; the first three are
// the major, minor and patch numbers (each kept modulo 256) and the last is the build text.
// Ordered by major, minor and patch only. A value: any thread may read a shared one.
class CDDBoostOsVersion {
public:
    // The oldest release the client handles without restrictions: "Data Domain OS 6.1.2.5-595467".
    CDDBoostOsVersion();
    // Fails with exc::runtime_exc_t "Unexpected Dell EMC Data Domain operating system version
    // format: [<text>]" (or the number parser's failure) and the trace "Failed to parse
    // DataDomain OS version".
    explicit CDDBoostOsVersion(const std::string& text);

    const std::string& GetText() const { return m_text; }
    uint8_t GetMajor() const { return m_major; }
    uint8_t GetMinor() const { return m_minor; }
    uint8_t GetPatch() const { return m_patch; }
    const std::string& GetBuild() const { return m_build; }

    friend bool operator<(const CDDBoostOsVersion& a, const CDDBoostOsVersion& b);

private:
    void Parse();

    std::string m_text;
    uint8_t m_major = 0;
    uint8_t m_minor = 0;
    uint8_t m_patch = 0;
    std::string m_build;
};

}  // namespace ddboost
