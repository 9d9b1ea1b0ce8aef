#pragma once

#include <array>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "appliances/storeonce/data_connection_pool.h"
#include "appliances/storeonce/data_session_settings.h"
#include "appliances/storeonce/listing_records.h"
#include "appliances/storeonce/session_records.h"
#include "appliances/storeonce/store_once_path.h"

namespace storeonce {

class CStoreOnceApi;
class CStoreOnceCredentials;

using checksum_t = std::array<unsigned char, 16>;

// One data session on one object: the channel for its bytes. Keys name other objects of the same
// store (object keys, "|" between levels); each operation is one library call. Users serialise
// their calls (the file holds its mutex around them).
class IStoreOnceDataConnection {
public:
    IStoreOnceDataConnection() = default;
    virtual ~IStoreOnceDataConnection() = default;
    IStoreOnceDataConnection(const IStoreOnceDataConnection&) = delete;
    IStoreOnceDataConnection& operator=(const IStoreOnceDataConnection&) = delete;

    virtual void Flush(uint64_t& size) = 0;
    virtual void Write(uint64_t size, const void* data) = 0;
    virtual uint64_t Read(void* buffer, uint64_t size) = 0;
    virtual void SeekToRead(uint64_t offset, bool flag, uint32_t bufferSize) = 0;
    virtual void SeekToWrite(uint64_t offset, bool resize, bool lowBandwidth, uint32_t bufferSize) = 0;
    // An extent already inserted at the offset is a warning, not a failure.
    virtual void InsertWIPExtent(uint64_t offset, uint64_t size) = 0;
    virtual void CheckWIPExtent(uint64_t& out) = 0;
    virtual void GetStatistics(void* out) = 0;
    virtual bool SeekToCloneExtents(uint64_t offset, bool flag, uint8_t cache) = 0;
    virtual void OpenSecondarySession(const std::wstring& key) = 0;
    virtual void CloneExtent(const std::wstring& key, uint64_t sourceOffset, uint64_t size) = 0;
    virtual void CloseSecondarySession(const std::wstring& key) = 0;
    virtual bool SeekToReadParentExtents(bool flag, uint32_t bufferSize) = 0;
    virtual uint64_t ReadParentExtent(const std::wstring& key, uint64_t offset, void* buffer,
                                      uint64_t size) = 0;
    virtual bool SeekToReadOverlappedExtents(bool flag, uint32_t bufferSize, uint32_t count,
                                             uint32_t maximumInFlight) = 0;
    virtual uint64_t ReadOverlappedExtent(const std::wstring& key, uint64_t offset, void* buffer,
                                          uint64_t size) = 0;
    virtual void CheckParentWIPManifest(const std::wstring& key, uint64_t& out) = 0;
    virtual checksum_t VerifyChecksum(uint64_t offset, uint64_t size) = 0;
    // The object's data size when the session was opened.
    virtual uint64_t GetObjectSize() = 0;
    // "<log text>:<session handle>"
    virtual std::string GetDescription() = 0;
};

// The data session itself, open from construction to destruction. Construction first takes a unit
// of the Fibre Channel pool when one applies, then opens with retries (waits through
// retry_timing.h); destruction closes the session and gives the unit back. Failure texts name the
// file and the user, never the password; the credentials record is wiped after the open.
class CStoreOnceDataConnection : public IStoreOnceDataConnection {
public:
    CStoreOnceDataConnection(const CStoreOncePath& path, const std::wstring& user,
                             const std::wstring& password, const CDataSessionSettings& settings);
    ~CStoreOnceDataConnection() override;

    void Flush(uint64_t& size) override;
    void Write(uint64_t size, const void* data) override;
    uint64_t Read(void* buffer, uint64_t size) override;
    void SeekToRead(uint64_t offset, bool flag, uint32_t bufferSize) override;
    void SeekToWrite(uint64_t offset, bool resize, bool lowBandwidth, uint32_t bufferSize) override;
    void InsertWIPExtent(uint64_t offset, uint64_t size) override;
    void CheckWIPExtent(uint64_t& out) override;
    void GetStatistics(void* out) override;
    bool SeekToCloneExtents(uint64_t offset, bool flag, uint8_t cache) override;
    void OpenSecondarySession(const std::wstring& key) override;
    void CloneExtent(const std::wstring& key, uint64_t sourceOffset, uint64_t size) override;
    void CloseSecondarySession(const std::wstring& key) override;
    bool SeekToReadParentExtents(bool flag, uint32_t bufferSize) override;
    uint64_t ReadParentExtent(const std::wstring& key, uint64_t offset, void* buffer, uint64_t size) override;
    bool SeekToReadOverlappedExtents(bool flag, uint32_t bufferSize, uint32_t count,
                                     uint32_t maximumInFlight) override;
    uint64_t ReadOverlappedExtent(const std::wstring& key, uint64_t offset, void* buffer,
                                  uint64_t size) override;
    void CheckParentWIPManifest(const std::wstring& key, uint64_t& out) override;
    checksum_t VerifyChecksum(uint64_t offset, uint64_t size) override;
    uint64_t GetObjectSize() override;
    std::string GetDescription() override;

    // The session number that performance events report.
    int32_t GetSessionNumber() const;

private:
    void Open(const CStoreOncePath& path, const std::wstring& user, const std::wstring& password,
              const CDataSessionSettings& settings);
    void Close() noexcept;

    boost::shared_ptr<CStoreOnceApi> m_api;
    std::string m_logText;
    uint64_t m_session = 0;
    SServerProperties m_serverProperties;
    SStoreRecord m_store;
    SObjectRecord m_object;
    uint64_t m_spare = 0;
    connection_pool::CDataConnectionPoolSlot m_poolSlot;
};

// A new data session on the path: counted by performance events when the agent option
// CollectStoreOnceStat is set.
boost::shared_ptr<IStoreOnceDataConnection> MakeDataConnection(const CStoreOncePath& path,
                                                               const CStoreOnceCredentials& credentials,
                                                               const CDataSessionSettings& settings);

}  // namespace storeonce
