#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "perf/perf_event_table.h"
#include "posix/files/file_perf_events.h"

class CAgentOptions;

namespace perf {

class CPerfLogWriter;

namespace detail {
// The table that the process-wide manager publishes; read by the free enabled tests.
extern std::atomic<const CPerfEventTable*> g_processTable;
}  // namespace detail

// The performance log of the process: the table of enabled events, the writer of the binary log
// and whether a log was ever switched on. When a log is opened it installs itself as the POSIX
// file layer's event sink, so that file operations report into it.
//
// Threads: any thread tests identifiers and writes records; switching on (Enable, Open, CloseLog,
// SetEventTable) is serialised by m_switchMutex. A switching-on builds the new table and writer
// completely and only then publishes them (release stores, read with acquire loads), so threads
// that emit meanwhile see either the old or the new one. Tables and writers that were replaced are
// kept until the manager goes, since a thread may still be using one; there is one of each per
// switching-on, and a replaced writer gives its buffer back at once.
class CPerfManager : public posix::IFilePerfSink {
public:
    // The buffer of a log switched on without options: 10 MiB.
    static constexpr uint64_t kDefaultBufferSize = 0xA00000;

    // The process-wide manager, made on first use and destroyed at exit (which flushes the log).
    static CPerfManager& Instance();

    // A manager of its own (tests); the process-wide one is Instance().
    CPerfManager();
    ~CPerfManager() override;
    CPerfManager(const CPerfManager&) = delete;
    CPerfManager& operator=(const CPerfManager&) = delete;

    // Switch the log on, with the default events and a 10 MiB buffer, or with the events and the
    // buffer size the options name (nothing happens when no option selects an event). Failures
    // are logged as "Failed to initialize performance log." and never leave.
    void Enable();
    void Enable(const CAgentOptions& options);
    // Starts a log file with the current table: replaces the writer (a failure to make it
    // throws), sets the enabled flag and writes the start-of-log events.
    void Open(const std::string& path, uint64_t bufferSize);
    // Hands one record to the writer; dropped when there is none. The identifier is not tested.
    void Write(int id, uint64_t size, const void* data);
    // Drops the writer (after its last flush); events are still tested, their records discarded.
    void CloseLog();

    // Publishes a copy of the table.
    void SetEventTable(const CPerfEventTable& table);

    bool IsEnabled() const noexcept { return m_enabled.load(std::memory_order_acquire); }
    bool IsEventEnabled(uint32_t id) const noexcept {
        return m_table->load(std::memory_order_acquire)->IsEventEnabled(id);
    }
    bool IsGroupEnabled(uint32_t id) const noexcept {
        return m_table->load(std::memory_order_acquire)->IsGroupEnabled(id);
    }
    // The writer's path, empty without a writer.
    std::string GetLogPath() const;

    // posix::IFilePerfSink
    bool IsEnabled(int eventId) override { return IsEventEnabled(static_cast<uint32_t>(eventId)); }
    void Event(int eventId, std::span<const posix::SPerfEventArg> args) noexcept override;
    // Writes what the writer holds to the file; nothing without a writer.
    void Flush() noexcept override;

private:
    struct process_wide_t {};
    explicit CPerfManager(process_wide_t);

    void Publish(std::unique_ptr<CPerfEventTable> table);
    void WriteStartEvents();
    void ReplaceWriter(std::unique_ptr<CPerfLogWriter> writer);

    std::atomic<bool> m_enabled{false};
    std::atomic<const CPerfEventTable*>* m_table;  // this manager's slot, or the process-wide one
    std::atomic<const CPerfEventTable*> m_ownTable;
    // A plain pointer, so that writing a record costs no reference count shared by all threads.
    // Replaced writers are retired (flushed, their buffer freed) and kept, like the tables.
    std::atomic<CPerfLogWriter*> m_writer{nullptr};

    std::mutex m_switchMutex;                                      // serialises switching on
    std::vector<std::unique_ptr<const CPerfEventTable>> m_tables;  // guarded by m_switchMutex
    std::vector<std::unique_ptr<CPerfLogWriter>> m_writers;        // guarded by m_switchMutex
};

// The default log path: "PerfData/<name>.<pid>.<DDMMYYYYTHHMM>.bin" under the agent's temporary
// folder, from the local time; empty when the local time cannot be had.
std::string MakePerfLogFileName(const std::string& name);

}  // namespace perf
