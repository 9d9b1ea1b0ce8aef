#include "appliances/ddboost/info/ddboost_os_version.h"

#include <tuple>
#include <vector>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/parse.h"
#include "core/text/strings.h"

namespace ddboost {

CDDBoostOsVersion::CDDBoostOsVersion() : m_text("Data Domain OS 6.1.2.5-595467") {
    Parse();
}

CDDBoostOsVersion::CDDBoostOsVersion(const std::string& text) : m_text(text) {
    Parse();
}

void CDDBoostOsVersion::Parse() {
    try {
        std::vector<std::string> words;
        SplitString(m_text, " ", words);
        if (words.empty())
            throw exc::runtime_exc_t("Unexpected Dell EMC Data Domain operating system version format: [{}]",
                                     m_text);
        std::vector<std::string> parts;
        SplitString(words.back(), ".", parts);
        if (parts.size() < 4)
            throw exc::runtime_exc_t("Unexpected Dell EMC Data Domain operating system version format: [{}]",
                                     m_text);
        // Each part keeps its low eight bits: 300 reads as 44.
        m_major = static_cast<uint8_t>(ParseInt<uint32_t>(parts[0]));
        m_minor = static_cast<uint8_t>(ParseInt<uint32_t>(parts[1]));
        m_patch = static_cast<uint8_t>(ParseInt<uint32_t>(parts[2]));
        m_build = parts.back();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to parse DataDomain OS version", e);
    }
}

bool operator<(const CDDBoostOsVersion& a, const CDDBoostOsVersion& b) {
    return std::tie(a.m_major, a.m_minor, a.m_patch) < std::tie(b.m_major, b.m_minor, b.m_patch);
}

}  // namespace ddboost
