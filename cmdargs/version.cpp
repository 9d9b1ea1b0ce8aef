#include "cmdargs/version.h"

#include <exception>
#include <string_view>
#include <vector>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/text/parse.h"
#include "core/util/checked_cast.h"
#include "logging/log_section.h"

namespace {

constexpr std::string_view kDelimiters = ". ,";
constexpr size_t kMaxParts = 4;

// Adjacent delimiters are not merged: each gives an empty part, which then fails to parse.
std::vector<std::string_view> SplitParts(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t begin = 0;
    for (;;) {
        const size_t end = text.find_first_of(kDelimiters, begin);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(begin));
            return parts;
        }
        parts.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
}

uint16_t ParsePart(std::string_view part) {
    return util::checked_cast<uint16_t>(StringToUInt32(part));
}

}  // namespace

int SVersion::Compare(const SVersion& other) const {
    const std::strong_ordering order = *this <=> other;
    if (order < 0) return -1;
    return order > 0 ? 1 : 0;
}

std::strong_ordering SVersion::operator<=>(const SVersion& other) const {
    if (const auto c = major <=> other.major; c != 0) return c;
    if (const auto c = minor <=> other.minor; c != 0) return c;
    if (const auto c = build <=> other.build; c != 0) return c;
    return revision <=> other.revision;
}

std::string SVersion::ToString() const {
    return FormatMessage("%1.%2.%3.%4", major, minor, build, revision);
}

SVersion SVersion::Parse(const std::string& text) {
    try {
        if (text.empty()) throw exc::runtime_exc_t("String is empty.");
        const std::vector<std::string_view> parts = SplitParts(text);
        if (parts.empty() || parts.size() > kMaxParts)
            throw exc::runtime_exc_t("Invalid string [%1] format.", text);
        SVersion version;
        uint16_t* const targets[kMaxParts] = {&version.major, &version.minor, &version.build,
                                              &version.revision};
        for (size_t i = 0; i < parts.size(); ++i)
            *targets[i] = ParsePart(parts[i]);
        return version;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to parse string [%2].", "SVersion", text, e);
    }
}

bool SVersion::TryParse(const std::string& text, SVersion& out) {
    try {
        out = Parse(text);
        return true;
    } catch (const std::exception& e) {
        logging::default_section.Error(e);
        return false;
    }
}

std::string FormatArgument(const SVersion& value) {
    return value.ToString();
}
