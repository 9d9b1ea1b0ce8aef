/*
 * Serves positioned reads and writes on a block device or image, through an asynchronous engine or
 * by blocking calls in the caller's thread; m_async picks the route. The full constructor checks
 * access, opens the file, settles the sector size and device size, and only then builds the engine
 * from them. Blocking transfers that meet the alignment go straight to the file, and the others
 * pass through a temporary bounce block. Flush waits for what the engine still holds before it
 * syncs the file.
 */
#include "disk/core/device_file.h"

#include <linux/fs.h>
#include <sys/ioctl.h>

#include <boost/make_shared.hpp>
#include <cerrno>
#include <cstring>

#include "core/exc/errno_exc.h"
#include "core/exc/not_impl_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "disk/core/async_io_wrapper.h"
#include "logging/log_section.h"
#include "options/agent/agent_options.h"
#include "posix/async/async_io_availability.h"
#include "posix/files/sys_calls.h"
#include "posix/files_access_check.h"

namespace disklib::lin {

namespace {

uint64_t QueueDepthByMode(bool readOnly) {
    const CAgentOptions& options = CAgentOptions::Instance();
    return readOnly ? options.GetDevicePreReadQueueDepth() : options.GetDeviceAsyncWriteQueueDepth();
}

constexpr int kRereadAttempts = 4;
constexpr int kRereadBusyPauseMs = 1000;
constexpr int kSyncSettleMs = 10;

}  // namespace

posix::posix_file_ptr_t OpenDeviceFile4ReadWrite(const std::string& path, bool directIo, bool asyncRead) {
    const util::str_t name(path);
    return directIo ? posix::posix_file_t::OpenFile4ReadWriteDirect(name, asyncRead)
                    : posix::posix_file_t::OpenFile4ReadWrite(name, asyncRead);
}

posix::posix_file_ptr_t OpenDeviceFile4Read(const std::string& path, bool directIo, bool asyncRead) {
    const util::str_t name(path);
    return directIo ? posix::posix_file_t::OpenFile4ReadDirect(name, false, asyncRead)
                    : posix::posix_file_t::OpenFile4Read(name, false, asyncRead);
}

// BLKSSZGET fills in an int, hence the type of the local. A regular file does not answer this
// request, so an image has to be opened with an explicit sector size.
uint32_t QuerySectorSize(const posix::posix_file_ptr_t& file) {
    int sectorSize = 0;
    if (posix::SysCalls().ioctl(file->GetFd(), BLKSSZGET, &sectorSize) != 0) throw posix::errno_exc_t(errno);
    return static_cast<uint32_t>(sectorSize);
}

CDeviceFile::CDeviceFile(const std::string& path, const std::string& accessPath, io::stream_size_t size,
                         bool readOnly, bool async, uint64_t queueDepth, uint32_t sectorSize, bool directIo,
                         bool syncWrites)
    : m_path(path) {
    // The access check runs on accessPath, which may differ from the path opened, and comes first
    // so that a refused path is not opened at all. Only this part gets the open-failure trace;
    // errors from the size and sector queries below leave the constructor without it.
    try {
        security::CheckFilesAccess(util::str_t(accessPath));
        if (!readOnly && syncWrites)
            m_file = posix::posix_file_t::OpenFile4ReadWriteSync(util::str_t(path));
        else if (readOnly)
            m_file = OpenDeviceFile4Read(path, directIo, async);
        else
            m_file = OpenDeviceFile4ReadWrite(path, directIo, async);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to open device file [%1] for %2.", path, readOnly ? "read" : "write",
                              e);
    }
    m_size = size;
    m_async = async;
    m_sectorSize = sectorSize != 0 ? sectorSize : QuerySectorSize(m_file);
    m_stats = boost::make_shared<CDeviceIoStats>(m_path, 0);
    m_bounce = filesys::CAlignedBounceBuffer(m_sectorSize, directIo);
    m_queueDepth = queueDepth;
    // Has to come after the open, since the query goes to m_file, and before the engine, which is
    // given m_size.
    if (m_size == 0) m_size = QueryDeviceSize();
    if (m_async) {
        if (!io::async::IsAsyncIoAvailableByDefault()) {
            logging::dsk_section.Warning(FormatMessage(
                "Cannot open device [%1] in asynchronous mode: asynchronous IO is not supported", m_path));
            // Once the constructor is done, m_async is true exactly when m_engine is set, and the
            // transfer methods use the engine without testing the pointer. Where asynchronous I/O
            // is unavailable, the device still opens and works synchronously.
            m_async = false;
        } else {
            m_engine = boost::make_shared<async::CAsyncIoWrapper>(m_file, m_stats, m_bounce, m_size,
                                                                  m_queueDepth, false);
        }
    }
    logging::dsk_section.Message(
        FormatMessage("Async read mode is [%1] for device [%2]", m_async ? "true" : "false", m_path));
}

