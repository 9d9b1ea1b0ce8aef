#include "fs/filesys/host_file_with_reopen.h"

#include <algorithm>
#include <atomic>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <cstring>
#include <exception>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/text/encoding.h"
#include "fs/filesys/host_file_object.h"
#include "io/direct/direct_io_alignment.h"
#include "logging/log_section.h"
#include "options/agent/agent_options.h"
#include "os/paths/fs_functions.h"
#include "posix/async/unaligned_async_task.h"
#include "threads/synch/held_locks.h"
#include "threads/synch/timing.h"

namespace filesys {

namespace {

std::atomic<reopen_options_source_t> g_reopenOptions{nullptr};
std::atomic<reopen_async_read_t> g_reopenAsyncRead{nullptr};

}  // namespace

reopen_options_source_t SetReopenOptionsSource(reopen_options_source_t source) noexcept {
    return g_reopenOptions.exchange(source);
}

reopen_async_read_t SetReopenAsyncReadSeam(reopen_async_read_t read) noexcept {
    return g_reopenAsyncRead.exchange(read);
}

SReopenOptions GetReopenOptions() noexcept {
    if (const reopen_options_source_t source = g_reopenOptions.load()) return source();
    try {
        const CAgentOptions& agent = CAgentOptions::Instance();
        return {agent.GetTFS12637PeriodGb(), agent.GetTFS12637DelayMs()};
    } catch (const std::exception& e) {
        logging::cli_section.Error("Failed to read the reopen options; the defaults apply.", e);
        return {};
    }
}

host_file_opening_t::~host_file_opening_t() {
    if (retiredFlushError && file) Retire();
    // The last reference may go under a caller's lock (a disk's, over a transfer through the object
    // that brings on a reopen, a close or the object's end), and the file's reader then waits for the
    // reader's thread. That wait needs no lock of the caller's: every read of this opening holds it
    // until the read's wrapper has told the caller's task and let it go, the caller's task first
    // (host_file_object_with_reopen_task_t), so a last reference that goes elsewhere finds every
    // caller's task of the file told and dropped. What the reader's thread has left then is the
    // wrappers of the file's reads (which hold nothing but the dropped task and opening), the bounce
    // blocks of unaligned reads and its own bookkeeping and end: none takes or waits for a lock of a
    // caller's.
    const synch::lock_checks_waived_t waived(
        "every caller's task of the opening was told and let go before its last reference");
    file.reset();
}

namespace {

void RecordFlushError(std::atomic<int>& cell, int error) {
    int none = 0;
    cell.compare_exchange_strong(none, error != 0 ? error : EIO);
}

}  // namespace

void host_file_opening_t::Retire() const noexcept {
    try {
        // On NFS the close of the descriptor writes its dirty pages back and reports (and consumes) a
        // failure, which no fsync of a later descriptor hears of; the fsync reports it here instead.
        // After a failed flush every later one refuses anyway, with no fsync.
        if (written.exchange(false) && retiredFlushError->load() == 0) {
            try {
                file->Flush();
            } catch (const std::exception& e) {
                RecordFlushError(*retiredFlushError, file->GetFlushError());
                logging::cli_section.Error(
                    FormatMessage("Failed to flush file '%1' after its reopen; every later flush fails.",
                                  file->GetPath()),
                    e);
            }
        }
        // The last reference is this one, and the opening is its file's only holder; without an
        // asynchronous reader the close waits for no thread.
        if (asyncReads) return;
        try {
            file->Close();
        } catch (const std::exception& e) {
            const auto* failure = dynamic_cast<const posix::errno_exc_t*>(&e);
            RecordFlushError(*retiredFlushError, failure != nullptr ? failure->GetErrno() : EIO);
            logging::cli_section.Error(
                FormatMessage("Failed to close file '%1' after its reopen; every later flush fails.",
                              file->GetPath()),
                e);
        }
    } catch (...) {
        // Logging failed: the failure, if any, is recorded.
    }
}

host_file_object_with_reopen_task_t::~host_file_object_with_reopen_task_t() {
    if (m_finalised) return;
    try {
        Failed(exc::runtime_exc_t("host_file_object_with_reopen_t: async task finalized unexpectedly"));
    } catch (const std::exception& e) {
        logging::cli_section.Error("host_file_object_with_reopen_t: failed to finalize an async task.", e);
    }
}

// The caller's task goes as soon as it is told, on the telling thread, and the opening after it, also
// when the telling throws: while a thread tells a read of an opening, that opening's reader cannot be
// ended by another thread letting it go, and once the opening goes nothing of the caller's is left in
// its reads (see host_file_opening_t).
struct host_file_object_with_reopen_task_t::release_t {
    host_file_object_with_reopen_task_t& task;
    ~release_t() {
        task.m_inner.reset();
        task.m_opening.reset();
    }
};

void host_file_object_with_reopen_task_t::Complete(uint64_t bytes) {
    m_finalised = true;
    const release_t release{*this};
    m_inner->Complete(bytes);
}

void host_file_object_with_reopen_task_t::Failed(const std::exception& e) {
    m_finalised = true;
    const release_t release{*this};
    m_inner->Failed(e);
}

host_file_object_with_reopen_t::host_file_object_with_reopen_t(const std::wstring& path, bool readOnly,
                                                               bool async, bool noCache)
    : m_path(path),
      m_readOnly(readOnly),
      m_async(async),
      m_noCache(noCache),
      m_opening(Open()),
      m_filePath(m_opening->file->GetPath()) {
    SetPath(path);
    const SReopenOptions options = GetReopenOptions();
    logging::cli_section.Message(
        FormatMessage("File '%1' opened (read_only: %2, no_cache: %3, async: %4, reopen_timeout: %5 ms, "
                      "reopen_delay: %6 GB)",
                      ToString(), std::string(BoolText(readOnly)), std::string(BoolText(noCache)),
                      std::string(BoolText(async)), options.delayMs, options.periodGb));
}

host_file_object_with_reopen_t::~host_file_object_with_reopen_t() {
    logging::cli_section.Message(FormatMessage("File '%1' is closed.", ToString()));
}

std::string host_file_object_with_reopen_t::ToString() const {
    return "HostFileWithReopen{" + GetStrPath().GetUtf8String() + "}";
}

host_file_opening_ptr_t host_file_object_with_reopen_t::Open() const {
    auto opening = std::make_shared<host_file_opening_t>();
    opening->file = OpenHostFile(m_path, m_readOnly, m_noCache, m_async);
    // The file system may have refused direct I/O, in which case any transfer goes straight through.
    opening->direct = opening->file->IsDirectIo();
    opening->asyncReads = m_async;
    opening->unit =
        opening->direct ? io::FindDirectIoAlignment(util::str_t(m_path).GetUtf8String(), opening->file) : 1;
    return opening;
}

host_file_opening_ptr_t host_file_object_with_reopen_t::Opening(const char* word) const {
    std::unique_lock<synch::stack_mutex_t> lock(m_lock);
    // Unchecked as a wait for another thread, as the wait for a lock the reopen held would be: the
    // reopen holds no lock and waits for nobody's work but its own fsync and close of the old
    // descriptor and the end of the old opening's reader, whose thread has told every read of it by
    // then (each holds the opening until it is told). Callers
    // read through the object under locks of their own (a disk's), synchronously.
    m_reopened.wait(lock, [this] { return !m_reopening; });
    if (m_opening) return m_opening;
    // Closed by a reopen that failed: the refusal says so and why, as the transfer that met the
    // failure may not have been the caller's own (a read of a told task, one logged and not thrown).
    if (!m_reopenFailure.empty())
        throw exc::runtime_exc_t(
            FormatMessage("Failed to perform [%1] operation on file '%2': File already closed, as its "
                          "reopen failed: %3",
                          std::string(word), ToString(), m_reopenFailure));
    ThrowFileClosed(word, ToString());
}

void host_file_object_with_reopen_t::Account(uint64_t bytes) {
    const SReopenOptions options = GetReopenOptions();
    host_file_opening_ptr_t old;
    {
        const std::lock_guard<synch::stack_mutex_t> lock(m_lock);
        if (!m_opening) return;
        m_transferred += bytes;
        if (options.periodGb < 0 || m_transferred < (static_cast<uint64_t>(options.periodGb) << 30)) return;
        // From here the transfers that come wait for the new opening, and no reopen starts beside this
        // one (there is no opening to count towards).
        old = std::move(m_opening);
        old->retiredFlushError = m_flushError;
        m_transferred = 0;
        m_reopening = true;
    }
    // The old opening goes now, without the lock: its descriptor closes at once unless transfers are
    // still in flight on it, which end there; its last reference flushes it when it was written since
    // its last flush, closes it checked, and ends the file's reader, which waits for the reader's
    // thread (see host_file_opening_t).
    old.reset();
    host_file_opening_ptr_t fresh;
    std::exception_ptr failure;
    std::string failureText;
    try {
        if (options.delayMs > 0) synch::Sleep(options.delayMs);
        fresh = Open();
    } catch (const std::exception& e) {
        failure = std::current_exception();
        failureText = e.what();
    } catch (...) {
        failure = std::current_exception();
        failureText = "unknown failure";
    }
    // A close that came meanwhile keeps the object closed: the new opening goes, without the lock.
    host_file_opening_ptr_t unwanted;
    {
        const std::lock_guard<synch::stack_mutex_t> lock(m_lock);
        m_reopening = false;
        // A failed open leaves the object closed: the transfers after it fail with the closed text,
        // which names this failure.
        if (failure && !m_closed) m_reopenFailure = failureText;
        if (m_closed)
            unwanted = std::move(fresh);
        else
            m_opening = std::move(fresh);
    }
    m_reopened.notify_all();
    unwanted.reset();
    if (failure) std::rethrow_exception(failure);
    logging::cli_section.Message(FormatMessage("File '%1' was reopened", ToString()));
}

size_t host_file_object_with_reopen_t::ReadFile(const host_file_opening_t& opening, uint64_t offset,
                                                void* buffer, uint32_t length) {
    CAlignedBounceBuffer bounce(opening.unit, opening.direct);
    if (bounce.IsAligned(offset, buffer, length)) return opening.file->ReadAt(buffer, length, offset);
    SAlignedRange range;
    bounce.Prepare(offset, length, range);
    const size_t got = opening.file->ReadAt(range.buffer, static_cast<size_t>(range.length), range.start);
    const uint64_t head = offset - range.start;
    const size_t count = got <= head ? 0 : static_cast<size_t>(std::min<uint64_t>(length, got - head));
    range.CopyOut(offset, buffer, count);
    return count;
}

void host_file_object_with_reopen_t::WriteFile(const host_file_opening_t& opening, uint64_t offset,
                                               const void* data, uint32_t length) {
    CAlignedBounceBuffer bounce(opening.unit, opening.direct);
    const posix::posix_file_ptr_t& file = opening.file;
    if (bounce.IsAligned(offset, data, length)) {
        file->WriteAt(data, length, offset);
        return;
    }
    SAlignedRange range;
    bounce.Prepare(offset, length, range);
    const uint64_t size = file->GetSize();
    if (range.length != length) {
        // The bytes around the request within its units must survive the whole-unit write; past the
        // end of the file there are none.
        const size_t got = file->ReadAt(range.buffer, static_cast<size_t>(range.length), range.start);
        std::memset(range.buffer + got, 0, static_cast<size_t>(range.length - got));
    }
    range.CopyIn(offset, data, length);
    file->WriteAt(range.buffer, static_cast<size_t>(range.length), range.start);
    // A widened write at the end must not leave the file longer than the bytes that were asked for.
    const uint64_t end = std::max<uint64_t>(size, offset + length);
    if (range.start + range.length > end) file->SetSize(end);
}

uint64_t host_file_object_with_reopen_t::DoGetSize() {
    return Opening("size")->file->GetSize();
}

// The transfers let their opening go before they count their bytes, so that a reopen the count
// brings on closes the old descriptor at once when nothing else reads through it.

uint32_t host_file_object_with_reopen_t::DoRead(uint64_t offset, void* buffer, uint32_t length) {
    uint32_t n = 0;
    { n = static_cast<uint32_t>(ReadFile(*Opening("read"), offset, buffer, length)); }
    m_position = offset + length;
    Account(n);
    return n;
}

uint32_t host_file_object_with_reopen_t::DoWrite(uint64_t offset, const void* data, uint32_t length) {
    {
        // Taken before the write's lock, so that its reference goes after the lock is let go.
        const host_file_opening_ptr_t opening = Opening("write");
        const std::lock_guard<synch::stack_mutex_t> lock(m_writeLock);
        // Marked also when the write fails: part of it may have reached the file.
        struct mark_t {
            const host_file_opening_t& opening;
            ~mark_t() { opening.written = true; }
        } const mark{*opening};
        WriteFile(*opening, offset, data, length);
    }
    m_position = offset + length;
    Account(length);
    return length;
}

bool host_file_object_with_reopen_t::DoClose() {
    host_file_opening_ptr_t old;
    {
        const std::lock_guard<synch::stack_mutex_t> lock(m_lock);
        old = std::move(m_opening);
        m_closed = true;
        // Closed by its owner now, whatever a reopen did before.
        m_reopenFailure.clear();
    }
    // Without the lock: the last reference ends the file's reader, which may have to wait for the
    // thread that tells the file's reads.
    old.reset();
    return true;
}

void host_file_object_with_reopen_t::DoResize(uint64_t newSize) {
    const host_file_opening_ptr_t opening = Opening("resize");
    opening->written = true;
    opening->file->SetSize(newSize);
}

void host_file_object_with_reopen_t::DoFlush() {
    // A failed fsync outlives its opening: the fsync of a later opening's descriptor would not hear of
    // the writeback the failed one lost.
    if (const int earlier = m_flushError->load(); earlier != 0)
        posix::ThrowFlushAfterFailedFsync(m_filePath, earlier);
    const host_file_opening_ptr_t opening = Opening("flush");
    // Cleared before the fsync, which covers every write that marked the opening before: a write that
    // comes beside the fsync marks it again.
    opening->written = false;
    try {
        opening->file->Flush();
    } catch (...) {
        // The first failure stays; a flush beside this one may have recorded its own already.
        if (int failed = opening->file->GetFlushError(); failed != 0) RecordFlushError(*m_flushError, failed);
        throw;
    }
}

void host_file_object_with_reopen_t::ngiRead(void* buffer, uint32_t length) {
    const uint64_t position = m_position;
    if (ReadFile(*Opening("read"), position, buffer, length) != length)
        throw exc::runtime_exc_t(
            FormatMessage("Failed to read data from file '%1' (length: %2)", ToString(), length));
    m_position = position + length;
    Account(length);
}

void host_file_object_with_reopen_t::ngiWrite(const void* data, uint32_t length) {
    const uint64_t position = m_position;
    DoWrite(position, data, length);
}

uint64_t host_file_object_with_reopen_t::GetPosition() {
    Opening("position");
    return m_position;
}

void host_file_object_with_reopen_t::ngiSeek(uint64_t position) {
    Opening("seek");
    m_position = position;
}

void host_file_object_with_reopen_t::ReadAsync(uint64_t offset, void* buffer, uint32_t length,
                                               const boost::shared_ptr<io::io_async_task_t>& task) {
    {
        host_file_opening_ptr_t opening = Opening("read");
        // Held to the end of the block, after the task: the file's last reference, if it comes here,
        // goes with the opening.
        const host_file_opening_ptr_t held = opening;
        const posix::posix_file_ptr_t& file = held->file;
        CAlignedBounceBuffer bounce(opening->unit, opening->direct);
        const auto wrapped =
            boost::make_shared<host_file_object_with_reopen_task_t>(task, std::move(opening));
        boost::shared_ptr<io::io_async_task_t> issued = wrapped;
        SAlignedRange range{offset, static_cast<char*>(buffer), length};
        try {
            // A read that misses the unit goes through a bounce block of its own and hands on the
            // wanted bytes.
            if (!bounce.IsAligned(offset, buffer, length)) {
                const auto unaligned = boost::make_shared<io::async::CUnalignedAsyncTask>(
                    offset, length, buffer, wrapped, bounce);
                range = unaligned->GetAlignedRange();
                issued = unaligned;
            }
            if (const reopen_async_read_t read = g_reopenAsyncRead.load())
                read(file, range.buffer, static_cast<size_t>(range.length), range.start, issued);
            else
                file->ReadAsync(range.buffer, static_cast<size_t>(range.length), range.start, issued);
        } catch (...) {
            // The refusal is the read's one outcome, which the caller hears from the throw.
            wrapped->Disown();
            throw;
        }
    }
    try {
        Account(length);
    } catch (const std::exception& e) {
        // The read went, and its task will hear how it ends: a throw now would give the caller a
        // second outcome. The object is closed, which the next operation reports.
        logging::cli_section.Error(
            FormatMessage("Failed to reopen file '%1' after an asynchronous read.", ToString()), e);
    }
}

host_file_browser_with_reopen_t::host_file_browser_with_reopen_t(const std::wstring& root, bool readOnly,
                                                                 bool async, bool noCache)
    : m_readOnly(readOnly), m_async(async), m_noCache(noCache), m_root(root) {}

int32_t host_file_browser_with_reopen_t::GetItemType(const std::wstring& path) {
    try {
        return host_file_browser_t::GetRegularItemType(m_root, path);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to check whether item '%1' exists.", ::WideToMultiByteNoThrow(path), e);
    }
}

filesys_object_ptr_t host_file_browser_with_reopen_t::CreateOrOpenFile(const std::wstring& path) {
    return CreateOrOpenFileByFullPath(host_file_browser_t::ResolvePath(m_root, path));
}

filesys_object_ptr_t host_file_browser_with_reopen_t::CreateOrOpenFileByFullPath(const std::wstring& path) {
    try {
        return boost::make_shared<host_file_object_with_reopen_t>(path, m_readOnly, m_async, m_noCache);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to create file '%1'.", util::str_t(path).GetUtf8String(), e);
    }
}

filesys_browser_ptr_t host_file_browser_with_reopen_t::CloneReadOnly() {
    return boost::make_shared<host_file_browser_with_reopen_t>(m_root, true, m_async, m_noCache);
}

}  // namespace filesys
