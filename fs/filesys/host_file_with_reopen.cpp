#include "fs/filesys/host_file_with_reopen.h"

#include <algorithm>
#include <atomic>
#include <boost/make_shared.hpp>
#include <cstring>
#include <exception>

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
#include "threads/synch/timing.h"

namespace filesys {

namespace {

std::atomic<reopen_options_source_t> g_reopenOptions{nullptr};
std::atomic<reopen_async_read_t> g_reopenAsyncRead{nullptr};

// Marks the calling thread while a wrapping task tells the caller's task of one of the object's reads.
// The marks of a thread link from the innermost outwards (a task may read through another object);
// they live on the thread's stack.
class telling_scope_t {
public:
    explicit telling_scope_t(const host_file_object_with_reopen_context_t* context) noexcept
        : m_context(context), m_outer(t_innermost) {
        t_innermost = this;
    }
    ~telling_scope_t() { t_innermost = m_outer; }
    telling_scope_t(const telling_scope_t&) = delete;
    telling_scope_t& operator=(const telling_scope_t&) = delete;

    static bool Marks(const host_file_object_with_reopen_context_t* context) noexcept {
        for (const telling_scope_t* scope = t_innermost; scope != nullptr; scope = scope->m_outer)
            if (scope->m_context == context) return true;
        return false;
    }

private:
    static inline constinit thread_local const telling_scope_t* t_innermost = nullptr;
    const host_file_object_with_reopen_context_t* const m_context;
    const telling_scope_t* const m_outer;
};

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

host_file_object_with_reopen_task_t::~host_file_object_with_reopen_task_t() {
    if (m_finalised) return;
    try {
        Failed(exc::runtime_exc_t("host_file_object_with_reopen_t: async task finalized unexpectedly"));
    } catch (const std::exception& e) {
        logging::cli_section.Error("host_file_object_with_reopen_t: failed to finalize an async task.", e);
    }
}

void host_file_object_with_reopen_task_t::Finish() {
    m_finalised = true;
    const std::lock_guard<std::recursive_mutex> lock(m_context->lock);
    if (--m_context->pending == 0 && m_context->reopening) m_context->noPending.notify_all();
}

void host_file_object_with_reopen_task_t::Disown() {
    if (!m_finalised) Finish();
}

void host_file_object_with_reopen_task_t::Complete(uint64_t bytes) {
    Finish();
    const telling_scope_t telling(m_context.get());
    m_inner->Complete(bytes);
}

void host_file_object_with_reopen_task_t::Failed(const std::exception& e) {
    Finish();
    const telling_scope_t telling(m_context.get());
    m_inner->Failed(e);
}

host_file_object_with_reopen_t::host_file_object_with_reopen_t(const std::wstring& path, bool readOnly,
                                                               bool async, bool noCache)
    : m_path(path),
      m_readOnly(readOnly),
      m_async(async),
      m_noCache(noCache),
      m_context(std::make_shared<host_file_object_with_reopen_context_t>()) {
    Adopt(OpenHostFile(path, readOnly, noCache, async));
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

posix::posix_file_ptr_t host_file_object_with_reopen_t::File(const char* word) const {
    std::unique_lock<std::recursive_mutex> lock(m_context->lock);
    // The file is let go without the lock during a reopen: a transfer meanwhile waits for the new
    // one, unless its thread tells a read and so cannot wait for the reopen.
    if (!TellingHere()) m_context->reopenDone.wait(lock, [&] { return !m_context->reopening; });
    if (!m_file) ThrowFileClosed(word, ToString());
    return m_file;
}

bool host_file_object_with_reopen_t::TellingHere() const {
    return telling_scope_t::Marks(m_context.get());
}

void host_file_object_with_reopen_t::Account(uint64_t bytes) {
    std::unique_lock<std::recursive_mutex> lock(m_context->lock);
    m_transferred += bytes;
    ReopenIfDue(lock);
}

void host_file_object_with_reopen_t::ReopenIfDue(std::unique_lock<std::recursive_mutex>& lock) {
    const SReopenOptions options = GetReopenOptions();
    if (options.periodGb < 0 || m_transferred < (static_cast<uint64_t>(options.periodGb) << 30)) return;
    host_file_object_with_reopen_context_t& context = *m_context;
    // A thread that tells one of the object's reads cannot wait for the others: it may be the one to
    // tell them (the POSIX layer tells every read of a file on one thread). The reopen is left to the
    // thread that already waits for them, or to the next transfer that finds none in flight.
    if (TellingHere() && (context.pending > 0 || context.reopening)) return;
    if (context.reopening) {
        // Another thread reopens the file: one reopen serves both transfers.
        context.reopenDone.wait(lock, [&] { return !context.reopening; });
        return;
    }
    context.reopening = true;
    context.noPending.wait(lock, [&] { return context.pending <= 0; });
    LetFileGo(lock);
    try {
        if (options.delayMs > 0) synch::Sleep(options.delayMs);
        Adopt(OpenHostFile(m_path, m_readOnly, m_noCache, m_async));
    } catch (...) {
        // Reads waiting for the reopen go on and find the object closed.
        context.reopening = false;
        context.reopenDone.notify_all();
        IssueParked(lock);
        throw;
    }
    logging::cli_section.Message(FormatMessage("File '%1' was reopened", ToString()));
    m_transferred = 0;
    context.reopening = false;
    context.reopenDone.notify_all();
    IssueParked(lock);
}

void host_file_object_with_reopen_t::Adopt(posix::posix_file_ptr_t file) {
    // The file system may have refused direct I/O, in which case any transfer goes straight through.
    const bool direct = file->IsDirectIo();
    const uint32_t unit = direct ? io::FindDirectIoAlignment(util::str_t(m_path).GetUtf8String(), file) : 1;
    m_bounce = CAlignedBounceBuffer(unit, direct);
    m_file = std::move(file);
}

size_t host_file_object_with_reopen_t::ReadFile(const posix::posix_file_ptr_t& file, uint64_t offset,
                                                void* buffer, uint32_t length) {
    if (m_bounce.IsAligned(offset, buffer, length)) {
        file->SetPosition(static_cast<int64_t>(offset));
        return file->Read(buffer, length);
    }
    SAlignedRange range;
    m_bounce.Prepare(offset, length, range);
    file->SetPosition(static_cast<int64_t>(range.start));
    const size_t got = file->Read(range.buffer, static_cast<size_t>(range.length));
    const uint64_t head = offset - range.start;
    const size_t count = got <= head ? 0 : static_cast<size_t>(std::min<uint64_t>(length, got - head));
    range.CopyOut(offset, buffer, count);
    return count;
}

void host_file_object_with_reopen_t::WriteFile(const posix::posix_file_ptr_t& file, uint64_t offset,
                                               const void* data, uint32_t length) {
    if (m_bounce.IsAligned(offset, data, length)) {
        file->SetPosition(static_cast<int64_t>(offset));
        file->Write(static_cast<size_t>(length), data);
        return;
    }
    SAlignedRange range;
    m_bounce.Prepare(offset, length, range);
    const uint64_t size = file->GetSize();
    if (range.length != length) {
        // The bytes around the request within its units must survive the whole-unit write; past the
        // end of the file there are none.
        file->SetPosition(static_cast<int64_t>(range.start));
        const size_t got = file->Read(range.buffer, static_cast<size_t>(range.length));
        std::memset(range.buffer + got, 0, static_cast<size_t>(range.length - got));
    }
    range.CopyIn(offset, data, length);
    file->SetPosition(static_cast<int64_t>(range.start));
    file->Write(static_cast<size_t>(range.length), range.buffer);
    // A widened write at the end must not leave the file longer than the bytes that were asked for.
    const uint64_t end = std::max<uint64_t>(size, offset + length);
    if (range.start + range.length > end) file->SetSize(end);
}

uint64_t host_file_object_with_reopen_t::DoGetSize() {
    return File("size")->GetSize();
}

// The transfers let their reference to the file go before they count their bytes: a reopen that
// the count brings on must close the old descriptor before it opens the new one.

uint32_t host_file_object_with_reopen_t::DoRead(uint64_t offset, void* buffer, uint32_t length) {
    uint32_t n = 0;
    {
        const posix::posix_file_ptr_t file = File("read");
        // Positioned reads may come from several threads (a disk's readers, the tasks of its reads):
        // the file's position and the bounce block serve one at a time. The lock is taken only
        // after File, which may wait for a reopen, and let go before the count, which may wait
        // for the reads in flight.
        const std::lock_guard<std::mutex> lock(m_readLock);
        n = static_cast<uint32_t>(ReadFile(file, offset, buffer, length));
    }
    m_position = static_cast<int64_t>(offset + length);
    Account(n);
    return n;
}

uint32_t host_file_object_with_reopen_t::DoWrite(uint64_t offset, const void* data, uint32_t length) {
    { WriteFile(File("write"), offset, data, length); }
    m_position = static_cast<int64_t>(offset + length);
    Account(length);
    return length;
}

bool host_file_object_with_reopen_t::DoClose() {
    std::unique_lock<std::recursive_mutex> lock(m_context->lock);
    LetFileGo(lock);
    return true;
}

void host_file_object_with_reopen_t::LetFileGo(std::unique_lock<std::recursive_mutex>& lock) {
    // The last reference to a file ends its reader, which waits for the thread that tells the file's
    // reads; that thread may be telling one now, and the caller's task may read on through this
    // object, which takes the lock. So the reference goes without it.
    posix::posix_file_ptr_t old = std::move(m_file);
    lock.unlock();
    old.reset();
    lock.lock();
}

void host_file_object_with_reopen_t::DoResize(uint64_t newSize) {
    File("resize")->SetSize(newSize);
}

void host_file_object_with_reopen_t::DoFlush() {
    File("flush")->Flush();
}

void host_file_object_with_reopen_t::ngiRead(void* buffer, uint32_t length) {
    {
        if (ReadFile(File("read"), static_cast<uint64_t>(m_position), buffer, length) != length)
            throw exc::runtime_exc_t(
                FormatMessage("Failed to read data from file '%1' (length: %2)", ToString(), length));
    }
    m_position += length;
    Account(length);
}

void host_file_object_with_reopen_t::ngiWrite(const void* data, uint32_t length) {
    { WriteFile(File("write"), static_cast<uint64_t>(m_position), data, length); }
    m_position += length;
    Account(length);
}

uint64_t host_file_object_with_reopen_t::GetPosition() {
    File("position");
    return static_cast<uint64_t>(m_position);
}

void host_file_object_with_reopen_t::ngiSeek(uint64_t position) {
    File("seek")->SetPosition(static_cast<int64_t>(position));
    m_position = static_cast<int64_t>(position);
}

void host_file_object_with_reopen_t::ReadAsync(uint64_t offset, void* buffer, uint32_t length,
                                               const boost::shared_ptr<io::io_async_task_t>& task) {
    {
        std::unique_lock<std::recursive_mutex> lock(m_context->lock);
        if (TellingHere()) {
            // Inside the telling of one of the object's reads nothing may wait for a reopen, which
            // waits for this thread's reads: while one waits, the read is parked and issued once the
            // file is open again. A reopen left by an earlier transfer is made now when no read is in
            // flight.
            if (m_context->reopening) {
                m_parked.push_back({offset, buffer, length, task});
                lock.unlock();
                Account(length);
                return;
            }
            ReopenIfDue(lock);
        } else {
            m_context->reopenDone.wait(lock, [&] { return !m_context->reopening; });
        }
        if (!Issue(lock, offset, buffer, length, task)) return;
    }
    Account(length);
}

bool host_file_object_with_reopen_t::Issue(std::unique_lock<std::recursive_mutex>& lock, uint64_t offset,
                                           void* buffer, uint32_t length,
                                           const boost::shared_ptr<io::io_async_task_t>& task) {
    const posix::posix_file_ptr_t file = File("read");
    // Counted only once the wrapper exists, which counts the read out however it ends.
    const auto wrapped = boost::make_shared<host_file_object_with_reopen_task_t>(task, m_context);
    ++m_context->pending;
    boost::shared_ptr<io::io_async_task_t> issued = wrapped;
    SAlignedRange range{offset, static_cast<char*>(buffer), length};
    // The alignment is the open file's, read under the lock a reopen changes it under. A read that
    // misses it goes through a bounce block of its own and hands on the wanted bytes.
    if (!m_bounce.IsAligned(offset, buffer, length)) {
        try {
            const auto unaligned =
                boost::make_shared<io::async::CUnalignedAsyncTask>(offset, length, buffer, wrapped, m_bounce);
            range = unaligned->GetAlignedRange();
            issued = unaligned;
        } catch (const std::exception& e) {
            lock.unlock();
            wrapped->Failed(e);
            return false;
        }
    }
    // The read is issued without the context's lock: the POSIX reader tells tasks under its own lock,
    // and the wrapping task takes the context's, so holding both here could deadlock.
    lock.unlock();
    try {
        if (const reopen_async_read_t read = g_reopenAsyncRead.load())
            read(file, range.buffer, static_cast<size_t>(range.length), range.start, issued);
        else
            file->ReadAsync(range.buffer, static_cast<size_t>(range.length), range.start, issued);
    } catch (...) {
        // The file tells a refused read nothing: the throw is its one outcome.
        wrapped->Disown();
        throw;
    }
    return true;
}

void host_file_object_with_reopen_t::IssueParked(std::unique_lock<std::recursive_mutex>& lock) {
    std::vector<SParkedRead> parked;
    parked.swap(m_parked);
    for (const SParkedRead& read : parked) {
        if (!lock.owns_lock()) lock.lock();
        try {
            Issue(lock, read.offset, read.buffer, read.length, read.task);
        } catch (const std::exception& e) {
            // Its ReadAsync has returned: the task hears of the failure, the object closed included.
            if (lock.owns_lock()) lock.unlock();
            try {
                read.task->Failed(e);
            } catch (const std::exception& inner) {
                logging::cli_section.Error("host_file_object_with_reopen_t: failed to tell a parked read.",
                                           inner);
            }
        }
    }
    if (!lock.owns_lock()) lock.lock();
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
