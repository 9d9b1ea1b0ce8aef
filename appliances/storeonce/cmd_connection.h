#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "appliances/storeonce/catalyst_records.h"
#include "appliances/storeonce/data_session_settings.h"
#include "appliances/storeonce/info_records.h"
#include "appliances/storeonce/listing_records.h"
#include "appliances/storeonce/object_copy_jobs.h"
#include "appliances/storeonce/object_tags.h"

namespace storeonce {

class CStoreOnceApi;
class CStoreOnceCredentials;
class CStoreOnceRawCmdConnection;

// The control plane of one appliance: its information, stores, objects, tags, data-session
// settings and object copy jobs. Store and path arguments are the store's name and the object
// path inside it ("/" between levels).
class IStoreOnceCmdConnection {
public:
    IStoreOnceCmdConnection() = default;
    virtual ~IStoreOnceCmdConnection() = default;
    IStoreOnceCmdConnection(const IStoreOnceCmdConnection&) = delete;
    IStoreOnceCmdConnection& operator=(const IStoreOnceCmdConnection&) = delete;

    virtual boost::shared_ptr<CStorageInfo> GetStorageInfo() = 0;
    virtual void CreateFile(const std::wstring& store, const std::wstring& path) = 0;
    virtual void UpdateFileTags(const std::wstring& store, const std::wstring& path) = 0;
    virtual void DeleteFile(const std::wstring& store, const std::wstring& path) = 0;
    virtual std::vector<boost::shared_ptr<CStoreObjectInfo>> ListStores(const SStoreListFilter& filter) = 0;
    // Appends one page of at most count objects; true when more follow. The context is the
    // caller's, passed unchanged from page to page.
    virtual bool ListObjects(const std::wstring& store, const std::wstring& key, bool matchOnly,
                             uint32_t count, SObjectListingContext& context,
                             std::vector<boost::shared_ptr<CFsItemInfo>>& items) = 0;
    virtual boost::shared_ptr<CDataSessionSettings> GetDataSessionSettings(const std::wstring& store,
                                                                           bool lowBandwidth) = 0;
    virtual void CheckConnection() = 0;
    // The destination password reaches the library only.
    virtual uint64_t QueueObjectCopyJob(const std::wstring& originStore, const std::wstring& originObjectKey,
                                        const std::wstring& destinationUser,
                                        const std::wstring& destinationPassword,
                                        const std::wstring& destinationStorage,
                                        const std::wstring& destinationStore,
                                        const std::wstring& destinationObjectKey, uint64_t extentOffset,
                                        uint64_t copyOption, uint64_t extentSize) = 0;
    virtual void CancelObjectCopyJob(const std::wstring& store, bool origin, uint64_t jobId) = 0;
    // Jobs are appended in the library's order; those of earlier pages stay when a page fails.
    virtual void ListObjectCopyJobs(const std::wstring& store, bool origin,
                                    const boost::shared_ptr<OSCMN_sObjectCopyJobListFilterType>& filter,
                                    std::vector<boost::shared_ptr<CStoreOnceObjectCopyInfo>>& jobs,
                                    SObjectCopyJobListResult& result) = 0;
    virtual void UpdateFileMetadata(const std::wstring& store, const std::wstring& path,
                                    const tags_t& tags) = 0;
};

// The command connection over one command session, open from construction to destruction.
// Nothing is cached: stores, client properties and fresh server properties are asked for per
// operation. Any thread: the fields do not change after construction and the session takes the
// library calls in turns; retries sleep outside the session's lock.
class CStoreOnceCmdConnection : public IStoreOnceCmdConnection {
public:
    CStoreOnceCmdConnection(const std::wstring& storage, const CStoreOnceCredentials& credentials);
    // With the credentials registered for (storage, store).
    CStoreOnceCmdConnection(const std::wstring& storage, const std::wstring& store);
    explicit CStoreOnceCmdConnection(boost::shared_ptr<CStoreOnceRawCmdConnection> session);
    ~CStoreOnceCmdConnection() override;

