/*
 * Stores the result of a probe under two keys: names from the fixed table go into m_tagged by
 * number, the others into m_other by name. The constructor does the sorting through NameTable, the
 * lookups by tag read m_tagged alone, and ToMap and ToString join both parts again, turning
 * numbers back into names.
 */
#include "os/mount/blkid_values.h"

#include <array>

#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"

namespace mountutils {
namespace {

constexpr int32_t kTagCount = 18;

// The order must follow EBlkidTag, whose numbers start at 1: Type is 3 and reads index 2, "TYPE".
// A new tag needs its name at the matching position and a larger kTagCount.
const std::array<std::string, kTagCount>& TagNames() {
    static const std::array<std::string, kTagCount> names = {
        "__PATH",
        "UUID",
        "TYPE",
        "PARTUUID",
        "PARTLABEL",
        "BLOCK_SIZE",
        "LABEL",
        "PTTYPE",
        "USAGE",
        "PTUUID",
        "PART_ENTRY_DISK",
        "PART_ENTRY_NUMBER",
        "PART_ENTRY_OFFSET",
        "PART_ENTRY_SCHEME",
        "PART_ENTRY_SIZE",
        "PART_ENTRY_TYPE",
        "PART_ENTRY_UUID",
        "PART_ENTRY_NAME",
    };
    return names;
}

// Name to tag, built once (thread-safe static initialisation) and only read afterwards.
const std::unordered_map<std::string, int32_t>& NameTable() {
    static const std::unordered_map<std::string, int32_t> table = [] {
        std::unordered_map<std::string, int32_t> built;
        for (int32_t tag = Path; tag <= kTagCount; ++tag)
            built.emplace(TagNames()[static_cast<size_t>(tag - 1)], tag);
        return built;
    }();
    return table;
}

}  // namespace

const std::string& GetBlkidTagName(EBlkidTag tag) {
    // Static because the function returns a reference, which must stay valid for a number outside
    // 1 to 18 too.
    static const std::string unknown;
    return tag >= Path && tag <= kTagCount ? TagNames()[static_cast<size_t>(tag - 1)] : unknown;
}

CBlkidValues::CBlkidValues(const std::map<std::string, std::string>& values, const std::string& devicePath) {
    if (devicePath.empty()) throw exc::runtime_exc_t("Unable to set attributes without block device path");
    // Set before the loop so that a "__PATH" entry in the map overwrites it.
    m_tagged[Path] = devicePath;
    for (const auto& [name, value] : values) {
        const auto found = NameTable().find(name);
        if (found != NameTable().end())
            m_tagged[found->second] = value;
        else
            m_other[name] = value;
    }
}

bool CBlkidValues::HasValue(EBlkidTag tag) const {
    return m_tagged.count(tag) != 0;
}

bool CBlkidValues::TryGetValue(EBlkidTag tag, std::string& value) const {
    const auto found = m_tagged.find(tag);
    if (found == m_tagged.end()) return false;
    value = found->second;
    return true;
}

std::string CBlkidValues::GetValue(EBlkidTag tag) const {
    const auto found = m_tagged.find(tag);
    if (found == m_tagged.end()) {
        // Looks the path up directly: GetPath calls GetValue, which would end up here again if
        // Path were absent.
        const auto path = m_tagged.find(Path);
        throw exc::runtime_exc_t(FormatMessage("Device [%1] does not have attribute [%2].",
                                               path == m_tagged.end() ? std::string() : path->second,
                                               GetBlkidTagName(tag)));
    }
    return found->second;
}

std::map<std::string, std::string> CBlkidValues::ToMap() const {
    std::map<std::string, std::string> all;
    for (const auto& [tag, value] : m_tagged)
        if (tag != Path) all[GetBlkidTagName(static_cast<EBlkidTag>(tag))] = value;
    for (const auto& [name, value] : m_other)
        all[name] = value;
    return all;
}

// Both containers are unordered, so the order of the attributes is not fixed. Compare ToMap where
// order matters.
std::string CBlkidValues::ToString() const {
    std::string text = GetPath() + ":";
    for (const auto& [tag, value] : m_tagged)
        if (tag != Path) text += " " + GetBlkidTagName(static_cast<EBlkidTag>(tag)) + "=\"" + value + "\"";
    for (const auto& [name, value] : m_other)
        text += " " + name + "=\"" + value + "\"";
    return text;
}

}  // namespace mountutils
