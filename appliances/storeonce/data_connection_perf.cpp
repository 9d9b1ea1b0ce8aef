/*
 * Wraps a StoreOnce data connection so that its timed calls leave a pair of performance events,
 * the odd number before the call and the next even number after it. The file's factory reads the
 * agent's statistics option and hands out either this wrapper or the bare connection, both behind
 * the same interface. The wrapper does no storage work of its own: arguments, results and
 * exceptions pass through unchanged. Events of one connection are tied together by the wrapped
 * connection's session number, which exists only once the open has succeeded. Secondary sessions,
 * extent cloning, overlapped reads, checksums and the plain getters are forwarded with no event.
 */
#include "appliances/storeonce/data_connection_perf.h"

#include <boost/make_shared.hpp>

#include "appliances/storeonce/store_once_credentials.h"
#include "options/agent/agent_options.h"
#include "perf/perf_events.h"

namespace storeonce {

namespace {

// Fits a 64-bit size into the 32-bit event argument by keeping its low 32 bits, so the recorded
// number is exact up to 2147483647. Beyond that it wraps: 3000000000 is recorded as -1294967296
// and 4294967296 as 0. The size passed to the wrapped connection is not touched.
int32_t Size32(uint64_t size) {
    return static_cast<int32_t>(static_cast<uint32_t>(size));
}

// Runs from the constructor's initialiser list so that the first event comes before the wrapped
// connection starts to open. There is no session number yet at that point, so event 7169 carries
// the path text alone, and 7170 repeats the text beside the new number to let a reader match the
// two.
boost::shared_ptr<CStoreOnceDataConnection> OpenCounted(const CStoreOncePath& path, const std::wstring& user,
                                                        const std::wstring& password,
                                                        const CDataSessionSettings& settings) {
    const std::string logText = path.ToLogString();
    perf::PerfEvent(7169, perf::CPerfEventArg(logText));
    auto inner = boost::make_shared<CStoreOnceDataConnection>(path, user, password, settings);
    perf::PerfEvent(7170, perf::CPerfEventArg(inner->GetSessionNumber()), perf::CPerfEventArg(logText));
    return inner;
}

}  // namespace

CStoreOnceDataConnectionPerf::CStoreOnceDataConnectionPerf(const CStoreOncePath& path,
                                                           const std::wstring& user,
                                                           const std::wstring& password,
                                                           const CDataSessionSettings& settings)
    : m_inner(OpenCounted(path, user, password, settings)) {}

CStoreOnceDataConnectionPerf::~CStoreOnceDataConnectionPerf() {
    // The number is copied out first because Session() goes through m_inner, which is null after
    // the reset, while event 7172 still needs it.
    const int32_t session = Session();
    perf::PerfEvent(7171, session);
    // This wrapper hands its pointer to nobody, so the reset destroys the connection here, and the
    // time to close the session falls between the two events. Leaving it to the member's own
    // destruction would close the session after 7172.
    m_inner.reset();
    perf::PerfEvent(7172, session);
}

// The size is an output of the wrapped call and goes straight back to the caller; neither event
// records it.
void CStoreOnceDataConnectionPerf::Flush(uint64_t& size) {
    perf::PerfEvent(7183, Session());
    m_inner->Flush(size);
    perf::PerfEvent(7184, Session());
}

void CStoreOnceDataConnectionPerf::Write(uint64_t size, const void* data) {
    perf::PerfEvent(7181, Session(), Size32(size));
    m_inner->Write(size, data);
    perf::PerfEvent(7182, Session(), Size32(size));
}

// The opening event holds the size asked for and the closing one the size delivered. A 200-byte
// request that meets the end after 100 bytes records 200, then 100.
uint64_t CStoreOnceDataConnectionPerf::Read(void* buffer, uint64_t size) {
    perf::PerfEvent(7179, Session(), Size32(size));
    const uint64_t read = m_inner->Read(buffer, size);
    perf::PerfEvent(7180, Session(), Size32(read));
    return read;
}

// The offset is recorded in its full 64 bits, unlike the sizes, and only in the opening event.
void CStoreOnceDataConnectionPerf::SeekToRead(uint64_t offset, bool flag, uint32_t bufferSize) {
    perf::PerfEvent(7175, Session(), offset, static_cast<int32_t>(bufferSize));
    m_inner->SeekToRead(offset, flag, bufferSize);
    perf::PerfEvent(7176, Session());
}

void CStoreOnceDataConnectionPerf::SeekToWrite(uint64_t offset, bool resize, bool lowBandwidth,
                                               uint32_t bufferSize) {
    perf::PerfEvent(7173, Session());
    m_inner->SeekToWrite(offset, resize, lowBandwidth, bufferSize);
    perf::PerfEvent(7174, Session());
}

// Both events carry the size of the extent; the offset is not recorded.
void CStoreOnceDataConnectionPerf::InsertWIPExtent(uint64_t offset, uint64_t size) {
    perf::PerfEvent(7185, Session(), Size32(size));
    m_inner->InsertWIPExtent(offset, size);
    perf::PerfEvent(7186, Session(), Size32(size));
}

void CStoreOnceDataConnectionPerf::CheckWIPExtent(uint64_t& out) {
    perf::PerfEvent(7187, Session());
    m_inner->CheckWIPExtent(out);
    perf::PerfEvent(7188, Session());
}

// Forwarded without events, so time spent here does not show in the trace.
void CStoreOnceDataConnectionPerf::GetStatistics(void* out) {
    m_inner->GetStatistics(out);
}

bool CStoreOnceDataConnectionPerf::SeekToCloneExtents(uint64_t offset, bool flag, uint8_t cache) {
    perf::PerfEvent(7177, Session());
    const bool result = m_inner->SeekToCloneExtents(offset, flag, cache);
    perf::PerfEvent(7178, Session());
    return result;
}

void CStoreOnceDataConnectionPerf::OpenSecondarySession(const std::wstring& key) {
    m_inner->OpenSecondarySession(key);
}

void CStoreOnceDataConnectionPerf::CloneExtent(const std::wstring& key, uint64_t sourceOffset,
                                               uint64_t size) {
    m_inner->CloneExtent(key, sourceOffset, size);
}

void CStoreOnceDataConnectionPerf::CloseSecondarySession(const std::wstring& key) {
    m_inner->CloseSecondarySession(key);
}

bool CStoreOnceDataConnectionPerf::SeekToReadParentExtents(bool flag, uint32_t bufferSize) {
    perf::PerfEvent(7189, Session());
    const bool result = m_inner->SeekToReadParentExtents(flag, bufferSize);
    perf::PerfEvent(7190, Session());
    return result;
}

// Records the session alone: neither the requested size nor the count read appears in the events,
// unlike Read.
uint64_t CStoreOnceDataConnectionPerf::ReadParentExtent(const std::wstring& key, uint64_t offset,
                                                        void* buffer, uint64_t size) {
    perf::PerfEvent(7193, Session());
    const uint64_t read = m_inner->ReadParentExtent(key, offset, buffer, size);
    perf::PerfEvent(7194, Session());
    return read;
}

bool CStoreOnceDataConnectionPerf::SeekToReadOverlappedExtents(bool flag, uint32_t bufferSize, uint32_t count,
                                                               uint32_t maximumInFlight) {
    return m_inner->SeekToReadOverlappedExtents(flag, bufferSize, count, maximumInFlight);
}

uint64_t CStoreOnceDataConnectionPerf::ReadOverlappedExtent(const std::wstring& key, uint64_t offset,
                                                            void* buffer, uint64_t size) {
    return m_inner->ReadOverlappedExtent(key, offset, buffer, size);
}

void CStoreOnceDataConnectionPerf::CheckParentWIPManifest(const std::wstring& key, uint64_t& out) {
    perf::PerfEvent(7191, Session());
    m_inner->CheckParentWIPManifest(key, out);
    perf::PerfEvent(7192, Session());
}

checksum_t CStoreOnceDataConnectionPerf::VerifyChecksum(uint64_t offset, uint64_t size) {
    return m_inner->VerifyChecksum(offset, size);
}

uint64_t CStoreOnceDataConnectionPerf::GetObjectSize() {
    return m_inner->GetObjectSize();
}

std::string CStoreOnceDataConnectionPerf::GetDescription() {
    return m_inner->GetDescription();
}

// The option is read at each call and settles the type for that connection's whole life; changing
// it later affects new connections only. Either way the session is opened before this returns, and
// a failed open reaches the caller as an exception, not as a null pointer.
boost::shared_ptr<IStoreOnceDataConnection> MakeDataConnection(const CStoreOncePath& path,
                                                               const CStoreOnceCredentials& credentials,
                                                               const CDataSessionSettings& settings) {
    if (CAgentOptions::Instance().GetCollectStoreOnceStat())
        return boost::make_shared<CStoreOnceDataConnectionPerf>(path, credentials.GetUserName(),
                                                                credentials.GetPassword(), settings);
    return boost::make_shared<CStoreOnceDataConnection>(path, credentials.GetUserName(),
                                                        credentials.GetPassword(), settings);
}

}  // namespace storeonce
