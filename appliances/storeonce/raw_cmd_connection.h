#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <mutex>
#include <string>

#include "appliances/storeonce/session_records.h"

namespace storeonce {

class CStoreOnceApi;

// One Catalyst command session to an appliance, open from construction to destruction. The
// constructor opens it with a bounded number of attempts before a deadline (waits through
// retry_timing.h) and reads the appliance's properties once; the destructor closes it.
//
// Any thread may call the forwarders: m_mutex (not recursive) is held for each whole library call,
// so calls on one session take turns. The other fields do not change after construction. Texts of
// failures and warnings name the host and the user, never the password.
class CStoreOnceRawCmdConnection {
public:
    CStoreOnceRawCmdConnection(const std::wstring& host, const std::wstring& user,
                               const std::wstring& password, bool checksumsDisabled, bool compressionDisabled,
                               uint32_t timeoutSec);
    ~CStoreOnceRawCmdConnection();
    CStoreOnceRawCmdConnection(const CStoreOnceRawCmdConnection&) = delete;
    CStoreOnceRawCmdConnection& operator=(const CStoreOnceRawCmdConnection&) = delete;

    // With the option StoreOnceCmdConnectionTimeoutSec as the time limit.
    static boost::shared_ptr<CStoreOnceRawCmdConnection> Create(const std::wstring& host,
                                                                const std::wstring& user,
                                                                const std::wstring& password,
                                                                bool checksumsDisabled,
                                                                bool compressionDisabled);
    // With the credentials registered for (host, store); none registered fails before any open.
    static boost::shared_ptr<CStoreOnceRawCmdConnection> Create(const std::wstring& host,
                                                                const std::wstring& store);

    // Opens a session for the option StoreOnceTestConnectionTimeoutSec, and fails with
    // "HP StoreOnce software version <v> or later is required to use Catalyst integration" when
    // the appliance's OS is older than the library supports. The session is closed either way.
    static void CheckStorageCompatibility(const std::wstring& host, const std::wstring& user,
                                          const std::wstring& password);
    // Major, minor and patch of texts like "4.2.3" or "3-18-18"; false with fewer than three
    // pieces; a piece that is no number throws.
    static bool ParseStorageOsVersion(const std::string& text, int32_t& major, int32_t& minor,
                                      int32_t& patch);
    static bool IsCofcServer(const std::string& host);

    const std::string& GetStorageName() const { return m_storageName; }
    const SServerProperties& GetServerProperties() const { return m_serverProperties; }
    // "<storage>:<session handle>"
    std::string GetReference() const;
    const boost::shared_ptr<CStoreOnceApi>& GetApi() const { return m_api; }

    // The library's status, unchanged; the session handle goes first.
    int32_t ReadServerProperties(SServerProperties& properties);
    int32_t CreateObject(const void* storeKey, const void* objectKey, const void* storageMode,
                         const void* tags, const void* metadata);
    int32_t DeleteObject(const void* storeKey, const void* objectKey);
    int32_t ModifyObjectMeta(const void* storeKey, const void* objectKey, const void* tags,
                             const void* metadata);
    int32_t ListObjectStores(const void* filter, uint32_t pageSize, void* stores, void* storeProperties,
                             uint64_t reserved, void* context, uint8_t* more, uint32_t* count);
    int32_t ListObjects(const void* storeKey, const void* filter, uint8_t flag1, uint8_t flag2,
                        uint32_t pageSize, void* objects, uint64_t reserved, void* position, void* context,
                        uint8_t* more, uint32_t* count);
    int32_t QueueObjectCopyJob(const void* storeKey, const void* objectKey, const void* extent,
                               const void* destination, uint16_t commandPort, uint16_t dataPort,
                               const void* credentials, const void* destinationStoreKey,
                               const void* destinationObjectKey, uint64_t copyOption,
                               const void* jobReference, uint64_t* jobId);
    int32_t CancelOriginObjectCopyJob(const void* storeKey, uint64_t jobId);
    int32_t CancelDestinationObjectCopyJob(const void* storeKey, uint64_t jobId);
    int32_t ListOriginObjectCopyJobs(const void* storeKey, const void* filter, uint8_t flag,
                                     uint32_t pageSize, void* jobs, void* context, uint8_t* more,
                                     uint32_t* count, uint32_t* extra);
    int32_t ListDestinationObjectCopyJobs(const void* storeKey, const void* filter, uint8_t flag,
                                          uint32_t pageSize, void* jobs, void* context, uint8_t* more,
                                          uint32_t* count);

private:
    void Open(const std::wstring& user, const std::wstring& password, bool checksumsDisabled,
              bool compressionDisabled, uint32_t timeoutSec);
    void ReadAndLogServerProperties();
    void Close() noexcept;

    std::string m_storageName;
    std::mutex m_mutex;
    uint64_t m_session = 0;
    boost::shared_ptr<CStoreOnceApi> m_api;
    SServerProperties m_serverProperties;
};

}  // namespace storeonce