    boost::shared_ptr<CStorageInfo> GetStorageInfo() override;
    void CreateFile(const std::wstring& store, const std::wstring& path) override;
    void UpdateFileTags(const std::wstring& store, const std::wstring& path) override;
    void DeleteFile(const std::wstring& store, const std::wstring& path) override;
    std::vector<boost::shared_ptr<CStoreObjectInfo>> ListStores(const SStoreListFilter& filter) override;
    bool ListObjects(const std::wstring& store, const std::wstring& key, bool matchOnly, uint32_t count,
                     SObjectListingContext& context,
                     std::vector<boost::shared_ptr<CFsItemInfo>>& items) override;
    boost::shared_ptr<CDataSessionSettings> GetDataSessionSettings(const std::wstring& store,
                                                                   bool lowBandwidth) override;
    void CheckConnection() override;
    uint64_t QueueObjectCopyJob(const std::wstring& originStore, const std::wstring& originObjectKey,
                                const std::wstring& destinationUser, const std::wstring& destinationPassword,
                                const std::wstring& destinationStorage, const std::wstring& destinationStore,
                                const std::wstring& destinationObjectKey, uint64_t extentOffset,
                                uint64_t copyOption, uint64_t extentSize) override;
    void CancelObjectCopyJob(const std::wstring& store, bool origin, uint64_t jobId) override;
    void ListObjectCopyJobs(const std::wstring& store, bool origin,
                            const boost::shared_ptr<OSCMN_sObjectCopyJobListFilterType>& filter,
                            std::vector<boost::shared_ptr<CStoreOnceObjectCopyInfo>>& jobs,
                            SObjectCopyJobListResult& result) override;
    void UpdateFileMetadata(const std::wstring& store, const std::wstring& path, const tags_t& tags) override;

    using store_pair_t = std::pair<SStoreRecord, SStorePropertiesRecord>;
    std::vector<store_pair_t> ListStoreRecords(const SStoreListFilter& filter);
    // Index for index; lists of unequal length are an internal error.
    static std::vector<store_pair_t> PairStoreRecords(const std::vector<SStoreRecord>& stores,
                                                      const std::vector<SStorePropertiesRecord>& properties);
    static int32_t ChooseDedupMode(const SStoreRecord& store);
    OSCLT_sClientPropertiesType ReadClientProperties();
    void CreateObjectWithRetries(const std::wstring& store, const std::wstring& path, int32_t dedupMode,
                                 uint32_t blockSize, const OSCLT_sClientPropertiesType& clientProperties);
    void ApplyTagsFromPath(const std::wstring& store, const std::wstring& path,
                           const OSCLT_sClientPropertiesType& clientProperties);
    // Logs the appliance's session counts; a failing call is logged, never thrown.
    void LogStorageState() noexcept;

    const boost::shared_ptr<CStoreOnceRawCmdConnection>& GetSession() const { return m_session; }

private:
    SCombinedCapabilities CombineCapabilities(const OSCLT_sClientPropertiesType& clientProperties,
                                              const SStoreRecord& store);
    boost::shared_ptr<CDataSessionSettings> MakeSettings(const OSCLT_sClientPropertiesType& clientProperties,
                                                         const SStoreRecord& store, bool lowBandwidth);
    // The server's fresh properties; the result of the call.
    int32_t ReadFreshServerProperties(SServerProperties& properties);
    std::string DescribeState(const SServerProperties& properties) const;

    boost::shared_ptr<CStoreOnceApi> m_api;
    boost::shared_ptr<CStoreOnceRawCmdConnection> m_session;
};

// The Catalyst-over-Fibre-Channel servers this host sees.
void ListFcServers(std::vector<boost::shared_ptr<CFcServerInfo>>& servers);

}  // namespace storeonce
