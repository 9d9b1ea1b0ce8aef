#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

namespace mountutils {

// The values a probe can report that the code knows by number, each with the library's name.
enum EBlkidTag : int32_t {
    Path = 1,  // "__PATH": the probed device, set here, never by the library
    Uuid,      // "UUID"
    Type,      // "TYPE"
    PartUuid,  // "PARTUUID"
    PartLabel,
    BlockSize,
    Label,
    PtType,
    Usage,
    PtUuid,
    PartEntryDisk,
    PartEntryNumber,
    PartEntryOffset,
    PartEntryScheme,
    PartEntrySize,
    PartEntryType,
    PartEntryUuid,
    PartEntryName,
};

// The library's name of a tag ("TYPE" for Type, ...).
const std::string& GetBlkidTagName(EBlkidTag tag);

// The values of one probe: those with a known name by tag (names compared exactly), the others by
// their own name. Always holds Path. A value; any thread.
class CBlkidValues {
public:
    // "Unable to set attributes without block device path" for an empty path. For names met twice
    // in the map (it cannot hold them) the caller keeps the first.
    CBlkidValues(const std::map<std::string, std::string>& values, const std::string& devicePath);

    bool HasValue(EBlkidTag tag) const;
    bool TryGetValue(EBlkidTag tag, std::string& value) const;
    // "Device [<path>] does not have attribute [<name>]." when absent.
    std::string GetValue(EBlkidTag tag) const;
    std::string GetPath() const { return GetValue(Path); }
    // Every value but Path under its library name.
    std::map<std::string, std::string> ToMap() const;
    // "<path>:" then ` NAME="value"` for each value.
    std::string ToString() const;

private:
    std::unordered_map<int32_t, std::string> m_tagged;
    std::unordered_map<std::string, std::string> m_other;
};

}  // namespace mountutils