CDeviceFile::CDeviceFile(const std::string& path, bool readOnly, bool async)
    : CDeviceFile(path, path, 0, readOnly, async, QueueDepthByMode(readOnly), 0, true, false) {}

CDeviceFile::CDeviceFile(const std::string& path, bool readOnly, bool async, uint64_t queueDepth)
    : CDeviceFile(path, path, 0, readOnly, async, queueDepth, 0, true, false) {}

CDeviceFile::CDeviceFile(const std::string& path, const std::string& accessPath, bool readOnly, bool async)
    : CDeviceFile(path, accessPath, 0, readOnly, async, QueueDepthByMode(readOnly), 0, true, false) {}

CDeviceFile::CDeviceFile(const std::string& path, bool readOnly, io::stream_size_t size, bool async)
    : CDeviceFile(path, path, size, readOnly, async, QueueDepthByMode(readOnly), 0, true, false) {}

CDeviceFile::CDeviceFile(const std::string& path, bool readOnly, io::stream_size_t size, uint32_t sectorSize,
                         bool async)
    : CDeviceFile(path, path, size, readOnly, async, QueueDepthByMode(readOnly), sectorSize, true, false) {}

// The trailing bools differ between overloads: after sectorSize come directIo, syncWrites and
// async here, directIo and async in the next one, async alone in the previous one. Adding or
// dropping an argument at a call changes what the others mean without a compile error.
CDeviceFile::CDeviceFile(const std::string& path, bool readOnly, io::stream_size_t size, uint32_t sectorSize,
                         bool directIo, bool syncWrites, bool async)
    : CDeviceFile(path, path, size, readOnly, async, QueueDepthByMode(readOnly), sectorSize, directIo,
                  syncWrites) {}

CDeviceFile::CDeviceFile(const std::string& path, bool readOnly, io::stream_size_t size, uint32_t sectorSize,
                         bool directIo, bool async)
    : CDeviceFile(path, path, size, readOnly, async, QueueDepthByMode(readOnly), sectorSize, directIo,
                  false) {}

// Nothing is asked of the device here: a size of 0 stays 0, and ReadExact then takes whatever a
// read does not deliver as lying past the end. No engine is created, and the queue depth only
// feeds GetPreReadQueueDepth. The file must not be null, as its path is read at once.
CDeviceFile::CDeviceFile(const posix::posix_file_ptr_t& file, io::stream_size_t size)
    : m_path(file->GetPath()),
      m_file(file),
      m_size(size),
      m_async(false),
      m_sectorSize(512),
      m_stats(boost::make_shared<CDeviceIoStats>(m_path, 0)),
      m_bounce(512, true),
      m_queueDepth(CAgentOptions::Instance().GetDeviceAsyncWriteQueueDepth()) {
    logging::dsk_section.Message(FormatMessage("Async read mode is [%1]", "false"));
}

CDeviceFile::~CDeviceFile() {
    // Dropped inside the completion of one of its reads, the engine's own end lets them go.
    if (m_engine && m_engine->IsCompletingHere()) return;
    // A destructor must not let an exception out, so a queued write that failed is only logged
    // here. A caller who needs to know calls Flush first.
    try {
        WaitForAllAsyncRequests();
    } catch (const std::exception& e) {
        logging::dsk_section.Error(FormatMessage("Some of the async requests failed for [%1]", m_path), e);
    }
}

io::disk::disk_t::ptr_t CDeviceFile::CreateDisk(const std::string& path) {
    return boost::make_shared<CDeviceFile>(
        path, path, 0, true, true, CAgentOptions::Instance().GetDevicePreReadQueueDepth(), 0, true, false);
}

void CDeviceFile::Read(void* buffer, io::stream_pos_t offset, size_t size) {
    Read(offset, size, buffer);
}

void CDeviceFile::Write(const void* buffer, io::stream_pos_t offset, size_t size) {
    Write(offset, size, buffer);
}

void CDeviceFile::ReadAsync(void* buffer, io::stream_pos_t offset, size_t size,
                            const io::disk::IAsyncIoTask::ptr_t& task) {
    ReadAsync(offset, size, buffer, task);
}

