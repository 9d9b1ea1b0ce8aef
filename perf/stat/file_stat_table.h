#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace perf {
class CPerfEvent;
}

namespace perf::stat {

// A tick that was never set.
inline constexpr uint64_t kUnsetTick = ~uint64_t{0};

// A file known from its create-or-open event.
class CFileStat {
public:
    explicit CFileStat(int32_t fileId) : m_fileId(fileId) {}
    int32_t GetFileId() const noexcept { return m_fileId; }
    const std::string& GetPath() const noexcept { return m_path; }
    void SetPath(const std::string& path) { m_path = path; }

private:
    int32_t m_fileId;
    std::string m_path;
};

// The time one thread spent in the operations on one file, from their enter and exit events.
class CFilePerThreadStat {
public:
    enum operation_t { opSeek, opRead, opWrite, opFlush, opPreallocate, opCount };

    CFilePerThreadStat(int32_t fileId, int32_t threadTag) : m_fileId(fileId), m_threadTag(threadTag) {}

    int32_t GetFileId() const noexcept { return m_fileId; }
    int32_t GetThreadId() const noexcept { return m_threadTag; }
    uint64_t GetSeekTicks() const noexcept { return m_ticks[opSeek]; }
    uint64_t GetReadTicks() const noexcept { return m_ticks[opRead]; }
    uint64_t GetWriteTicks() const noexcept { return m_ticks[opWrite]; }
    uint64_t GetFlushTicks() const noexcept { return m_ticks[opFlush]; }
    uint64_t GetPreallocateTicks() const noexcept { return m_ticks[opPreallocate]; }
    uint64_t GetBytesRead() const noexcept { return m_bytesRead; }
    uint64_t GetBytesWritten() const noexcept { return m_bytesWritten; }
    uint64_t GetBackwardTicks() const noexcept { return m_backwardTicks; }
    uint64_t GetFirstTick() const noexcept { return m_firstTick; }
    uint64_t GetLastTick() const noexcept { return m_lastTick; }
    // The first tick moved earlier by every step back the events took; unset with the first tick.
    uint64_t GetStartTick() const noexcept {
        return m_firstTick == kUnsetTick ? kUnsetTick : m_firstTick - m_backwardTicks;
    }

    void Enter(operation_t operation, const std::shared_ptr<CPerfEvent>& event);
    void Exit(operation_t operation, const std::shared_ptr<CPerfEvent>& event);

private:
    void Stamp(uint64_t tick);

    int32_t m_fileId;
    int32_t m_threadTag;
    uint64_t m_firstTick = kUnsetTick;
    uint64_t m_lastTick = kUnsetTick;
    uint64_t m_ticks[opCount] = {};
    uint64_t m_bytesRead = 0;
    uint64_t m_bytesWritten = 0;
    uint64_t m_backwardTicks = 0;
    std::shared_ptr<CPerfEvent> m_pending[opCount];
};

using file_thread_stats_t = std::list<std::shared_ptr<CFilePerThreadStat>>;

// The files and per-thread records of one command. One thread. Records are found through ordered
// maps: a log names as many files as it likes, and a walk of a list per event would make the report
// quadratic in them.
class CFileStatTable {
public:
    // Accounts one event; events of other identifiers are ignored. An event that lacks an
    // argument its identifier needs throws (the argument accessors' failure), keeping what was
    // accounted before.
    void AddEvent(const std::shared_ptr<CPerfEvent>& event);
    std::shared_ptr<CFileStat> FindFileStat(int32_t fileId) const;
    void GetThreadStats(int32_t threadTag, file_thread_stats_t& out) const;
    void Clear();

private:
    CFilePerThreadStat& PerThread(int32_t fileId, int32_t threadTag);

    // The report looks files up only by identifier; the per-thread records are listed in the order
    // they were made, and found by file identifier and thread tag.
    std::map<int32_t, std::shared_ptr<CFileStat>> m_filesById;
    file_thread_stats_t m_perThread;
    std::map<std::pair<int32_t, int32_t>, std::shared_ptr<CFilePerThreadStat>> m_perThreadByKey;
};

// Totals over records; the tick totals skip unset ticks and are unset for an empty list.
uint64_t MinStartTick(const file_thread_stats_t& stats);
uint64_t MaxLastTick(const file_thread_stats_t& stats);
uint64_t SumSeekTicks(const file_thread_stats_t& stats);
uint64_t SumReadTicks(const file_thread_stats_t& stats);
uint64_t SumBytesRead(const file_thread_stats_t& stats);

}  // namespace perf::stat
