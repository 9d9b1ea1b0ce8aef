#pragma once

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "disk/vhdx/metadata/vhdx_metadata_items.h"

namespace disklib::vhdx::metadata {

// One key-value pair of a parent locator.
class ParentLocatorEntry {
public:
    ParentLocatorEntry(std::wstring key, std::wstring value)
        : m_key(std::move(key)), m_value(std::move(value)) {}
    std::wstring GetKey() const { return m_key; }
    std::wstring GetValue() const { return m_value; }
    // The bytes of both texts in UTF-16.
    uint32_t GetDataLength() const;

private:
    std::wstring m_key;
    std::wstring m_value;
};

// The parent locator item of a differencing disk: the locator type and UTF-16 key-value pairs,
// every piece checked against the item's data before it is read; written back packed.
class ParentLocatorMeta : public BaseMeta {
public:
    std::string GetName() const override { return "ParentLocator"; }
    void read(const base::partition_ptr_t& partition, uint64_t position, uint32_t length) override;
    void write(const base::partition_ptr_t& partition, uint64_t position) const override;
    uint32_t GetDataLength() const override;
    void dump(std::ostream& out) const override;

    vhdx_guid_t GuidProperty(const std::string& name) const override;
    uint16_t Uint16Property(const std::string& name) const override;
    std::string StringProperty(const std::string& name) const override;
    void SetStringProperty(const std::string& name, const std::string& value) override;
    void SetUint16Property(const std::string& name, uint16_t value) override;
    void SetGuidProperty(const std::string& name, const vhdx_guid_t& value) override;

    // The value of the first pair whose key is `key` (UTF-8), or empty.
    std::string FindValue(const std::string& key) const;
    const std::vector<boost::shared_ptr<ParentLocatorEntry>>& GetEntries() const { return m_entries; }

private:
    uint8_t m_header[20] = {};
    std::vector<boost::shared_ptr<ParentLocatorEntry>> m_entries;
};

}  // namespace disklib::vhdx::metadata
