#include "core/text/case_table.h"

#include <array>
#include <mutex>

#include "core/text/encoding.h"

namespace util {
namespace {

using case_map_t = std::array<char16_t, 0x10000>;

// Static storage (2 x 128 KiB): nothing to allocate or free, and pages untouched until the build.
struct case_tables_t {
    case_map_t lower;
    case_map_t upper;
};
case_tables_t g_caseTables;
std::once_flag g_caseTablesBuilt;

const case_tables_t& CaseTables() {
    std::call_once(g_caseTablesBuilt, [] {
        for (size_t c = 0; c < g_caseTables.lower.size(); ++c)
            g_caseTables.lower[c] = g_caseTables.upper[c] = static_cast<char16_t>(c);
        for (const SCasePair& pair : GetCasePairs()) {
            g_caseTables.lower[pair.upper] = pair.lower;
            g_caseTables.upper[pair.lower] = pair.upper;
        }
    });
    return g_caseTables;
}

std::wstring MapCase(std::wstring_view text, const case_map_t& map) {
    std::wstring result(text.size(), L'\0');
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<uint32_t>(text[i]);
        result[i] = c < map.size() ? static_cast<wchar_t>(map[c]) : text[i];
    }
    return result;
}

}  // namespace

std::wstring ToLowerWide(std::wstring_view text) {
    return MapCase(text, CaseTables().lower);
}

std::wstring ToUpperWide(std::wstring_view text) {
    return MapCase(text, CaseTables().upper);
}

std::string ToLowerUtf8(std::string_view text) {
    return WideToUtf8(ToLowerWide(Utf8ToWide(text)));
}

std::string ToUpperUtf8(std::string_view text) {
    return WideToUtf8(ToUpperWide(Utf8ToWide(text)));
}

}  // namespace util