// In synchronous mode the write is done before this returns, and its error is thrown at once. In
// asynchronous mode a normal return means only that the engine took the request; a failure can
// surface in a later call, such as Flush.
void CDeviceFile::WriteAsync(io::stream_pos_t offset, const buffers::CAnyBufferHolder::ptr_t& holder) {
    try {
        if (m_async)
            m_engine->WriteAsync(offset, holder);
        else
            WriteSync(offset, holder->GetSize(), holder->GetData());
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("CDeviceFile::WriteAsync: async write has failed for offset [%1], size [%2]",
                              offset, holder ? holder->GetSize() : 0, e);
    }
}

// The outcome, not the request: false when the constructor had to fall back to synchronous mode.
bool CDeviceFile::IsAsyncIoEnabled() {
    return m_async;
}

// Fixed by the constructor: if the device grows afterwards, this keeps the old size, and
// QueryDeviceSize returns the new one without storing it.
io::stream_size_t CDeviceFile::GetSize() {
    return m_size;
}

uint32_t CDeviceFile::GetLogicalSectorSize() {
    return m_sectorSize;
}

std::string CDeviceFile::GetPath4Log() {
    return m_path;
}

void CDeviceFile::Read(io::stream_pos_t offset, size_t size, void* buffer) {
    ReadSync(offset, size, buffer);
}

// With a device of 10000 bytes, a read of 4096 at offset 8192 has 1808 bytes to get: if 1808
// arrive, the last 2288 are zeroed, and if 1000 arrive, the read fails. From offset 10000 on,
// deviceBytes is 0, and the test against m_size keeps the subtraction from going below zero.
void CDeviceFile::ReadExact(io::stream_pos_t offset, size_t size, void* buffer) {
    const size_t got = m_file->ReadAt(buffer, size, offset);
    if (got == size) return;
    // Only the bytes past the device end may be missing; they read as zeros, never as what the
    // buffer held before.
    const uint64_t deviceBytes = offset >= m_size ? 0 : std::min<uint64_t>(size, m_size - offset);
    if (got < deviceBytes)
        throw exc::runtime_exc_t(
            FormatMessage("The device returned [%1] bytes of the [%2] it holds from offset [%3].", got,
                          deviceBytes, offset));
    std::memset(static_cast<char*>(buffer) + got, 0, size - got);
}

void CDeviceFile::ReadSync(io::stream_pos_t offset, size_t size, void* buffer) {
    try {
        if (m_bounce.IsAligned(offset, buffer, size)) {
            m_stats->AddRead(size);
            ReadExact(offset, size, buffer);
            return;
        }
        m_stats->AddUnalignedRead(size);
        // A bounce block of the read's own: reads from several threads share nothing.
        filesys::CAlignedBounceBuffer bounce(m_bounce.GetAlignment(), m_bounce.GetAlignAddress());
        filesys::SAlignedRange range;
        // With 512-byte alignment, 100 bytes at offset 1000 lie in the sectors from 512 to 1536,
        // so 1024 bytes are read and 100 of them copied out.
        bounce.Prepare(offset, size, range);
        ReadExact(range.start, range.length, range.buffer);
        range.CopyOut(offset, buffer, size);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to read from device file at offset [%1].", offset, e);
    }
}

void CDeviceFile::WriteSync(io::stream_pos_t offset, size_t size, const void* data) {
    // One write at a time: a write that patches sectors reads them first, and a write beside it into
    // the same sectors would be lost when they go back.
    const std::lock_guard<synch::stack_mutex_t> lock(m_writeLock);
    if (m_bounce.IsAligned(offset, data, size)) {
        m_stats->AddWrite(size);
        m_file->WriteAt(data, size, offset);
        return;
    }
    filesys::CAlignedBounceBuffer bounce(m_bounce.GetAlignment(), m_bounce.GetAlignAddress());
    filesys::SAlignedRange range;
    bounce.Prepare(offset, size, range);
    // Equal lengths mean that the request already covers whole sectors and only its memory address
    // was off, so there is nothing around it to preserve and no read is needed. 100 bytes at
    // offset 1000 give a length of 1024 and take the other branch.
    if (range.length == size) {
        m_stats->AddUnalignedBufferWrite(size);
    } else {
        // The bytes around the request within its sectors must survive the whole-sector write.
        m_stats->AddUnalignedPositionWrite(size);
        ReadExact(range.start, range.length, range.buffer);
    }
    // Comes after the read, which fills the whole block and would otherwise wipe the new bytes.
    range.CopyIn(offset, data, size);
    m_file->WriteAt(range.buffer, range.length, range.start);
}

