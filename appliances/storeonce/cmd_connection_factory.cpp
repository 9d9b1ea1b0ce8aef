/*
 * Hands out command connections, either plain or wrapped so that operations write performance
 * events, and runs the worker thread that checks a connection at intervals. The choice rests on
 * one answer kept for the whole process behind a mutex. A wrapped call puts an event pair on the
 * stack and forwards to the inner connection, so results and exceptions pass through unchanged.
 * The keep-alive holder starts its worker in the constructor and stops and joins it in the
 * destructor, because the worker uses the holder's members until it ends.
 */
#include "appliances/storeonce/cmd_connection_factory.h"

#include <atomic>
#include <boost/make_shared.hpp>
#include <mutex>
#include <optional>

#include "appliances/storeonce/store_once_log.h"
#include "perf/perf_events.h"
#include "threads/events/manual_reset_event.h"
#include "threads/synch/worker_thread.h"

namespace storeonce {

namespace {

constexpr unsigned kCmdGroup = 7168;
// 21 days in milliseconds: 21 * 86,400,000 = 1,814,400,000. It still fits in an int32_t (at most
// 2,147,483,647); 25 days would not.
constexpr int32_t kJoinTimeoutMs = 1814400000;

std::mutex g_perfAnswerMutex;
std::optional<bool> g_perfAnswer;  // guarded by g_perfAnswerMutex

// The mutex is held while the question is asked, so threads that create their first connections
// together ask once and share the answer. If asking throws, nothing is stored and the next call
// asks again.
bool IsCmdGroupEnabled() {
    std::lock_guard<std::mutex> lock(g_perfAnswerMutex);
    if (!g_perfAnswer) g_perfAnswer = perf::IsPerfEventGroupEnabled(kCmdGroup);
    return *g_perfAnswer;
}

bool WaitOnEvent(posix::posix_manual_reset_event_t& stop, int timeoutMs) {
    return stop.Wait(timeoutMs);
}

// Null selects WaitOnEvent. Atomic because it may be swapped on one thread while a worker reads it
// on another.
std::atomic<StoreOnceCmdConnectionKeepAliveHolder::wait_fn_t> g_keepAliveWait{nullptr};

// Writes the closing event when the call ends, whichever way.
class CEventPair {
public:
    explicit CEventPair(int begin, int end) : m_end(end) { perf::PerfEvent(begin); }
    // The argument goes with the opening event only.
    CEventPair(int begin, int end, uint64_t argument) : m_end(end) {
        perf::PerfEvent(begin, perf::CPerfEventArg(argument));
    }
    ~CEventPair() { perf::PerfEvent(m_end); }
    CEventPair(const CEventPair&) = delete;
    CEventPair& operator=(const CEventPair&) = delete;

private:
    int m_end;
};

}  // namespace

std::unique_ptr<IStoreOnceCmdConnection> CreateCmdConnection(const std::wstring& server,
                                                             const CStoreOnceCredentials& credentials) {
    if (!IsCmdGroupEnabled()) return std::make_unique<CStoreOnceCmdConnection>(server, credentials);
    // Made before the inner connection, so the pair spans its construction: if that throws,
    // unwinding writes 7209 and no wrapper is built.
    const CEventPair events(7208, 7209);
    std::unique_ptr<IStoreOnceCmdConnection> inner =
        std::make_unique<CStoreOnceCmdConnection>(server, credentials);
    return std::make_unique<CPerfCmdConnection>(std::move(inner));
}

void ResetCmdConnectionPerfAnswerForTests() {
    std::lock_guard<std::mutex> lock(g_perfAnswerMutex);
    g_perfAnswer.reset();
}

CPerfCmdConnection::CPerfCmdConnection(std::unique_ptr<IStoreOnceCmdConnection>&& inner)
    : m_inner(std::move(inner)) {}

boost::shared_ptr<CStorageInfo> CPerfCmdConnection::GetStorageInfo() {
    // Here and in the methods below the pair must be a named local declared before the call. A
    // temporary would write the closing event at once, before the operation ran.
    const CEventPair events(7210, 7211);
    return m_inner->GetStorageInfo();
}

void CPerfCmdConnection::CreateFile(const std::wstring& store, const std::wstring& path) {
    const CEventPair events(7212, 7213);
    m_inner->CreateFile(store, path);
}

void CPerfCmdConnection::UpdateFileTags(const std::wstring& store, const std::wstring& path) {
    // The event numbers do not follow the order of the methods here: tags have 7216, deletion has
    // 7214.
    const CEventPair events(7216, 7217);
    m_inner->UpdateFileTags(store, path);
}

void CPerfCmdConnection::DeleteFile(const std::wstring& store, const std::wstring& path) {
    const CEventPair events(7214, 7215);
    m_inner->DeleteFile(store, path);
}

std::vector<boost::shared_ptr<CStoreObjectInfo>> CPerfCmdConnection::ListStores(
    const SStoreListFilter& filter) {
    const CEventPair events(7218, 7219);
    return m_inner->ListStores(filter);
}

bool CPerfCmdConnection::ListObjects(const std::wstring& store, const std::wstring& key, bool matchOnly,
                                     uint32_t count, SObjectListingContext& context,
                                     std::vector<boost::shared_ptr<CFsItemInfo>>& items) {
    const CEventPair events(7220, 7221);
    return m_inner->ListObjects(store, key, matchOnly, count, context, items);
}

boost::shared_ptr<CDataSessionSettings> CPerfCmdConnection::GetDataSessionSettings(const std::wstring& store,
                                                                                   bool lowBandwidth) {
    const CEventPair events(7222, 7223);
    return m_inner->GetDataSessionSettings(store, lowBandwidth);
}

void CPerfCmdConnection::CheckConnection() {
    const CEventPair events(7224, 7225);
    m_inner->CheckConnection();
}

uint64_t CPerfCmdConnection::QueueObjectCopyJob(
    const std::wstring& originStore, const std::wstring& originObjectKey, const std::wstring& destinationUser,
    const std::wstring& destinationPassword, const std::wstring& destinationStorage,
    const std::wstring& destinationStore, const std::wstring& destinationObjectKey, uint64_t extentOffset,
    uint64_t copyOption, uint64_t extentSize) {
    const CEventPair events(7226, 7227, extentSize);
    return m_inner->QueueObjectCopyJob(originStore, originObjectKey, destinationUser, destinationPassword,
                                       destinationStorage, destinationStore, destinationObjectKey,
                                       extentOffset, copyOption, extentSize);
}

void CPerfCmdConnection::CancelObjectCopyJob(const std::wstring& store, bool origin, uint64_t jobId) {
    const CEventPair events(7228, 7229);
    m_inner->CancelObjectCopyJob(store, origin, jobId);
}

void CPerfCmdConnection::ListObjectCopyJobs(
    const std::wstring& store, bool origin,
    const boost::shared_ptr<OSCMN_sObjectCopyJobListFilterType>& filter,
    std::vector<boost::shared_ptr<CStoreOnceObjectCopyInfo>>& jobs, SObjectCopyJobListResult& result) {
    const CEventPair events(7230, 7231);
    m_inner->ListObjectCopyJobs(store, origin, filter, jobs, result);
}

void CPerfCmdConnection::UpdateFileMetadata(const std::wstring& store, const std::wstring& path,
                                            const tags_t& tags) {
    const CEventPair events(7232, 7233);
    m_inner->UpdateFileMetadata(store, path, tags);
}

StoreOnceCmdConnectionKeepAliveHolder::wait_fn_t StoreOnceCmdConnectionKeepAliveHolder::SetWaitForTests(
    wait_fn_t wait) noexcept {
    return g_keepAliveWait.exchange(wait);
}

StoreOnceCmdConnectionKeepAliveHolder::StoreOnceCmdConnectionKeepAliveHolder(
    boost::shared_ptr<IStoreOnceCmdConnection> connection)
    : m_connection(std::move(connection)),
      m_stop(boost::make_shared<posix::posix_manual_reset_event_t>(false)) {
    // The thread starts last, when m_connection and m_stop are already set, since Run uses both
    // through this.
    m_thread = std::make_unique<synch::thread_t>([this] { Run(); }, "CmdConnectionKeepAlive");
}

// Waits before it checks, so the first check comes one interval after the start. Once a check has
// thrown, nothing starts the loop again.
void StoreOnceCmdConnectionKeepAliveHolder::Run() {
    const wait_fn_t wait = g_keepAliveWait.load() ? g_keepAliveWait.load() : &WaitOnEvent;
    try {
        while (!wait(*m_stop, kIntervalMs))
            m_connection->CheckConnection();
    } catch (const std::exception& e) {
        logging::storeonce_section.Error(
            "StoreOnce command connection keep alive thread finished with errors", e);
    }
}

StoreOnceCmdConnectionKeepAliveHolder::~StoreOnceCmdConnectionKeepAliveHolder() {
    try {
        // The worker notices the event only at its next wait, so a check already under way is
        // finished first. A manual-reset event stays set, so the stop is not lost when the worker
        // is not waiting yet.
        m_stop->Set();
        m_thread->WaitOrThrow(kJoinTimeoutMs);
    } catch (const std::exception& e) {
        logging::storeonce_section.Error("at ~StoreOnceCmdConnectionKeepAliveHolder", e);
    }
    try {
        // Has its own try block, so the join is attempted even when setting the event or the timed
        // wait threw. The members the worker uses are destroyed right after this body.
        m_thread->Join();
    } catch (const std::exception& e) {
        logging::storeonce_section.Error("at ~StoreOnceCmdConnectionKeepAliveHolder", e);
    }
}

}  // namespace storeonce
