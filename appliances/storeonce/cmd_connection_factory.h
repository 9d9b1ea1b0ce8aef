#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>
#include <string>

#include "appliances/storeonce/cmd_connection.h"

namespace posix {
class posix_manual_reset_event_t;
}
namespace synch {
class thread_t;
}

namespace storeonce {

// A command connection to the server with the credentials, counted by performance events when
// any event of the StoreOnce command group (7168 to 7423) is enabled. Whether it is, is asked once
// per process.
std::unique_ptr<IStoreOnceCmdConnection> CreateCmdConnection(const std::wstring& server,
                                                             const CStoreOnceCredentials& credentials);
// Tests: forget the process's answer, so the next connection asks again.
void ResetCmdConnectionPerfAnswerForTests();

// A command connection whose operations are bracketed by two performance events each (7210 to
// 7233); the closing event is written also when the operation throws. Used like the connection
// it owns.
class CPerfCmdConnection : public IStoreOnceCmdConnection {
public:
    explicit CPerfCmdConnection(std::unique_ptr<IStoreOnceCmdConnection>&& inner);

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

private:
    std::unique_ptr<IStoreOnceCmdConnection> m_inner;
};

// Keeps a command connection busy while a long operation waits on the appliance: its worker
// thread "CmdConnectionKeepAlive" checks the connection every 100,000 ms until the holder goes or
// a check fails (logged as "StoreOnce command connection keep alive thread finished with
// errors"). The owner may use the connection meanwhile; the session takes the calls in turns.
class StoreOnceCmdConnectionKeepAliveHolder {
public:
    explicit StoreOnceCmdConnectionKeepAliveHolder(boost::shared_ptr<IStoreOnceCmdConnection> connection);
    // Stops and joins the worker; never throws.
    ~StoreOnceCmdConnectionKeepAliveHolder();
    StoreOnceCmdConnectionKeepAliveHolder(const StoreOnceCmdConnectionKeepAliveHolder&) = delete;
    StoreOnceCmdConnectionKeepAliveHolder& operator=(const StoreOnceCmdConnectionKeepAliveHolder&) = delete;

    static constexpr int kIntervalMs = 100000;

    // Tests: the worker's wait on its stop event (true when stopped); nullptr restores the event's
    // own timed wait. Returns the previous one.
    using wait_fn_t = bool (*)(posix::posix_manual_reset_event_t& stop, int timeoutMs);
    static wait_fn_t SetWaitForTests(wait_fn_t wait) noexcept;

private:
    void Run();

    boost::shared_ptr<IStoreOnceCmdConnection> m_connection;
    boost::shared_ptr<posix::posix_manual_reset_event_t> m_stop;
    std::unique_ptr<synch::thread_t> m_thread;
};

}  // namespace storeonce