void CDeviceFile::Write(io::stream_pos_t offset, size_t size, const void* buffer) {
    try {
        if (m_async)
            WriteAsync(offset, buffers::CAnyBufferHolder::Create(buffer, size));
        else
            WriteSync(offset, size, buffer);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to write to device file [%1] bytes, offset [%2].", size, offset, e);
    }
}

io::stream_size_t CDeviceFile::GetDiskSize() {
    return m_size;
}

io::stream_size_t CDeviceFile::TryGetDiskSize() {
    return m_size;
}

io::ctk::ctk_tracker_cursor_t::ptr_t CDeviceFile::TryCreateTracker(io::stream_size_t, size_t,
                                                                   const io::ctk::ICtkSpec::ptr_t&,
                                                                   const io::ctk::tracker_context_ptr_t&) {
    return {};
}

// Unlike the neighbouring Try methods, this returns a real but empty list, not a null pointer.
io::disk::ranges_ptr_t CDeviceFile::TryCreateUnaccountedChangesMatrix(const io::ctk::ICtkSpec::ptr_t&) {
    return boost::make_shared<std::vector<util::rangeset_t>>();
}

io::disk::disk_reader_ptr_t CDeviceFile::TryCreateReader(uint64_t, uint64_t, const boost::shared_ptr<void>&,
                                                         uint64_t) {
    return {};
}

void CDeviceFile::OnUpdateFailed(const synch::completion_port_ptr_t&) {}

void CDeviceFile::Resize(io::stream_size_t) {
    throw exc::CNotImplExc("CDeviceFile", "Resize");
}

bool CDeviceFile::IsManualExpandRequired() {
    return true;
}

cnt::CBlocksBitMask::ptr_t CDeviceFile::TryCreateDefinedBlockMask(size_t) {
    return {};
}

uint32_t CDeviceFile::GetPreReadBufSize() {
    return CAgentOptions::Instance().GetDevicePreReadBufSize();
}

size_t CDeviceFile::GetPreReadBufSizeFor(size_t) {
    return GetPreReadBufSize();
}

uint32_t CDeviceFile::GetPreReadQueueDepth() {
    return static_cast<uint32_t>(m_queueDepth);
}

// On the synchronous route the task hears of one outcome: the return after Failed keeps Complete
// from following it. Complete stands outside the try, so an exception it throws is not turned into
// a Failed call on the same task.
void CDeviceFile::ReadAsync(io::stream_pos_t offset, size_t size, void* buffer,
                            const io::disk::IAsyncIoTask::ptr_t& task) {
    if (IsAsyncIoEnabled()) {
        m_engine->ReadAsync(offset, size, buffer, task);
        return;
    }
    try {
        CDeviceFile::ReadSync(offset, size, buffer);
    } catch (const std::exception& e) {
        task->Failed(e);
        return;
    }
    task->Complete();
}

// The order matters, because fsync covers only writes that have already reached the file. If the
// wait throws, the fsync is not attempted.
void CDeviceFile::Flush() {
    WaitForAllAsyncRequests();
    m_file->Flush();
}

void CDeviceFile::WaitForAllAsyncRequests() {
    if (!m_async) return;
    try {
        m_engine->WaitForAllAsyncRequests();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("CDeviceFile::WaitForAllAsyncRequests failed", e);
    }
}

void CDeviceFile::RereadPartitionTable() {
    try {
        posix::SysCalls().sync();
        posix::SysCalls().sleepMs(kSyncSettleMs);
        for (int attempt = 1;; ++attempt) {
            if (posix::SysCalls().ioctl(m_file->GetFd(), BLKRRPART, nullptr) == 0) return;
            // Saved at once, since a later call may overwrite errno. Only EBUSY is retried: four
            // attempts with three pauses of 1000 ms, so a device that stays busy fails after about
            // three seconds.
            const int error = errno;
            if (error != EBUSY || attempt == kRereadAttempts) throw posix::errno_exc_t(error);
            posix::SysCalls().sleepMs(kRereadBusyPauseMs);
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to reread partition table configuration on device [%1].", m_path, e);
    }
}

// A regular file does not answer BLKGETSIZE64, so an image needs an explicit non-zero size.
io::stream_size_t CDeviceFile::QueryDeviceSize() {
    uint64_t size = 0;
    if (posix::SysCalls().ioctl(m_file->GetFd(), BLKGETSIZE64, &size) != 0) throw posix::errno_exc_t(errno);
    if (size == 0)
        throw exc::runtime_exc_t(
            FormatMessage("Failed to open disk [%1]: the disk size is [0]", m_file->GetPath()));
    return size;
}

}  // namespace disklib::lin
