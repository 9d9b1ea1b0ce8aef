#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "disk/vhdx/base/vhdx_partition.h"
#include "disk/vhdx/metadata/vhdx_metadata_items.h"

namespace disklib::vhdx::region {

// The metadata table at the start of the metadata region and its items, kept by name; answers
// typed properties by "ObjectName.PropertyName" paths and writes table and items back in one pass.
// Items from the file are checked to lie in the region's data area, and an unknown item marked
// required refuses the file. No lock: callers serialise; enumeration and Store share the cursor.
class CVhdxMetadata {
public:
    static constexpr uint32_t kMaxEntries = 2047;
    static constexpr uint64_t kDataStart = 65536;

    explicit CVhdxMetadata(base::partition_ptr_t partition);
    virtual ~CVhdxMetadata() = default;

    void Load() { read(m_partition, 0); }
    void read(const base::partition_ptr_t& partition, uint64_t base);
    void CreateDefaultItems();
    void Store() { WriteTable(m_partition, 0); }
    void WriteTable(const base::partition_ptr_t& partition, uint64_t base);

    metadata::meta_ptr_t GetMetaObject(const std::string& name) const;
    bool HasMetaObject(const std::string& name) const { return m_items.count(name) != 0; }
    void ResetEnumeration() { m_cursor = m_items.begin(); }
    metadata::meta_ptr_t GetNextObject();
    const base::partition_ptr_t& GetPartition() const { return m_partition; }
    static std::pair<std::string, std::string> SplitPropertyPath(const std::string& path);

    std::string StringProperty(const std::string& path) const;
    std::wstring StringPropertyW(const std::string& path) const;
    uint16_t Uint16Property(const std::string& path) const;
    uint32_t Uint32Property(const std::string& path) const;
    uint64_t Uint64Property(const std::string& path) const;
    bool BoolProperty(const std::string& path) const;
    vhdx_guid_t GuidProperty(const std::string& path) const;
    void SetStringProperty(const std::string& path, const std::string& value);
    void SetStringPropertyW(const std::string& path, const std::wstring& value);
    void SetUint16Property(const std::string& path, uint16_t value);
    void SetUint32Property(const std::string& path, uint32_t value);
    void SetUint64Property(const std::string& path, uint64_t value);
    void SetBoolProperty(const std::string& path, bool value);
    void SetGuidProperty(const std::string& path, const vhdx_guid_t& value);

private:
    // The item the path names and the property part of the path.
    std::pair<metadata::meta_ptr_t, std::string> Resolve(const std::string& path) const;

    base::partition_ptr_t m_partition;
    std::map<std::string, metadata::meta_ptr_t> m_items;
    std::map<std::string, metadata::meta_ptr_t>::iterator m_cursor;
};

}  // namespace disklib::vhdx::region
