/*
 * Reads a file with direct I/O by pairing one asynchronous handle with one bounce buffer. The
 * constructor opens the file, learns its alignment, takes the optional lock and binds the file to
 * the reader's context; ReadAsync then tests a request against that alignment and either submits
 * it as it is or submits an aligned cover in its place. Failures to open or to submit are rethrown
 * with the path added.
 */
#include "fs/hostfs/hostfs_file_async_read_handle.h"

#include <boost/make_shared.hpp>

#include "core/exc/rethrow.h"
#include "core/format/format_message.h"
#include "fs/log/fs_log_section.h"
#include "logging/trace.h"
#include "posix/async/unaligned_async_task.h"

namespace fslib::hostfs {

namespace {

posix::posix_file_ptr_t OpenForAsyncReading(const std::string& path) {
    try {
        logging::trace_fail_t trace(fs_section, FormatMessage("Opening file [%1] for async reading.", path));
        auto file = posix::posix_file_t::OpenFile4ReadDirect(util::str_t(path), false, true);
        trace.SetOk();
        return file;
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Failed to open file [%1] for async reading.", path, e);
    }
}

}  // namespace

CHostfsFileAsyncReadHandle::CHostfsFileAsyncReadHandle(const std::string& path, bool lock,
                                                       const async_read_ctx_ptr_t& context,
                                                       const std::string& sysfsRoot)
    : m_path(path), m_bounce(1, true) {
    const auto file = OpenForAsyncReading(path);
    // The alignment can be looked up only once the file is open, so m_bounce starts with a
    // placeholder of 1 and gets its real value here, before a read can be issued.
    m_bounce = filesys::CAlignedBounceBuffer(io::FindDirectIoAlignment(path, file, sysfsRoot), true);
    if (lock) m_lock = hostfs_file_lock_t::Make(file);
    m_asyncFile = std::make_shared<io::async::CFileAsyncIoHandle>(
        std::make_shared<io::async::OSFileHandleHolder>(file), context->GetContext(), context->GetPort());
}

CHostfsFileAsyncReadHandle::~CHostfsFileAsyncReadHandle() {
    // The lock goes before the file's handle, which ends the reads still in flight.
    m_lock.reset();
    m_asyncFile.reset();
}

void CHostfsFileAsyncReadHandle::WaitAll() {
    m_asyncFile->WaitForPendingRequests();
}

void CHostfsFileAsyncReadHandle::ReadAsync(void* buffer, size_t count, stream_size_t offset,
                                           const async_read_task_ptr_t& task) {
    try {
        if (m_bounce.IsAligned(offset, buffer, count)) {
            m_asyncFile->Read(buffer, count, offset, task);
            return;
        }
        // With an alignment of 512, 100 bytes at offset 1000 end at 1100, so the cover runs from
        // 512 to 1536: 1024 bytes are read. The completion goes to the unaligned task, which holds
        // the caller's task.
        const auto unaligned =
            boost::make_shared<io::async::CUnalignedAsyncTask>(offset, count, buffer, task, m_bounce);
        const filesys::SAlignedRange& range = unaligned->GetAlignedRange();
        m_asyncFile->Read(range.buffer, range.length, range.start, unaligned);
    } catch (const std::exception& e) {
        exc::RethrowWithMessage(
            "Read async operation has failed. File: [%1]. Size of data: [%2]. Offset: [%3].", m_path, count,
            offset, e);
    }
}

void CHostfsFileAsyncReadHandle::Reopen(const std::string& newPath, bool lock) {
    m_asyncFile->Reset({}, true);
    m_lock.reset();
    const auto file = OpenForAsyncReading(newPath);
    if (lock) m_lock = hostfs_file_lock_t::Make(file);
    m_asyncFile->Reset(std::make_shared<io::async::OSFileHandleHolder>(file), false);
    // Changed last, so a failed open leaves the old path.
    m_path = newPath;
}

}  // namespace fslib::hostfs
