#include "appliances/ddboost/info/ddboost_info_records.h"

#include <boost/make_shared.hpp>

#include "core/text/encoding.h"
#include "xml/xml_node.h"

namespace ddboost {

CFsItemInfo::CFsItemInfo(CDDBoostPath::ptr_t path, bool isDirectory, uint64_t totalSize,
                         uint64_t modificationTime, uint64_t creationTime, uint64_t accessTime)
    : m_path(std::move(path)),
      m_isDirectory(isDirectory),
      m_totalSize(totalSize),
      m_creationTime(creationTime),
      m_modificationTime(modificationTime),
      m_accessTime(accessTime) {}

CFsItemInfo::ptr_t CFsItemInfo::Create(const CDDBoostPath::ptr_t& path, bool isDirectory, uint64_t totalSize,
                                       uint64_t modificationTime, uint64_t creationTime,
                                       uint64_t accessTime) {
    return boost::make_shared<CFsItemInfo>(path, isDirectory, totalSize, modificationTime, creationTime,
                                           accessTime);
}

void CFsItemInfo::WriteXml(const xmlpp::CXmlNode& node) const {
    node.SetAttributeW(L"Link", m_path->ToWString());
    node.SetAttributeUInt64W(L"TotalSize", m_totalSize);
    node.SetAttributeBoolW(L"IsDirectory", m_isDirectory);
    node.SetAttributeUInt64W(L"CreationTime", m_creationTime);
    node.SetAttributeUInt64W(L"ModificationTime", m_modificationTime);
    node.SetAttributeUInt64W(L"AccessTime", m_accessTime);
}

CStorageInfo::CStorageInfo(uint64_t totalCapacity, uint64_t usedCapacity, uint64_t availableCapacity,
                           uint64_t usedLogicalCapacity, std::string model, std::string serial,
                           boost::shared_ptr<CDDBoostOsVersion> version)
    : m_totalCapacity(totalCapacity),
      m_usedCapacity(usedCapacity),
      m_availableCapacity(availableCapacity),
      m_usedLogicalCapacity(usedLogicalCapacity),
      m_model(std::move(model)),
      m_serial(std::move(serial)),
      m_version(std::move(version)) {}

CStorageInfo::ptr_t CStorageInfo::Create(uint64_t totalCapacity, uint64_t usedCapacity,
                                         uint64_t availableCapacity, uint64_t usedLogicalCapacity,
                                         const std::string& model, const std::string& serial,
                                         const std::string& versionText) {
    return boost::make_shared<CStorageInfo>(totalCapacity, usedCapacity, availableCapacity,
                                            usedLogicalCapacity, model, serial,
                                            boost::make_shared<CDDBoostOsVersion>(versionText));
}

void CStorageInfo::WriteXml(const xmlpp::CXmlNode& node) const {
    node.SetAttributeUInt64W(L"TotalCapacity", m_totalCapacity);
    node.SetAttributeUInt64W(L"UsedCapacity", m_usedCapacity);
    node.SetAttributeUInt64W(L"AvailableCapacity", m_availableCapacity);
    node.SetAttributeUInt64W(L"UsedLogicalCapacity", m_usedLogicalCapacity);
    node.SetAttributeW(L"StorageModel", MultiByteToWide(m_model));
    node.SetAttributeW(L"StorageSerialNum", MultiByteToWide(m_serial));
    node.SetAttributeW(L"StorageVersionNum", MultiByteToWide(m_version->GetText()));
}

CUnitInfo::CUnitInfo(std::wstring name, uint64_t totalSize, uint64_t usedSize, uint64_t freeSize,
                     uint64_t logicUsedSize, bool isImmutabilityEnabled, bool isComplianceMode,
                     uint64_t minRetentionTimeInSec, uint64_t maxRetentionTimeInSec,
                     bool isAutomaticRetentionLockEnabled)
    : m_name(std::move(name)),
      m_totalSize(totalSize),
      m_usedSize(usedSize),
      m_freeSize(freeSize),
      m_logicUsedSize(logicUsedSize),
      m_isImmutabilityEnabled(isImmutabilityEnabled),
      m_isComplianceMode(isComplianceMode),
      m_minRetentionTimeInSec(minRetentionTimeInSec),
      m_maxRetentionTimeInSec(maxRetentionTimeInSec),
      m_isAutomaticRetentionLockEnabled(isAutomaticRetentionLockEnabled) {}

CUnitInfo::ptr_t CUnitInfo::Create(const std::wstring& name, uint64_t totalSize, uint64_t usedSize,
                                   uint64_t freeSize, uint64_t logicUsedSize, bool isImmutabilityEnabled,
                                   bool isComplianceMode, uint64_t minRetentionTimeInSec,
                                   uint64_t maxRetentionTimeInSec, bool isAutomaticRetentionLockEnabled) {
    return boost::make_shared<CUnitInfo>(name, totalSize, usedSize, freeSize, logicUsedSize,
                                         isImmutabilityEnabled, isComplianceMode, minRetentionTimeInSec,
                                         maxRetentionTimeInSec, isAutomaticRetentionLockEnabled);
}

void CUnitInfo::WriteXml(const xmlpp::CXmlNode& node) const {
    node.SetAttributeW(L"Name", m_name);
    node.SetAttributeUInt64W(L"TotalSize", m_totalSize);
    node.SetAttributeUInt64W(L"UsedSize", m_usedSize);
    node.SetAttributeUInt64W(L"FreeSize", m_freeSize);
    node.SetAttributeUInt64W(L"LogicUsedSize", m_logicUsedSize);
    node.SetAttributeBoolW(L"IsImmutabilityEnabled", m_isImmutabilityEnabled);
    node.SetAttributeBoolW(L"IsComplianceMode", m_isComplianceMode);
    node.SetAttributeUInt64W(L"MinRetentionTimeInSec", m_minRetentionTimeInSec);
    node.SetAttributeUInt64W(L"MaxRetentionTimeInSec", m_maxRetentionTimeInSec);
    // A number, unlike the two other flags: readers of this form expect it so.
    node.SetAttributeUInt64W(L"IsAutomaticRetentionLockEnabled", m_isAutomaticRetentionLockEnabled ? 1 : 0);
}

const std::array<const wchar_t*, CStreamCounts::kCount>& CStreamCounts::GetNames() {
    static const std::array<const wchar_t*, kCount> names = {
        L"read_streams",
        L"read_write_streams",
        L"replication_streams",
        L"filecopy_streams",
        L"backup_write_streams",
        L"backup_read_streams",
        L"repl_source_streams",
        L"repl_dest_streams",
        L"nearline_read_streams",
        L"nearline_write_streams",
        L"total_write_streams_hard_limit",
        L"total_streams_hard_limit",
        L"mixed_write_streams",
        L"mixed_read_streams",
        L"mixed_repl_src_streams",
        L"mixed_repl_dst_streams",
        L"mixed_repl_dst_with_write_streams",
        L"mixed_total_streams",
    };
    return names;
}

void CStreamCounts::WriteXml(const xmlpp::CXmlNode& node) const {
    const xmlpp::CXmlNode used = node.AddChildElementW(L"UsedCounts");
    for (size_t i = 0; i < kUsedCount; ++i)
        used.SetAttributeUInt64W(GetNames()[i], counts[i]);
    const xmlpp::CXmlNode limits = node.AddChildElementW(L"LimitsCounts");
    for (size_t i = kUsedCount; i < kCount; ++i)
        limits.SetAttributeUInt64W(GetNames()[i], counts[i]);
}

}  // namespace ddboost
