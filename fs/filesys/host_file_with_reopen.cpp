#include "fs/filesys/host_file_with_reopen.h"

#include <atomic>
#include <boost/make_shared.hpp>
#include <exception>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/text/encoding.h"
#include "fs/filesys/host_file_object.h"
#include "logging/log_section.h"
#include "options/agent/agent_options.h"
#include "os/paths/fs_functions.h"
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

void host_file_object_with_reopen_task_t::Complete(uint64_t bytes) {
    Finish();
    m_inner->Complete(bytes);
}

void host_file_object_with_reopen_task_t::Failed(const std::exception& e) {
    Finish();
    m_inner->Failed(e);
}

host_file_object_with_reopen_t::host_file_object_with_reopen_t(const std::wstring& path, bool readOnly,
                                                               bool async, bool noCache)
    : m_file(OpenHostFile(path, readOnly, noCache, async)),
      m_path(path),
      m_readOnly(readOnly),
      m_async(async),
      m_noCache(noCache),
      m_context(std::make_shared<host_file_object_with_reopen_context_t>()) {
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
    const std::lock_guard<std::recursive_mutex> lock(m_context->lock);
    if (!m_file) ThrowFileClosed(word, ToString());
    return m_file;
}

void host_file_object_with_reopen_t::Account(uint64_t bytes) {
    std::unique_lock<std::recursive_mutex> lock(m_context->lock);
    m_transferred += bytes;
    const SReopenOptions options = GetReopenOptions();
    if (options.periodGb < 0 || m_transferred < (static_cast<uint64_t>(options.periodGb) << 30)) return;
    host_file_object_with_reopen_context_t& context = *m_context;
    context.reopening = true;
    context.noPending.wait(lock, [&] { return context.pending <= 0; });
    m_file.reset();
    try {
        if (options.delayMs > 0) synch::Sleep(options.delayMs);
        m_file = OpenHostFile(m_path, m_readOnly, m_noCache, m_async);
    } catch (...) {
        // Reads waiting for the reopen go on and find the object closed.
        context.reopening = false;
        context.reopenDone.notify_all();
        throw;
    }
    logging::cli_section.Message(FormatMessage("File '%1' was reopened", ToString()));
    m_transferred = 0;
    context.reopening = false;
    context.reopenDone.notify_all();
}

uint64_t host_file_object_with_reopen_t::DoGetSize() {
    return File("size")->GetSize();
}

// The transfers let their reference to the file go before they count their bytes: a reopen that
// the count brings on must close the old descriptor before it opens the new one.

uint32_t host_file_object_with_reopen_t::DoRead(uint64_t offset, void* buffer, uint32_t length) {
    uint32_t n = 0;
    {
        const auto file = File("read");
        file->SetPosition(static_cast<int64_t>(offset));
        n = static_cast<uint32_t>(file->Read(buffer, length));
    }
    m_position = static_cast<int64_t>(offset + length);
    Account(n);
    return n;
}

uint32_t host_file_object_with_reopen_t::DoWrite(uint64_t offset, const void* data, uint32_t length) {
    {
        const auto file = File("write");
        file->SetPosition(static_cast<int64_t>(offset));
        file->Write(static_cast<size_t>(length), data);
    }
    m_position = static_cast<int64_t>(offset + length);
    Account(length);
    return length;
}

bool host_file_object_with_reopen_t::DoClose() {
    const std::lock_guard<std::recursive_mutex> lock(m_context->lock);
    m_file.reset();
    return true;
}

void host_file_object_with_reopen_t::DoResize(uint64_t newSize) {
    File("resize")->SetSize(newSize);
}

void host_file_object_with_reopen_t::DoFlush() {
    File("flush")->Flush();
}

void host_file_object_with_reopen_t::ngiRead(void* buffer, uint32_t length) {
    {
        const auto file = File("read");
        file->SetPosition(m_position);
        if (file->Read(buffer, length) != length)
            throw exc::runtime_exc_t(
                FormatMessage("Failed to read data from file '%1' (length: %2)", ToString(), length));
    }
    m_position += length;
    Account(length);
}

void host_file_object_with_reopen_t::ngiWrite(const void* data, uint32_t length) {
    {
        const auto file = File("write");
        file->SetPosition(m_position);
        file->Write(static_cast<size_t>(length), data);
    }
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
        posix::posix_file_ptr_t file;
        boost::shared_ptr<host_file_object_with_reopen_task_t> wrapped;
        {
            std::unique_lock<std::recursive_mutex> lock(m_context->lock);
            m_context->reopenDone.wait(lock, [&] { return !m_context->reopening; });
            file = File("read");
            // Counted only once the wrapper exists, which counts the read out however it ends.
            wrapped = boost::make_shared<host_file_object_with_reopen_task_t>(task, m_context);
            ++m_context->pending;
        }
        // The read is issued without the context's lock: the POSIX reader tells tasks under its own
        // lock, and the wrapping task takes the context's, so holding both here could deadlock.
        if (const reopen_async_read_t read = g_reopenAsyncRead.load())
            read(file, buffer, length, offset, wrapped);
        else
            file->ReadAsync(buffer, length, offset, wrapped);
    }
    Account(length);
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
