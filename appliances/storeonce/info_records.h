#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

namespace xmlpp {
class CXmlNode;
}

namespace storeonce {

// What an appliance reports, as plain records built once with every value and never changed;
// shared between threads as pointers. Each writes itself as attributes of the XML node it is
// given (names as the fields, wide texts in UTF-8, numbers in decimal, flags "true"/"false").

// A Catalyst-over-Fibre-Channel server this host sees.
class CFcServerInfo {
public:
    CFcServerInfo(std::wstring identifier, std::wstring alias, int32_t portCount, int32_t deviceCount);
    void WriteXml(const xmlpp::CXmlNode& node) const;

    std::wstring GetIdentifier() const { return m_identifier; }
    std::wstring GetAlias() const { return m_alias; }
    int32_t GetPortCount() const { return m_portCount; }
    int32_t GetDeviceCount() const { return m_deviceCount; }

private:
    std::wstring m_identifier;
    std::wstring m_alias;
    int32_t m_portCount;
    int32_t m_deviceCount;
};

// One object of a store, seen as a file. Times are 100 ns ticks since 1601.
class CFsItemInfo {
public:
    CFsItemInfo(uint64_t id, std::wstring link, uint64_t dataSize, uint64_t dataStored, uint64_t creationTime,
                uint64_t lastModifiedTime, std::string tags);
    static boost::shared_ptr<CFsItemInfo> Create(uint64_t id, std::wstring link, uint64_t dataSize,
                                                 uint64_t dataStored, uint64_t creationTime,
                                                 uint64_t lastModifiedTime, std::string tags);
    // The tags are read as UTF-8: invalid text fails with the converter's exception.
    void WriteXml(const xmlpp::CXmlNode& node) const;

    uint64_t GetId() const { return m_id; }
    std::wstring GetLink() const { return m_link; }
    uint64_t GetDataSize() const { return m_dataSize; }
    uint64_t GetCreationTime() const { return m_creationTime; }
    uint64_t GetLastModifiedTime() const { return m_lastModifiedTime; }
    std::string GetTags() const { return m_tags; }

private:
    uint64_t m_id;
    std::wstring m_link;
    uint64_t m_dataSize;
    uint64_t m_dataStored;
    uint64_t m_creationTime;
    uint64_t m_lastModifiedTime;
    std::string m_tags;
};

// The appliance as a whole.
class CStorageInfo {
public:
    CStorageInfo(std::wstring serialNumber, std::wstring softwareVersion, uint64_t diskCapacity,
                 uint64_t diskSpaceFree, uint64_t maximumDataSessions, uint64_t freeDataSessions,
                 uint64_t maximumObjectsPerListIteration, uint64_t maximumOpenParentsPerDataSession,
                 bool isImmutabilityEnabled, bool isSupportComplianceMode);
    void WriteXml(const xmlpp::CXmlNode& node) const;

    uint64_t GetMaximumObjectsPerListIteration() const { return m_maximumObjectsPerListIteration; }
    uint64_t GetDiskSpaceFree() const { return m_diskSpaceFree; }

private:
    std::wstring m_serialNumber;
    std::wstring m_softwareVersion;
    uint64_t m_diskCapacity;
    uint64_t m_diskSpaceFree;
    uint64_t m_maximumDataSessions;
    uint64_t m_freeDataSessions;
    uint64_t m_maximumObjectsPerListIteration;
    uint64_t m_maximumOpenParentsPerDataSession;
    bool m_isImmutabilityEnabled;
    bool m_isSupportComplianceMode;
};

// An object store. The XML form puts the id and the four sizes before the key.
class CStoreObjectInfo {
public:
    CStoreObjectInfo(uint64_t id, std::wstring key, uint64_t userDataStored, uint64_t sizeOnDisk,
                     uint64_t userDataSizeLimit, uint64_t sizeOnDiskLimit, bool isTeamed,
                     bool useLowBandwidthMode, int32_t dedupMode, uint64_t maximumObjectImmutabilityInSeconds,
                     bool isCloudBankSupported, bool isCloudWriteEnabled, bool isCloudCloneEnabled,
                     bool isAligned4KBOverrideEnabled);
    static boost::shared_ptr<CStoreObjectInfo> Create(
        uint64_t id, std::wstring key, uint64_t userDataStored, uint64_t sizeOnDisk,
        uint64_t userDataSizeLimit, uint64_t sizeOnDiskLimit, bool isTeamed, bool useLowBandwidthMode,
        int32_t dedupMode, uint64_t maximumObjectImmutabilityInSeconds, bool isCloudBankSupported,
        bool isCloudWriteEnabled, bool isCloudCloneEnabled, bool isAligned4KBOverrideEnabled);
    void WriteXml(const xmlpp::CXmlNode& node) const;

