#pragma once

#include <array>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "appliances/ddboost/info/ddboost_os_version.h"
#include "appliances/ddboost/path/ddboost_path.h"

namespace xmlpp {
class CXmlNode;
}

// The answers of an appliance about its items, itself, its units and its streams. Each record is
// made once and never changed, so any thread may read a shared one; WriteXml writes its fields as
// attributes of a node.
namespace ddboost {

// One file or directory.
class CFsItemInfo {
public:
    using ptr_t = boost::shared_ptr<CFsItemInfo>;

    CFsItemInfo(CDDBoostPath::ptr_t path, bool isDirectory, uint64_t totalSize, uint64_t modificationTime,
                uint64_t creationTime, uint64_t accessTime);
    // The times in the argument order of the library context: modification, creation, access.
    static ptr_t Create(const CDDBoostPath::ptr_t& path, bool isDirectory, uint64_t totalSize,
                        uint64_t modificationTime, uint64_t creationTime, uint64_t accessTime);

    const CDDBoostPath::ptr_t& GetPath() const { return m_path; }
    bool IsDirectory() const { return m_isDirectory; }
    uint64_t GetTotalSize() const { return m_totalSize; }
    uint64_t GetCreationTime() const { return m_creationTime; }
    uint64_t GetModificationTime() const { return m_modificationTime; }
    uint64_t GetAccessTime() const { return m_accessTime; }

    // "Link" (the path's text form), "TotalSize", "IsDirectory", "CreationTime",
    // "ModificationTime", "AccessTime".
    void WriteXml(const xmlpp::CXmlNode& node) const;

private:
    CDDBoostPath::ptr_t m_path;
    bool m_isDirectory;
    uint64_t m_totalSize;
    uint64_t m_creationTime;
    uint64_t m_modificationTime;
    uint64_t m_accessTime;
};

// An appliance.
class CStorageInfo {
public:
    using ptr_t = boost::shared_ptr<CStorageInfo>;

    CStorageInfo(uint64_t totalCapacity, uint64_t usedCapacity, uint64_t availableCapacity,
                 uint64_t usedLogicalCapacity, std::string model, std::string serial,
                 boost::shared_ptr<CDDBoostOsVersion> version);
    // The version text must parse (CDDBoostOsVersion's failure otherwise).
    static ptr_t Create(uint64_t totalCapacity, uint64_t usedCapacity, uint64_t availableCapacity,
                        uint64_t usedLogicalCapacity, const std::string& model, const std::string& serial,
                        const std::string& versionText);

    uint64_t GetTotalCapacity() const { return m_totalCapacity; }
    uint64_t GetUsedCapacity() const { return m_usedCapacity; }
    uint64_t GetAvailableCapacity() const { return m_availableCapacity; }
    uint64_t GetUsedLogicalCapacity() const { return m_usedLogicalCapacity; }
    const std::string& GetStorageModel() const { return m_model; }
    const std::string& GetStorageSerialNum() const { return m_serial; }
    boost::shared_ptr<CDDBoostOsVersion> GetOsVersion() const { return m_version; }

    // "TotalCapacity", "UsedCapacity", "AvailableCapacity", "UsedLogicalCapacity",
    // "StorageModel", "StorageSerialNum", "StorageVersionNum" (the version text as given).
    void WriteXml(const xmlpp::CXmlNode& node) const;

private:
    uint64_t m_totalCapacity;
    uint64_t m_usedCapacity;
    uint64_t m_availableCapacity;
    uint64_t m_usedLogicalCapacity;
    std::string m_model;
    std::string m_serial;
    boost::shared_ptr<CDDBoostOsVersion> m_version;
};

// A storage unit.
class CUnitInfo {
public:
    using ptr_t = boost::shared_ptr<CUnitInfo>;

    CUnitInfo(std::wstring name, uint64_t totalSize, uint64_t usedSize, uint64_t freeSize,
              uint64_t logicUsedSize, bool isImmutabilityEnabled, bool isComplianceMode,
              uint64_t minRetentionTimeInSec, uint64_t maxRetentionTimeInSec,
              bool isAutomaticRetentionLockEnabled);
    static ptr_t Create(const std::wstring& name, uint64_t totalSize, uint64_t usedSize, uint64_t freeSize,
                        uint64_t logicUsedSize, bool isImmutabilityEnabled, bool isComplianceMode,
                        uint64_t minRetentionTimeInSec, uint64_t maxRetentionTimeInSec,
                        bool isAutomaticRetentionLockEnabled);

    const std::wstring& GetName() const { return m_name; }
    uint64_t GetTotalSize() const { return m_totalSize; }
    uint64_t GetUsedSize() const { return m_usedSize; }
    uint64_t GetFreeSize() const { return m_freeSize; }
    uint64_t GetLogicUsedSize() const { return m_logicUsedSize; }
    bool IsImmutabilityEnabled() const { return m_isImmutabilityEnabled; }
    bool IsComplianceMode() const { return m_isComplianceMode; }
    uint64_t GetMinRetentionTimeInSec() const { return m_minRetentionTimeInSec; }
    uint64_t GetMaxRetentionTimeInSec() const { return m_maxRetentionTimeInSec; }
    bool IsAutomaticRetentionLockEnabled() const { return m_isAutomaticRetentionLockEnabled; }

    // The field names as attributes; the automatic retention lock as 1 or 0, the two other flags
    // as "true" or "false".
    void WriteXml(const xmlpp::CXmlNode& node) const;

private:
    std::wstring m_name;
    uint64_t m_totalSize;
    uint64_t m_usedSize;
    uint64_t m_freeSize;
    uint64_t m_logicUsedSize;
    bool m_isImmutabilityEnabled;
    bool m_isComplianceMode;
    uint64_t m_minRetentionTimeInSec;
    uint64_t m_maxRetentionTimeInSec;
    bool m_isAutomaticRetentionLockEnabled;
};

// The stream counters of an appliance: four in use, then fourteen limits (the library's own
// record has them the other way round).
struct CStreamCounts {
    static constexpr size_t kUsedCount = 4;
    static constexpr size_t kCount = 18;
    // The attribute names, in counter order.
    static const std::array<const wchar_t*, kCount>& GetNames();

    std::array<uint32_t, kCount> counts{};

    // A child "UsedCounts" with the four in use, then a child "LimitsCounts" with the rest.
    void WriteXml(const xmlpp::CXmlNode& node) const;
};

}  // namespace ddboost
