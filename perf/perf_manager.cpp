#include "perf/perf_manager.h"

#include <cstdio>
#include <ctime>
#include <limits>

#include "core/format/format_message.h"
#include "core/time/calendar.h"
#include "logging/files/agent_paths.h"
#include "logging/files/log_file_open.h"
#include "logging/log_section.h"
#include "options/agent/agent_options.h"
#include "os/paths/checked_folder.h"
#include "perf/perf_event_payload.h"
#include "perf/perf_log_writer.h"
#include "perf/perf_seams.h"

namespace perf {

namespace {

// The start-of-log events: the log format's version, the tick frequency and the local date.
constexpr int kEventLogDate = 0x1201;
constexpr int kEventTickFrequency = 0x1202;
constexpr int kEventLogVersion = 0x1203;
constexpr int32_t kLogVersion = 2;

// The table before any switching-on. Constant-initialised, so that a test made by another
// static initialiser finds it, and never destroyed, so that one made during exit does too.
union empty_table_t {
    constexpr empty_table_t() : table() {}
    ~empty_table_t() {}
    CPerfEventTable table;
};
constinit empty_table_t g_emptyTable;

const CPerfEventTable* EmptyTable() noexcept {
    return &g_emptyTable.table;
}

// The agent's temporary folder, which the process log's fallback shares: made with the mode that
// fallback gives it (when the log is the first to need it) and checked, so that a folder another
// user made first is named as what it is.
void PrepareAgentTempFolder() {
    util::OpenCheckedFolder(posix::GetAgentTempFolder(), true, logging::kAlternativeLogFolderMode,
                            posix::kAgentTempFolderRole);
}

// The seam's wall-clock time in local calendar fields; null when the C library cannot make them.
std::shared_ptr<std::tm> LocalNow() {
    return util::LocalTime(GetPerfSeams().wallClock());
}

}  // namespace

namespace detail {
constinit std::atomic<const CPerfEventTable*> g_processTable{&g_emptyTable.table};
}  // namespace detail

CPerfManager& CPerfManager::Instance() {
    static CPerfManager manager{process_wide_t{}};
    return manager;
}

CPerfManager::CPerfManager() : m_table(&m_ownTable), m_ownTable(EmptyTable()) {}

CPerfManager::CPerfManager(process_wide_t) : m_table(&detail::g_processTable), m_ownTable(nullptr) {}

CPerfManager::~CPerfManager() {
    // Files opened later must not reach a manager that is gone.
    posix::IFilePerfSink* const previous = posix::SetFilePerfSink(nullptr);
    if (previous != this) posix::SetFilePerfSink(previous);
    // Threads that test identifiers during exit see the empty table, never a freed one.
    m_table->store(EmptyTable(), std::memory_order_release);
    std::lock_guard<std::mutex> lock(m_switchMutex);
    ReplaceWriter(nullptr);
}

void CPerfManager::ReplaceWriter(std::unique_ptr<CPerfLogWriter> writer) {
    CPerfLogWriter* const previous = m_writer.exchange(writer.get(), std::memory_order_acq_rel);
    if (writer) m_writers.push_back(std::move(writer));
    if (previous != nullptr) previous->Retire();
}

void CPerfManager::Publish(std::unique_ptr<CPerfEventTable> table) {
    m_table->store(table.get(), std::memory_order_release);
    m_tables.push_back(std::move(table));
}

void CPerfManager::SetEventTable(const CPerfEventTable& table) {
    std::lock_guard<std::mutex> lock(m_switchMutex);
    Publish(std::make_unique<CPerfEventTable>(table));
}

void CPerfManager::Enable() {
    try {
        const std::string path = MakePerfLogFileName("Pelnor");
        if (path.empty()) return;
        auto table = std::make_unique<CPerfEventTable>();
        table->EnableDefaultEvents();
        {
            std::lock_guard<std::mutex> lock(m_switchMutex);
            Publish(std::move(table));
        }
        PrepareAgentTempFolder();
        Open(path, kDefaultBufferSize);
        logging::default_section.Message(FormatMessage("Performance log is enabled, path: '%1'.", path));
    } catch (const std::exception& e) {
        logging::default_section.Error("Failed to initialize performance log.", e);
    }
}

void CPerfManager::Enable(const CAgentOptions& options) {
    try {
        const std::string path = MakePerfLogFileName("Agent");
        if (path.empty()) return;
        auto table = std::make_unique<CPerfEventTable>();
        table->EnableFromOptions(options);
        const bool nothing = table->NothingEnabled();
        {
            std::lock_guard<std::mutex> lock(m_switchMutex);
            Publish(std::move(table));
        }
        if (nothing) return;
        logging::default_section.Message(FormatMessage("Performance log is enabled, path: '%1'.", path));
        PrepareAgentTempFolder();
        Open(path, options.GetPerfBufSize());
    } catch (const std::exception& e) {
        logging::default_section.Error("Failed to initialize performance log.", e);
    }
}

void CPerfManager::Open(const std::string& path, uint64_t bufferSize) {
    std::lock_guard<std::mutex> lock(m_switchMutex);
    ReplaceWriter(nullptr);
    ReplaceWriter(std::make_unique<CPerfLogWriter>(path, bufferSize));
    m_enabled.store(true, std::memory_order_release);
    posix::SetFilePerfSink(this);
    WriteStartEvents();
}

void CPerfManager::WriteStartEvents() {
    if (IsEventEnabled(kEventLogVersion)) WriteFixedEvent(*this, kEventLogVersion, kLogVersion);
    if (IsEventEnabled(kEventTickFrequency)) {
        // Ticks per second of a clock that advances by the resolution: 1e9 / nanoseconds, which
        // 1 / (ns * 1e-9) is too, but without the rounding that makes 1 ns give 999999999. A
        // resolution the clock does not report (0) gives no frequency: 0 says so.
        const int64_t resolution = GetPerfSeams().resolutionNs();
        const uint64_t frequency =
            resolution > 0 ? static_cast<uint64_t>(1e9 / static_cast<double>(resolution)) : 0;
        WriteFixedEvent(*this, kEventTickFrequency, frequency);
    }
    if (IsEventEnabled(kEventLogDate)) {
        uint64_t date = 0;
        uint64_t time = 0;
        if (const std::shared_ptr<std::tm> local = LocalNow()) {
            date = (static_cast<uint64_t>(local->tm_year) << 32) +
                   (static_cast<uint64_t>(local->tm_mon) << 16) + static_cast<uint64_t>(local->tm_mday);
            time = (static_cast<uint64_t>(local->tm_hour) << 32) +
                   (static_cast<uint64_t>(local->tm_min) << 16) + static_cast<uint64_t>(local->tm_sec);
        }
        WriteFixedEvent(*this, kEventLogDate, date, time);
    }
}

void CPerfManager::Write(int id, uint64_t size, const void* data) {
    if (CPerfLogWriter* const writer = m_writer.load(std::memory_order_acquire))
        writer->Write(id, size, data);
}

void CPerfManager::Flush() noexcept {
    try {
        if (CPerfLogWriter* const writer = m_writer.load(std::memory_order_acquire)) writer->Flush();
    } catch (const std::exception& e) {
        logging::default_section.Error("Unable to flush performance log data.", e);
    }
}

void CPerfManager::CloseLog() {
    std::lock_guard<std::mutex> lock(m_switchMutex);
    ReplaceWriter(nullptr);
}

std::string CPerfManager::GetLogPath() const {
    const CPerfLogWriter* const writer = m_writer.load(std::memory_order_acquire);
    return writer != nullptr ? writer->GetPath() : std::string();
}

void CPerfManager::Event(int eventId, std::span<const posix::SPerfEventArg> args) noexcept {
    if (!IsEventEnabled(static_cast<uint32_t>(eventId))) return;
    try {
        size_t total = 0;
        for (const posix::SPerfEventArg& arg : args) {
            switch (arg.kind) {
                case posix::SPerfEventArg::kind_t::int32:
                    total += 5;
                    break;
                case posix::SPerfEventArg::kind_t::uint64:
                    total += 9;
                    break;
                case posix::SPerfEventArg::kind_t::text:
                    total += arg.text.size() + 2;
                    break;
            }
        }
        // File events carry a few numbers; only paths need the heap.
        unsigned char local[128];
        std::vector<unsigned char> heap;
        unsigned char* const bytes = total <= sizeof(local) ? local : (heap.resize(total), heap.data());
        unsigned char* out = bytes;
        for (const posix::SPerfEventArg& arg : args) {
            switch (arg.kind) {
                case posix::SPerfEventArg::kind_t::int32:
                    out = payload::Put(out, arg.int32Value);
                    break;
                case posix::SPerfEventArg::kind_t::uint64:
                    out = payload::Put(out, arg.uint64Value);
                    break;
                case posix::SPerfEventArg::kind_t::text:
                    *out++ = enPerfArgString;
                    if (!arg.text.empty()) std::memcpy(out, arg.text.data(), arg.text.size());
                    out += arg.text.size();
                    *out++ = 0;
                    break;
            }
        }
        Write(eventId, total, total == 0 ? nullptr : bytes);
    } catch (const std::exception&) {
        // A file operation must not fail because its event could not be recorded.
    }
}

std::string MakePerfLogFileName(const std::string& name) {
    const std::shared_ptr<std::tm> local = LocalNow();
    if (!local) return {};
    char stamp[64];
    std::snprintf(stamp, sizeof(stamp), "%02d%02d%04dT%02d%02d", local->tm_mday, local->tm_mon + 1,
                  local->tm_year + 1900, local->tm_hour, local->tm_min);
    return posix::GetAgentTempPath("PerfData/" + name + "." + std::to_string(GetPerfSeams().processId()) +
                                   "." + stamp + ".bin");
}

}  // namespace perf