    uint64_t GetId() const { return m_id; }
    std::wstring GetKey() const { return m_key; }
    bool IsCloudBankSupported() const { return m_isCloudBankSupported; }

private:
    uint64_t m_id;
    std::wstring m_key;
    uint64_t m_userDataStored;
    uint64_t m_sizeOnDisk;
    uint64_t m_userDataSizeLimit;
    uint64_t m_sizeOnDiskLimit;
    bool m_isTeamed;
    bool m_useLowBandwidthMode;
    int32_t m_dedupMode;
    uint64_t m_maximumObjectImmutabilityInSeconds;
    bool m_isCloudBankSupported;
    bool m_isCloudWriteEnabled;
    bool m_isCloudCloneEnabled;
    bool m_isAligned4KBOverrideEnabled;
};

// The statistics of one copy job: twenty-one counters as the appliance reports them.
class CStoreOnceJobStatistics {
public:
    static constexpr std::size_t kCounterCount = 21;
    static const char* const kCounterNames[kCounterCount];

    explicit CStoreOnceJobStatistics(const uint64_t (&counters)[kCounterCount]);
    static boost::shared_ptr<CStoreOnceJobStatistics> Create(const uint64_t (&counters)[kCounterCount]);
    void WriteXml(const xmlpp::CXmlNode& node) const;

    uint64_t GetCounter(std::size_t index) const { return m_counters[index]; }

private:
    uint64_t m_counters[kCounterCount];
};

// One object copy job. The 8-bit codes keep the low byte of what they are given.
class CStoreOnceObjectCopyInfo {
public:
    CStoreOnceObjectCopyInfo(uint64_t originJobId, uint64_t destinationJobId, uint32_t status,
                             uint32_t percentComplete, uint32_t lastJobPauseCancelReason,
                             uint32_t lastJobFailedRunReason, bool isMarkedForCancellation,
                             uint64_t jobObjectDataSize, uint64_t jobBytesCopied,
                             uint64_t originObjectExtentOffset, uint64_t originObjectExtentSize,
                             boost::shared_ptr<CStoreOnceJobStatistics> statistics);
    static boost::shared_ptr<CStoreOnceObjectCopyInfo> Create(
        uint64_t originJobId, uint64_t destinationJobId, uint32_t status, uint32_t percentComplete,
        uint32_t lastJobPauseCancelReason, uint32_t lastJobFailedRunReason, bool isMarkedForCancellation,
        uint64_t jobObjectDataSize, uint64_t jobBytesCopied, uint64_t originObjectExtentOffset,
        uint64_t originObjectExtentSize, boost::shared_ptr<CStoreOnceJobStatistics> statistics);
    // Eleven attributes, and the child "Statistics" with the counters when there are any.
    void WriteXml(const xmlpp::CXmlNode& node) const;

    uint64_t GetOriginJobId() const { return m_originJobId; }
    uint64_t GetDestinationJobId() const { return m_destinationJobId; }
    uint8_t GetStatus() const { return m_status; }
    uint8_t GetPercentComplete() const { return m_percentComplete; }
    const boost::shared_ptr<CStoreOnceJobStatistics>& GetStatistics() const { return m_statistics; }

private:
    uint64_t m_originJobId;
    uint64_t m_destinationJobId;
    uint8_t m_status;
    uint8_t m_percentComplete;
    uint8_t m_lastJobPauseCancelReason;
    uint8_t m_lastJobFailedRunReason;
    bool m_isMarkedForCancellation;
    uint64_t m_jobObjectDataSize;
    uint64_t m_jobBytesCopied;
    uint64_t m_originObjectExtentOffset;
    uint64_t m_originObjectExtentSize;
    boost::shared_ptr<CStoreOnceJobStatistics> m_statistics;
};

}  // namespace storeonce
