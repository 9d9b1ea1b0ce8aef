#include "disk/core/async_io_wrapper.h"

#include <boost/make_shared.hpp>
#include <cstring>
#include <optional>
#include <utility>

#include "core/exc/runtime_exc.h"
#include "disk/core/device_unaligned_read_task.h"
#include "disk/core/io_async_task_adapter.h"
#include "disk/core/waitable_async_io_task.h"
#include "logging/log_section.h"
#include "options/agent/agent_options.h"
#include "posix/async/linux_async_engine.h"
#include "threads/synch/held_locks.h"

namespace disklib::async {

namespace {

uint32_t RequestCount(uint64_t queueDepth) {
    if (queueDepth == 0 || queueDepth > UINT32_MAX)
        throw exc::runtime_exc_t(FormatMessage("Invalid asynchronous queue depth [%1].", queueDepth));
    return static_cast<uint32_t>(queueDepth);
}

}  // namespace

CAsyncIoWrapper::CAsyncIoWrapper(const posix::posix_file_ptr_t& file, const CDeviceIoStats::ptr_t& stats,
                                 const filesys::CAlignedBounceBuffer& alignment, uint64_t deviceSize,
                                 uint64_t queueDepth, bool extendAndTrim,
                                 std::unique_ptr<io::async::IAsyncEngine> engine)
    : m_stats(stats),
      m_alignment(alignment.GetAlignment(), alignment.GetAlignAddress()),
      m_deviceSize(deviceSize),
      m_extendAndTrim(extendAndTrim),
      m_file(file) {
    const uint32_t requests = RequestCount(queueDepth);
    const uint32_t processors = CAgentOptions::Instance().GetDeviceAsyncIoRequestProcessorCount();
    const auto port = boost::make_shared<synch::completion_port_t>();
    m_reader = engine ? std::make_shared<io::async::CMultiFileAsyncReader>(requests, port, processors,
                                                                           std::move(engine))
                      : std::make_shared<io::async::CMultiFileAsyncReader>(requests, port, processors);
    m_handle = std::make_shared<io::async::CFileAsyncIoHandle>(
        std::make_shared<io::async::OSFileHandleHolder>(m_file), m_reader->GetContext(), port);
    if (m_extendAndTrim) {
        const uint64_t fileSize = m_file->GetSize();
        if (fileSize < m_deviceSize) {
            const uint64_t unit = m_alignment.GetAlignment();
            const uint64_t aligned = (m_deviceSize + unit - 1) / unit * unit;
            m_handle->PrepareForWrite(fileSize, aligned - fileSize);
            if (m_file->GetSize() < aligned) m_file->SetSize(aligned);
        }
    }
}

CAsyncIoWrapper::~CAsyncIoWrapper() {
    if (IsCompletingHere()) {
        // The requests in flight end unobserved: the file's handle lets them go and the reader's
        // processors finish them. Nothing may shorten the file under writes still in flight.
        logging::dsk_section.Warning(
            "CAsyncIoWrapper dropped inside the completion of one of its requests: the requests in flight "
            "complete unobserved");
        return;
    }
    try {
        WaitForAllAsyncRequests();
        if (m_extendAndTrim && m_file->GetSize() >= m_deviceSize) m_file->SetSize(m_deviceSize);
    } catch (const std::exception& e) {
        logging::dsk_section.Error("Failed to wait for all async requests", e);
    }
}

bool CAsyncIoWrapper::IsCompletingHere() const {
    return m_reader->GetContext()->IsTellingHere();
}

void CAsyncIoWrapper::WaitForWrites() {
    synch::CheckNoLockHeld("the writes in flight of a device file, which a read waits for");
    std::vector<posix::posix_manual_reset_event_t::ptr_t> events;
    {
        const std::lock_guard<synch::stack_mutex_t> lock(m_lock);
        events = m_callbacks.GetActiveEvents();
    }
    m_callbacks.WaitForEvents(std::move(events));
    const std::lock_guard<synch::stack_mutex_t> lock(m_lock);
    m_callbacks.ProcessCompletedAfterWait();
}

void CAsyncIoWrapper::RefuseWaitInsideCompletion(const char* what) const {
    if (IsCompletingHere())
        throw exc::runtime_exc_t(
            FormatMessage("CAsyncIoWrapper: cannot %1 inside the completion of one of its requests.", what));
}

void CAsyncIoWrapper::WaitForAll(const char* what) {
    RefuseWaitInsideCompletion(what);
    synch::CheckNoLockHeld("the requests in flight of a device file");
    m_handle->WaitForPendingRequests();
    const std::lock_guard<synch::stack_mutex_t> lock(m_lock);
    m_callbacks.ProcessCompletedAfterWait();
}

void CAsyncIoWrapper::SubmitAlignedRead(uint64_t offset, uint64_t length, void* buffer,
                                        const io::disk::IAsyncIoTask::ptr_t& task) {
    // A read queued behind a write still in flight could see the device from before it.
    WaitForWrites();
    m_handle->Read(buffer, length, offset, boost::make_shared<io::disk::CIoAsyncTaskAdapter>(task, length));
}

void CAsyncIoWrapper::ReadAsync(uint64_t offset, uint64_t length, void* buffer,
                                const io::disk::IAsyncIoTask::ptr_t& task) {
    if (m_alignment.IsAligned(offset, buffer, length)) {
        m_stats->AddRead(length);
        SubmitAlignedRead(offset, length, buffer, task);
        return;
    }
    m_stats->AddUnalignedRead(length);
    const auto unaligned =
        boost::make_shared<disklib::CDeviceUnalignedReadTask>(offset, length, buffer, task, m_alignment);
    const filesys::SAlignedRange& range = unaligned->GetRange();
    SubmitAlignedRead(range.start, range.length, range.buffer, unaligned);
}

class CAsyncIoWrapper::write_turn_t {
public:
    explicit write_turn_t(CAsyncIoWrapper& owner) : m_owner(&owner) {}
    write_turn_t(write_turn_t&& other) noexcept : m_owner(std::exchange(other.m_owner, nullptr)) {}
    write_turn_t& operator=(write_turn_t&&) = delete;
    ~write_turn_t() {
        if (!m_owner) return;
        {
            const std::lock_guard<synch::stack_mutex_t> lock(m_owner->m_lock);
            ++m_owner->m_servedTurn;
        }
        m_owner->m_turnPassed.notify_all();
    }

private:
    CAsyncIoWrapper* m_owner;
};

CAsyncIoWrapper::write_turn_t CAsyncIoWrapper::TakeWriteTurn() {
    // The write whose turn it is waits for the requests in flight: what this thread holds may be what
    // their tasks need.
    synch::CheckNoLockHeld("the turn of an earlier write that reads around itself");
    std::unique_lock<synch::stack_mutex_t> lock(m_lock);
    const uint64_t ticket = m_nextTurn++;
    m_turnPassed.wait(lock, [&] { return m_servedTurn == ticket; });
    return write_turn_t(*this);
}

// The write's callback is made under the lock, the write queued without it: a submission may wait
// for a free request slot, which only a processor frees. Writes that read around themselves follow
// one another, from the wait before their read to the queueing of their write, so that none reads a
// block another is still changing.
void CAsyncIoWrapper::WriteAsync(uint64_t offset, const buffers::CAnyBufferHolder::ptr_t& holder) {
    {
        const std::lock_guard<synch::stack_mutex_t> lock(m_lock);
        m_callbacks.ProcessCompleted();
    }
    if (!holder) throw exc::runtime_exc_t("CAsyncIoWrapper::WriteAsync: no buffer holder.");
    const char* data = holder->GetData();
    const uint64_t size = holder->GetSize();
    if (m_alignment.IsAligned(offset, data, size)) {
        m_stats->AddWrite(size);
        SubmitWrite(data, size, offset, holder);
        return;
    }
    const buffers::CAnyBufferHolder::ptr_t block =
        buffers::CAnyBufferHolder::CreateAligned(size, offset, m_alignment);
    const filesys::SAlignedRange range = block->GetAlignedBlock()->range;
    std::optional<write_turn_t> turn;
    if (range.length == size || range.start >= m_deviceSize) {
        // Nothing of the device around the request needs keeping. A block past the device end still
        // lands in an image file: its bytes around the request are zeros, never what the pooled
        // block held before.
        m_stats->AddUnalignedBufferWrite(size);
        if (range.length != size) std::memset(range.buffer, 0, range.length);
    } else {
        // Before the order: a caller waiting in its turn may be waiting for this very thread.
        RefuseWaitInsideCompletion("read around an unaligned write");
        turn.emplace(TakeWriteTurn());
        m_stats->AddUnalignedPositionWrite(size);
        WaitForAll("read around an unaligned write");
        const auto preRead = io::disk::CWaitableAsyncIoTask::Create();
        SubmitAlignedRead(range.start, range.length, range.buffer, preRead);
        preRead->Wait();
    }
    range.CopyIn(offset, data, size);
    // The callback holds the block until its write completed.
    SubmitWrite(range.buffer, range.length, range.start, block);
}

void CAsyncIoWrapper::SubmitWrite(const void* data, uint64_t size, uint64_t offset,
                                  const buffers::CAnyBufferHolder::ptr_t& holder) {
    io::disk::IAsyncIoTask::ptr_t callback;
    {
        const std::lock_guard<synch::stack_mutex_t> lock(m_lock);
        callback = m_callbacks.GetCallback(holder);
    }
    try {
        m_handle->Write(data, size, offset,
                        boost::make_shared<io::disk::CIoAsyncTaskAdapter>(callback, size));
    } catch (...) {
        // Never queued, so never told: its caller hears of it from this throw, and no later call may
        // wait for its completion.
        callback->Complete();
        throw;
    }
}

void CAsyncIoWrapper::WaitForAllAsyncRequests() {
    WaitForAll("wait for all its requests");
}

}  // namespace disklib::async
