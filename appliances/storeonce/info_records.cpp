/*
 * Holds the records that describe an appliance, its Fibre Channel servers, stores, objects and
 * copy jobs, and turns each into XML attributes. Values come in through a constructor, or through
 * a Create function that wraps the same constructor in a shared pointer, and are not modified
 * afterwards. WriteXml then puts them on a node supplied by the caller, one attribute per value in
 * a fixed order. A copy job may also hold a statistics record, which writes itself onto a child
 * element of the job's node.
 */
#include "appliances/storeonce/info_records.h"

#include <boost/make_shared.hpp>
#include <cstring>

#include "core/text/encoding.h"
#include "xml/xml_node.h"

namespace storeonce {

// The texts are taken by value and moved into the members, so a caller that passes a temporary
// pays for no second copy. The other records here do the same.
CFcServerInfo::CFcServerInfo(std::wstring identifier, std::wstring alias, int32_t portCount,
                             int32_t deviceCount)
    : m_identifier(std::move(identifier)),
      m_alias(std::move(alias)),
      m_portCount(portCount),
      m_deviceCount(deviceCount) {}

// The counts go out as signed numbers, so a device count of -1 appears as "-1" and not as a large
// positive value.
void CFcServerInfo::WriteXml(const xmlpp::CXmlNode& node) const {
    node.SetAttributeW(L"Identifier", m_identifier);
    node.SetAttributeW(L"Alias", m_alias);
    node.SetAttributeInt32W(L"PortCount", m_portCount);
    node.SetAttributeInt32W(L"DeviceCount", m_deviceCount);
}

// The tags are stored as the bytes given, without a check, so a record with invalid UTF-8 can be
// built and read back through GetTags; it fails only in WriteXml.
CFsItemInfo::CFsItemInfo(uint64_t id, std::wstring link, uint64_t dataSize, uint64_t dataStored,
                         uint64_t creationTime, uint64_t lastModifiedTime, std::string tags)
    : m_id(id),
      m_link(std::move(link)),
      m_dataSize(dataSize),
      m_dataStored(dataStored),
      m_creationTime(creationTime),
      m_lastModifiedTime(lastModifiedTime),
      m_tags(std::move(tags)) {}

boost::shared_ptr<CFsItemInfo> CFsItemInfo::Create(uint64_t id, std::wstring link, uint64_t dataSize,
                                                   uint64_t dataStored, uint64_t creationTime,
                                                   uint64_t lastModifiedTime, std::string tags) {
    // Link and tags are moved on to the constructor, so the strings are not copied again on their
    // way into the record.
    return boost::make_shared<CFsItemInfo>(id, std::move(link), dataSize, dataStored, creationTime,
                                           lastModifiedTime, std::move(tags));
}

void CFsItemInfo::WriteXml(const xmlpp::CXmlNode& node) const {
    node.SetAttributeUInt64W(L"Id", m_id);
    node.SetAttributeW(L"Link", m_link);
    node.SetAttributeUInt64W(L"DataSize", m_dataSize);
    node.SetAttributeUInt64W(L"DataStored", m_dataStored);
    node.SetAttributeUInt64W(L"CreationTime", m_creationTime);
    node.SetAttributeUInt64W(L"LastModifiedTime", m_lastModifiedTime);
    // This is the one step here that decodes the tags. It comes last, so when the conversion
    // throws, the six attributes above have already been set and the caller is left with a partly
    // filled node.
    node.SetAttributeW(L"TagsString", Utf8ToWide(m_tags));
}

// Six 64-bit numbers stand side by side, followed by two flags, so the compiler accepts swapped
// arguments. Keep the order the same here, in the declaration and at the callers.
CStorageInfo::CStorageInfo(std::wstring serialNumber, std::wstring softwareVersion, uint64_t diskCapacity,
                           uint64_t diskSpaceFree, uint64_t maximumDataSessions, uint64_t freeDataSessions,
                           uint64_t maximumObjectsPerListIteration, uint64_t maximumOpenParentsPerDataSession,
                           bool isImmutabilityEnabled, bool isSupportComplianceMode)
    : m_serialNumber(std::move(serialNumber)),
      m_softwareVersion(std::move(softwareVersion)),
      m_diskCapacity(diskCapacity),
      m_diskSpaceFree(diskSpaceFree),
      m_maximumDataSessions(maximumDataSessions),
      m_freeDataSessions(freeDataSessions),
      m_maximumObjectsPerListIteration(maximumObjectsPerListIteration),
      m_maximumOpenParentsPerDataSession(maximumOpenParentsPerDataSession),
      m_isImmutabilityEnabled(isImmutabilityEnabled),
      m_isSupportComplianceMode(isSupportComplianceMode) {}

// Apart from the free disk space and the objects per list iteration, which have getters, these
// values leave the record only through this method.
void CStorageInfo::WriteXml(const xmlpp::CXmlNode& node) const {
    node.SetAttributeW(L"SerialNumber", m_serialNumber);
    node.SetAttributeW(L"SoftwareVersion", m_softwareVersion);
    node.SetAttributeUInt64W(L"DiskCapacity", m_diskCapacity);
    node.SetAttributeUInt64W(L"DiskSpaceFree", m_diskSpaceFree);
    node.SetAttributeUInt64W(L"MaximumDataSessions", m_maximumDataSessions);
    node.SetAttributeUInt64W(L"FreeDataSessions", m_freeDataSessions);
    node.SetAttributeUInt64W(L"MaximumObjectsPerListIteration", m_maximumObjectsPerListIteration);
    node.SetAttributeUInt64W(L"MaximumOpenParentsPerDataSession", m_maximumOpenParentsPerDataSession);
    node.SetAttributeBoolW(L"IsImmutabilityEnabled", m_isImmutabilityEnabled);
    node.SetAttributeBoolW(L"IsSupportComplianceMode", m_isSupportComplianceMode);
}

// Numbers and flags convert into each other without an error, so an argument left out of place
// among these fourteen may still compile and end up in the wrong member.
CStoreObjectInfo::CStoreObjectInfo(uint64_t id, std::wstring key, uint64_t userDataStored,
                                   uint64_t sizeOnDisk, uint64_t userDataSizeLimit, uint64_t sizeOnDiskLimit,
                                   bool isTeamed, bool useLowBandwidthMode, int32_t dedupMode,
                                   uint64_t maximumObjectImmutabilityInSeconds, bool isCloudBankSupported,
                                   bool isCloudWriteEnabled, bool isCloudCloneEnabled,
                                   bool isAligned4KBOverrideEnabled)
    : m_id(id),
      m_key(std::move(key)),
      m_userDataStored(userDataStored),
      m_sizeOnDisk(sizeOnDisk),
      m_userDataSizeLimit(userDataSizeLimit),
      m_sizeOnDiskLimit(sizeOnDiskLimit),
      m_isTeamed(isTeamed),
      m_useLowBandwidthMode(useLowBandwidthMode),
      m_dedupMode(dedupMode),
      m_maximumObjectImmutabilityInSeconds(maximumObjectImmutabilityInSeconds),
      m_isCloudBankSupported(isCloudBankSupported),
      m_isCloudWriteEnabled(isCloudWriteEnabled),
      m_isCloudCloneEnabled(isCloudCloneEnabled),
      m_isAligned4KBOverrideEnabled(isAligned4KBOverrideEnabled) {}

// Repeats the constructor's parameters in the same order and hands them on by position; a new
// field has to be added to both lists and to WriteXml.
boost::shared_ptr<CStoreObjectInfo> CStoreObjectInfo::Create(
    uint64_t id, std::wstring key, uint64_t userDataStored, uint64_t sizeOnDisk, uint64_t userDataSizeLimit,
    uint64_t sizeOnDiskLimit, bool isTeamed, bool useLowBandwidthMode, int32_t dedupMode,
    uint64_t maximumObjectImmutabilityInSeconds, bool isCloudBankSupported, bool isCloudWriteEnabled,
    bool isCloudCloneEnabled, bool isAligned4KBOverrideEnabled) {
    return boost::make_shared<CStoreObjectInfo>(
        id, std::move(key), userDataStored, sizeOnDisk, userDataSizeLimit, sizeOnDiskLimit, isTeamed,
        useLowBandwidthMode, dedupMode, maximumObjectImmutabilityInSeconds, isCloudBankSupported,
        isCloudWriteEnabled, isCloudCloneEnabled, isAligned4KBOverrideEnabled);
}

void CStoreObjectInfo::WriteXml(const xmlpp::CXmlNode& node) const {
    node.SetAttributeUInt64W(L"Id", m_id);
    node.SetAttributeUInt64W(L"UserDataStored", m_userDataStored);
    node.SetAttributeUInt64W(L"SizeOnDisk", m_sizeOnDisk);
    node.SetAttributeUInt64W(L"UserDataSizeLimit", m_userDataSizeLimit);
    node.SetAttributeUInt64W(L"SizeOnDiskLimit", m_sizeOnDiskLimit);
    // The key is the second constructor argument but the sixth attribute. Moving this line changes
    // the text of the XML, which the tests compare as a whole.
    node.SetAttributeW(L"Key", m_key);
    node.SetAttributeBoolW(L"IsTeamed", m_isTeamed);
    node.SetAttributeBoolW(L"UseLowBandwidthMode", m_useLowBandwidthMode);
    // The mode is written as the plain signed number received; no name is looked up for it and no
    // range is checked.
    node.SetAttributeInt32W(L"DedupMode", m_dedupMode);
    node.SetAttributeUInt64W(L"MaximumObjectImmutabilityInSeconds", m_maximumObjectImmutabilityInSeconds);
    node.SetAttributeBoolW(L"IsCloudBankSupported", m_isCloudBankSupported);
    node.SetAttributeBoolW(L"IsCloudWriteEnabled", m_isCloudWriteEnabled);
    node.SetAttributeBoolW(L"IsCloudCloneEnabled", m_isCloudCloneEnabled);
    node.SetAttributeBoolW(L"IsAligned4KBOverrideEnabled", m_isAligned4KBOverrideEnabled);
}

// The position in this table ties a name to its counter: entry 4, "BytesWritten", labels
// m_counters[4], and GetCounter takes the same index. Reordering names alone would mislabel
// values. An entry too many does not compile, but one too few leaves a null pointer at the end, so
// change kCounterCount together with the list.
const char* const CStoreOnceJobStatistics::kCounterNames[kCounterCount] = {
    "RunTimeSeconds",
    "WriteModeTimeInSeconds",
    "ReadModeTimeInSeconds",
    "CloneModeTimeInSeconds",
    "BytesWritten",
    "DedupedBytesWritten",
    "MetaBytesWritten",
    "DedupeWriteRatioTimesTen",
    "WriteBytesTransmitted",
    "WriteBandwidthSavingRatioTimesTen",
    "BytesRead",
    "DedupedBytesRead",
    "DedupeReadRatioTimesTen",
    "ReadBytesReceived",
    "ReadBandwidthSavingRatioTimesTen",
    "BytesCloned",
    "WriteThroughput",
    "WriteBandwidth",
    "ReadThroughput",
    "ReadBandwidth",
    "CloneThroughput"};

CStoreOnceJobStatistics::CStoreOnceJobStatistics(const uint64_t (&counters)[kCounterCount]) {
    // The parameter is a reference to an array of exactly kCounterCount elements, so a shorter
    // array does not compile and the copy of 21 * 8 = 168 bytes stays within the source. The
    // record keeps its own copy, and the caller may reuse the array.
    std::memcpy(m_counters, counters, sizeof(m_counters));
}

boost::shared_ptr<CStoreOnceJobStatistics> CStoreOnceJobStatistics::Create(
    const uint64_t (&counters)[kCounterCount]) {
    return boost::make_shared<CStoreOnceJobStatistics>(counters);
}

void CStoreOnceJobStatistics::WriteXml(const xmlpp::CXmlNode& node) const {
    // Counters are written unscaled and zeroes are not left out, so the element has all 21
    // attributes, in table order.
    for (std::size_t i = 0; i < kCounterCount; ++i)
        node.SetAttributeUInt64W(Utf8ToWide(kCounterNames[i]), m_counters[i]);
}

// The four codes arrive as 32 bits and are cut to 8 without a range check: a status of 0x1FF is
// kept as 0xFF, and a percentage of 300 as 300 - 256 = 44. The statistics pointer may be null and
// is shared, not cloned.
CStoreOnceObjectCopyInfo::CStoreOnceObjectCopyInfo(
    uint64_t originJobId, uint64_t destinationJobId, uint32_t status, uint32_t percentComplete,
    uint32_t lastJobPauseCancelReason, uint32_t lastJobFailedRunReason, bool isMarkedForCancellation,
    uint64_t jobObjectDataSize, uint64_t jobBytesCopied, uint64_t originObjectExtentOffset,
    uint64_t originObjectExtentSize, boost::shared_ptr<CStoreOnceJobStatistics> statistics)
    : m_originJobId(originJobId),
      m_destinationJobId(destinationJobId),
      m_status(static_cast<uint8_t>(status)),
      m_percentComplete(static_cast<uint8_t>(percentComplete)),
      m_lastJobPauseCancelReason(static_cast<uint8_t>(lastJobPauseCancelReason)),
      m_lastJobFailedRunReason(static_cast<uint8_t>(lastJobFailedRunReason)),
      m_isMarkedForCancellation(isMarkedForCancellation),
      m_jobObjectDataSize(jobObjectDataSize),
      m_jobBytesCopied(jobBytesCopied),
      m_originObjectExtentOffset(originObjectExtentOffset),
      m_originObjectExtentSize(originObjectExtentSize),
      m_statistics(std::move(statistics)) {}

boost::shared_ptr<CStoreOnceObjectCopyInfo> CStoreOnceObjectCopyInfo::Create(
    uint64_t originJobId, uint64_t destinationJobId, uint32_t status, uint32_t percentComplete,
    uint32_t lastJobPauseCancelReason, uint32_t lastJobFailedRunReason, bool isMarkedForCancellation,
    uint64_t jobObjectDataSize, uint64_t jobBytesCopied, uint64_t originObjectExtentOffset,
    uint64_t originObjectExtentSize, boost::shared_ptr<CStoreOnceJobStatistics> statistics) {
    // The codes are passed on at full width; the cut to 8 bits happens only in the constructor.
    return boost::make_shared<CStoreOnceObjectCopyInfo>(
        originJobId, destinationJobId, status, percentComplete, lastJobPauseCancelReason,
        lastJobFailedRunReason, isMarkedForCancellation, jobObjectDataSize, jobBytesCopied,
        originObjectExtentOffset, originObjectExtentSize, std::move(statistics));
}

void CStoreOnceObjectCopyInfo::WriteXml(const xmlpp::CXmlNode& node) const {
    node.SetAttributeUInt64W(L"OriginJobId", m_originJobId);
    node.SetAttributeUInt64W(L"DestinationJobId", m_destinationJobId);
    // The stored codes are unsigned bytes, so widening them to a signed 32-bit number gives 0 to
    // 255 and never a negative value.
    node.SetAttributeInt32W(L"Status", m_status);
    node.SetAttributeInt32W(L"PercentComplete", m_percentComplete);
    node.SetAttributeInt32W(L"LastJobPauseCancelReason", m_lastJobPauseCancelReason);
    node.SetAttributeInt32W(L"LastJobFailedRunReason", m_lastJobFailedRunReason);
    node.SetAttributeBoolW(L"IsMarkedForCancellation", m_isMarkedForCancellation);
    node.SetAttributeUInt64W(L"JobObjectDataSize", m_jobObjectDataSize);
    node.SetAttributeUInt64W(L"JobBytesCopied", m_jobBytesCopied);
    node.SetAttributeUInt64W(L"OriginObjectExtentOffset", m_originObjectExtentOffset);
    node.SetAttributeUInt64W(L"OriginObjectExtentSize", m_originObjectExtentSize);
    // Without statistics no child element is added at all, so a reader can tell "none reported"
    // from counters that are all zero.
    if (m_statistics) m_statistics->WriteXml(node.AddChildElementW(L"Statistics"));
}

}  // namespace storeonce
