/*
 * Brackets opening, closing, reading, writing, flushing, resizing and synthesizing on a plain file
 * connection with a begin and an end event. The calls take the descriptor first, emit the begin
 * event, forward to the wrapped connection and emit the end event only if it returns. Emit hands
 * events to the installed sink or, without one, to the performance log. The sink pointer is shared
 * by all connections in the process.
 */
#include "appliances/ddboost/file/file_connection_perf.h"

#include <atomic>
#include <boost/make_shared.hpp>
#include <list>

#include "appliances/ddboost/log/ddboost_log_section.h"
#include "perf/perf_events.h"

namespace ddboost {

namespace {

// A begin number is odd and its end is the next even one; 6149 and 6150 have no event here.
enum file_event_t : int {
    kOpenBegin = 6145,
    kOpenEnd = 6146,
    kCloseBegin = 6147,
    kCloseEnd = 6148,
    kReadBegin = 6151,
    kReadEnd = 6152,
    kWriteBegin = 6153,
    kWriteEnd = 6154,
    kFlushBegin = 6155,
    kFlushEnd = 6156,
    kSetSizeBegin = 6157,
    kSetSizeEnd = 6158,
    kSynthesizeBegin = 6159,
    kSynthesizeEnd = 6160,
};

// Not owned: a sink must outlive its installation and any Emit that has already loaded the
// pointer, since swapping does not wait for such calls.
std::atomic<IFileConnectionEventSink*> g_eventSink{nullptr};

template <class... Args>
void Emit(int id, const Args&... args) {
    // An installed sink gets the event even when the performance log has that number disabled, and
    // the log then gets nothing. The single load keeps test and call on the same pointer during a
    // swap.
    if (IFileConnectionEventSink* sink = g_eventSink.load()) {
        sink->Event(id, {IFileConnectionEventSink::arg_t(args)...});
        return;
    }
    if (!perf::IsPerfEventEnabled(static_cast<unsigned>(id))) return;
    std::list<perf::CPerfEventArg> list;
    (list.emplace_back(args), ...);
    perf::PerfEvent(id, list);
}

// The log carries sizes of reads, writes and syntheses as 32-bit values.
int32_t Size32(uint64_t size) {
    // Keeps the low 32 bits: 4 GiB + 5 is recorded as 5, and 3 GiB as a negative number. The call
    // itself gets the full size.
    return static_cast<int32_t>(size);
}

}  // namespace

IFileConnectionEventSink* SetFileConnectionEventSink(IFileConnectionEventSink* sink) noexcept {
    return g_eventSink.exchange(sink);
}

boost::shared_ptr<IDDBoostFileConnection> CDDBoostFileConnectionPerf::Open(
    const boost::shared_ptr<CDDBoostConnection>& connection, const CDDBoostPath::ptr_t& path, uint32_t flags,
    uint32_t mode) {
    const std::string text = path->ToLogString();
    Emit(kOpenBegin, text);
    // The cast reaches GetDescriptor, which the interface lacks. If the open throws, the begin
    // event stands alone.
    auto opened = boost::dynamic_pointer_cast<CDDBoostFileConnection>(
        CDDBoostFileConnection::Open(connection, path, flags, mode));
    Emit(kOpenEnd, opened->GetDescriptor(), text);
    return boost::make_shared<CDDBoostFileConnectionPerf>(std::move(opened));
}

CDDBoostFileConnectionPerf::CDDBoostFileConnectionPerf(boost::shared_ptr<CDDBoostFileConnection> connection)
    : m_connection(std::move(connection)) {}

CDDBoostFileConnectionPerf::~CDDBoostFileConnectionPerf() {
    try {
        // Copied first because the end event needs it after the reset has let go of the
        // connection.
        const int32_t descriptor = m_connection->GetDescriptor();
        Emit(kCloseBegin, descriptor);
        m_connection.reset();
        Emit(kCloseEnd, descriptor);
    } catch (const std::exception& e) {
        logging::ddboost_section.Error(e);
    }
}

uint64_t CDDBoostFileConnectionPerf::Write(uint64_t offset, uint64_t size, const void* data) {
    const int32_t descriptor = m_connection->GetDescriptor();
    Emit(kWriteBegin, descriptor, Size32(size));
    const uint64_t count = m_connection->Write(offset, size, data);
    Emit(kWriteEnd, descriptor);
    return count;
}

uint64_t CDDBoostFileConnectionPerf::Synthesize(uint64_t targetOffset,
                                                const boost::shared_ptr<IDDBoostFileConnection>& source,
                                                uint64_t sourceOffset, uint64_t size) {
    // The plain connection accepts only its own type as a source, so a decorator must come off
    // here. A null source stays null and is left for the plain connection to refuse.
    boost::shared_ptr<IDDBoostFileConnection> inner = source;
    if (const auto decorated = boost::dynamic_pointer_cast<CDDBoostFileConnectionPerf>(source))
        inner = decorated->m_connection;
    const int32_t descriptor = m_connection->GetDescriptor();
    Emit(kSynthesizeBegin, descriptor, Size32(size));
    const uint64_t count = m_connection->Synthesize(targetOffset, inner, sourceOffset, size);
    Emit(kSynthesizeEnd, descriptor);
    return count;
}

uint64_t CDDBoostFileConnectionPerf::Read(uint64_t offset, void* buffer, uint64_t size) {
    const int32_t descriptor = m_connection->GetDescriptor();
    Emit(kReadBegin, descriptor, Size32(size));
    const uint64_t count = m_connection->Read(offset, buffer, size);
    Emit(kReadEnd, descriptor);
    return count;
}

void CDDBoostFileConnectionPerf::Flush() {
    const int32_t descriptor = m_connection->GetDescriptor();
    Emit(kFlushBegin, descriptor);
    m_connection->Flush();
    Emit(kFlushEnd, descriptor);
}

uint64_t CDDBoostFileConnectionPerf::GetSize() {
    return m_connection->GetSize();
}

void CDDBoostFileConnectionPerf::SetSize(uint64_t newSize) {
    const int32_t descriptor = m_connection->GetDescriptor();
    Emit(kSetSizeBegin, descriptor, newSize);
    m_connection->SetSize(newSize);
    Emit(kSetSizeEnd, descriptor);
}

void CDDBoostFileConnectionPerf::GetReadStats(file_read_stats_t& stats) {
    m_connection->GetReadStats(stats);
}

void CDDBoostFileConnectionPerf::GetWriteStats(file_write_stats_t& stats) {
    m_connection->GetWriteStats(stats);
}

std::string CDDBoostFileConnectionPerf::GetName() {
    return m_connection->GetName();
}

boost::shared_ptr<CDspChecker> CDDBoostFileConnectionPerf::CreateDspChecker() {
    return m_connection->CreateDspChecker();
}

}  // namespace ddboost
