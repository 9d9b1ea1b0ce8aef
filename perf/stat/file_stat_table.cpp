/*
 * Turns enter and exit events into time and byte totals per file and thread. AddEvent is the way
 * in: a create-or-open exit sets a file's path, an identifier known to ActionOf goes to the record
 * of its file and thread, and the rest is dropped. A record holds the enter event until an exit
 * arrives, then adds the tick difference and the byte count that the enter carried. Events have to
 * come in log order, because each tick is compared with the one before it. The free functions
 * total the list that GetThreadStats fills.
 */
#include "perf/stat/file_stat_table.h"

#include <algorithm>

#include "perf/perf_event.h"

namespace perf::stat {

namespace {

constexpr uint32_t kReadEnter = 0x0103;
constexpr uint32_t kWriteEnter = 0x0105;
constexpr uint32_t kAsyncReadEnter = 0x010B;
constexpr uint32_t kCreateOrOpenExit = 0x0204;

struct SAction {
    CFilePerThreadStat::operation_t operation;
    bool enter;
};

bool ActionOf(uint32_t id, SAction& action) {
    using op = CFilePerThreadStat;
    switch (id) {
        case 0x0101:
            action = {op::opSeek, true};
            return true;
        case 0x0102:
            action = {op::opSeek, false};
            return true;
        case kReadEnter:
            action = {op::opRead, true};
            return true;
        case 0x0104:
            action = {op::opRead, false};
            return true;
        case kWriteEnter:
            action = {op::opWrite, true};
            return true;
        case 0x0106:
            action = {op::opWrite, false};
            return true;
        case 0x0107:
            action = {op::opFlush, true};
            return true;
        case 0x0108:
            action = {op::opFlush, false};
            return true;
        // Asynchronous reads use the same pending slot as plain reads, so Exit has to look at the
        // stored enter's identifier to know where its byte count is.
        case kAsyncReadEnter:
            action = {op::opRead, true};
            return true;
        case 0x010C:
        case 0x010D:
            action = {op::opRead, false};
            return true;
        case 0x0110:
            action = {op::opPreallocate, true};
            return true;
        case 0x0111:
            action = {op::opPreallocate, false};
            return true;
        default:
            return false;
    }
}

// Byte counts travel as the low 32 bits of a size: read them unsigned, so that 3 GiB is not
// taken for a step back of 1 GiB.
uint64_t ByteCount(const CPerfEvent& event, uint64_t position) {
    return static_cast<uint32_t>(event.GetIntArg(position));
}

}  // namespace

void CFilePerThreadStat::Stamp(uint64_t tick) {
    // Adds up the steps back only: ticks 500, 450, 470 add 50. The last tick is the latest one
    // fed, here 470, not the highest.
    if (m_lastTick != kUnsetTick && m_lastTick > tick) m_backwardTicks += m_lastTick - tick;
    m_lastTick = tick;
}

void CFilePerThreadStat::Enter(operation_t operation, const std::shared_ptr<CPerfEvent>& event) {
    if (m_firstTick == kUnsetTick) m_firstTick = event->GetTick();
    // One slot per operation: a second enter before an exit replaces the first, whose time and
    // bytes are then not counted.
    m_pending[operation] = event;
    Stamp(event->GetTick());
}

void CFilePerThreadStat::Exit(operation_t operation, const std::shared_ptr<CPerfEvent>& event) {
    if (m_firstTick == kUnsetTick) m_firstTick = event->GetTick();
    if (const std::shared_ptr<CPerfEvent> enter = m_pending[operation]) {
        // The subtraction is unsigned, so an exit at 450 for an enter at 500 would wrap to a huge
        // value; it adds no ticks, and Stamp records the step back. The ticks are added before the
        // byte count is read, so they stay when a missing count throws.
        if (enter->GetTick() < event->GetTick()) m_ticks[operation] += event->GetTick() - enter->GetTick();
        if (operation == opRead) {
            // An asynchronous read's enter carries (descriptor, offset, count): its count is
            // argument 2, argument 1 being the 64-bit offset.
            if (enter->GetEventId() == kReadEnter) m_bytesRead += ByteCount(*enter, 1);
            if (enter->GetEventId() == kAsyncReadEnter) m_bytesRead += ByteCount(*enter, 2);
        } else if (operation == opWrite) {
            m_bytesWritten += ByteCount(*enter, 1);
        }
        // A second write, flush or preallocate exit is counted against the same enter.
        if (operation == opSeek || operation == opRead) m_pending[operation].reset();
    }
    Stamp(event->GetTick());
}

CFilePerThreadStat& CFileStatTable::PerThread(int32_t fileId, int32_t threadTag) {
    const std::pair<int32_t, int32_t> key(fileId, threadTag);
    auto found = m_perThreadByKey.find(key);
    if (found == m_perThreadByKey.end()) {
        auto stat = std::make_shared<CFilePerThreadStat>(fileId, threadTag);
        // The list and the map share one record. The list takes its copy of the pointer first, as
        // the next line moves it into the map.
        m_perThread.push_back(stat);
        found = m_perThreadByKey.emplace(key, std::move(stat)).first;
    }
    return *found->second;
}

void CFileStatTable::AddEvent(const std::shared_ptr<CPerfEvent>& event) {
    const uint32_t id = event->GetEventId();
    if (id == kCreateOrOpenExit) {
        const int32_t fileId = event->GetIntArg(0);
        // Both arguments are read before the map is touched, so an event without a path throws and
        // leaves no nameless file behind.
        const std::string& path = event->GetStringArg(1);
        std::shared_ptr<CFileStat>& file = m_filesById[fileId];
        if (!file) file = std::make_shared<CFileStat>(fileId);
        file->SetPath(path);
        return;
    }
    SAction action{};
    if (!ActionOf(id, action)) return;
    // The cast turns a tag with its top bit set negative; callers of GetThreadStats must convert
    // the tag the same way to match.
    CFilePerThreadStat& stat = PerThread(event->GetIntArg(0), static_cast<int32_t>(event->GetThreadId()));
    if (action.enter) {
        stat.Enter(action.operation, event);
    } else {
        stat.Exit(action.operation, event);
    }
}

std::shared_ptr<CFileStat> CFileStatTable::FindFileStat(int32_t fileId) const {
    const auto found = m_filesById.find(fileId);
    return found == m_filesById.end() ? nullptr : found->second;
}

// Appends to out without emptying it, so several threads can be gathered in one list. The records
// are shared and outlive a Clear.
void CFileStatTable::GetThreadStats(int32_t threadTag, file_thread_stats_t& out) const {
    for (const auto& stat : m_perThread)
        if (stat->GetThreadId() == threadTag) out.push_back(stat);
}

void CFileStatTable::Clear() {
    m_filesById.clear();
    m_perThread.clear();
    m_perThreadByKey.clear();
}

uint64_t MinStartTick(const file_thread_stats_t& stats) {
    // The unset tick is the largest uint64_t, so the first set tick replaces it.
    uint64_t result = kUnsetTick;
    for (const auto& stat : stats)
        if (stat->GetStartTick() != kUnsetTick) result = std::min(result, stat->GetStartTick());
    return result;
}

uint64_t MaxLastTick(const file_thread_stats_t& stats) {
    uint64_t result = kUnsetTick;
    for (const auto& stat : stats) {
        const uint64_t last = stat->GetLastTick();
        // Here the unset value would win every comparison, so it is tested for on both sides.
        if (last != kUnsetTick && (result == kUnsetTick || last > result)) result = last;
    }
    return result;
}

namespace {

uint64_t Sum(const file_thread_stats_t& stats, uint64_t (CFilePerThreadStat::*field)() const noexcept) {
    uint64_t sum = 0;
    for (const auto& stat : stats)
        sum += ((*stat).*field)();
    return sum;
}

}  // namespace

uint64_t SumSeekTicks(const file_thread_stats_t& stats) {
    return Sum(stats, &CFilePerThreadStat::GetSeekTicks);
}

uint64_t SumReadTicks(const file_thread_stats_t& stats) {
    return Sum(stats, &CFilePerThreadStat::GetReadTicks);
}

uint64_t SumBytesRead(const file_thread_stats_t& stats) {
    return Sum(stats, &CFilePerThreadStat::GetBytesRead);
}

}  // namespace perf::stat
