#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/text/file_mask.h"
#include "fs/hostfs/directory_enum_source.h"
#include "threads/synch/stack_lock.h"

namespace synch {
class thread_t;
}

namespace fslib {

// The worker threads of all size calculations of one front end. Workers take a number from it
// when they start and give it back when they end; the number names the thread.
//
// Threads: any; running changes only atomically, maxThreads is set before enumerations start.
struct SAsyncSizeThreadBudget {
    std::atomic<uint32_t> running{0};
    uint32_t maxThreads = 4;

    // Counts one more worker whatever the limit; the new count.
    uint32_t Acquire() { return ++running; }
    // Counts one more worker when the limit allows it: the new count, or 0 (nothing counted).
    uint32_t TryAcquire();
    void Release() { --running; }
};

// One filter of a size calculation: the mask lists (";" between masks) of what it accepts and of
// what it rejects.
struct SAsyncSizeFilterInput {
    int32_t id = 0;
    std::string include;  // UTF-8
    std::string exclude;  // UTF-8
};

// What one filter accepted so far.
struct SAsyncSizeResult {
    int32_t id = 0;
    uint64_t files = 0;
    uint64_t folders = 0;
    uint64_t bytes = 0;

    bool operator==(const SAsyncSizeResult&) const = default;
};

// What tests replace: the clock of the inactivity rule, the queue length at which visiting turns
// depth-first, and a call made before each worker thread is started (a throw stands for a thread
// that could not be made).
struct SAsyncSizeSeams {
    int64_t (*steadyNowNs)() = nullptr;  // nullptr: std::chrono::steady_clock
    uint64_t maxQueuedDirectories = 1000000;
    void (*beforeWorkerStart)(uint32_t number) = nullptr;
};

// Counts, in the background, the files and folders that each filter accepts in a directory tree
// and adds up the sizes of the accepted files. Worker threads ("Async size calculation thread
// #<n>") come from the shared budget: there is always at least one, and each worker, before each
// directory, starts one more while the budget allows. Directories wait on a stack (newest first);
// when a million wait, the worker that finds another visits it at once, depth first.
//
// A mask without a separator that does not begin with "*" matches the name at any depth (it gets
// "*" and the separator in front). A directory that every filter rejects is not entered.
//
// Threads: GetResults, Stop and IsInactive from any thread; m_mutex guards the queue, the results,
// the worker list and the state flags. Made through make_shared and owned by the front end; the
// destructor stops the work and joins every worker, including those started while it waits.
class CAsyncSizeProcessor {
public:
    // running 0 and maxThreads from MaxFileToTapeAsyncEnumerationThreads; a value outside 1..128
    // logs "Invalid number of enumeration threads (<n>) specified. Using defaults." and gives 4.
    static void ReadSettings(SAsyncSizeThreadBudget& budget);
    static void ReadSettings(SAsyncSizeThreadBudget& budget, uint32_t configuredThreads);

    // Starts the first worker and queues the root. exc::COrselInternalError "Empty path separator"
    // for a source without a separator; exc::runtime_exc_t for a mask text that is not UTF-8 and
    // when the first worker cannot be started (nothing is left running then).
    CAsyncSizeProcessor(SAsyncSizeThreadBudget& budget, directory_enum_source_ptr_t root,
                        const std::vector<SAsyncSizeFilterInput>& filters, const SAsyncSizeSeams& seams = {});
    ~CAsyncSizeProcessor();
    CAsyncSizeProcessor(const CAsyncSizeProcessor&) = delete;
    CAsyncSizeProcessor& operator=(const CAsyncSizeProcessor&) = delete;

    // Restarts the inactivity clock, waits up to waitSeconds for the end, copies the results (one
    // per filter, in their order) and tells whether the enumeration has finished.
    bool GetResults(std::vector<SAsyncSizeResult>& out, uint32_t waitSeconds);
    // Ends the enumeration: workers take no more directories; visits in progress run to their end.
    void Stop();
    // More whole seconds than FileToTapeAsyncEnumerationTimeoutMin minutes since the processor was
    // made or last asked for results.
    bool IsInactive() const;

private:
    struct SFilter {
        util::CFileMaskSet include;
        util::CFileMaskSet exclude;
    };
    struct SWorkItem {
        directory_enum_source_ptr_t source;
        std::string name;  // empty for the root
    };
    struct SWorker {
        std::unique_ptr<synch::thread_t> thread;
        bool joined = false;
    };
    struct SDirectoryFrame;
    enum class queue_result_t { queued, full, stopped };

    int64_t Now() const;
    util::CFileMaskSet PrepareMasks(const std::string& text, const IDirectoryEnumSource& root) const;
    // False, with nothing started, once the enumeration has finished.
    bool StartWorker(uint32_t number);
    void WorkerThread(uint32_t number);
    void LeaveWorker(uint32_t number);
    void WorkerLoop();
    bool TakeWorkItem(SWorkItem& item);
    void EndWorkItem();
    // Queues the item; when the queue is full or the work stopped, leaves it to the caller.
    queue_result_t TryQueue(SWorkItem& item);
    void Visit(const SWorkItem& item);
    void OpenFrame(std::deque<SDirectoryFrame>& stack, const SWorkItem& item);
    // Adds the entry to the filters that accept it; true when one did.
    bool CountEntry(const std::string& directoryPath, const util::CFileInfo& entry,
                    std::vector<SAsyncSizeResult>& local, std::string& pathBuffer) const;
    void AddToResults(const std::vector<SAsyncSizeResult>& local);
    void FinishLocked();

    const uint32_t m_batchSize = 100000;
    const SAsyncSizeSeams m_seams;
    bool m_depthFirstLogged = false;
    float m_inactivityTimeout = 300.0f;  // seconds
    mutable synch::stack_mutex_t m_mutex{"async size processor"};
    std::condition_variable_any m_workCondition;
    std::condition_variable_any m_finishedCondition;
    std::condition_variable_any m_workerEndedCondition;  // a worker left; the destructor waits for none
    int64_t m_lastAccess = 0;                            // Now() of the construction or the last GetResults
    bool m_finished = false;
    uint32_t m_activeWorkers = 0;  // workers busy with a directory
    uint32_t m_liveWorkers = 0;    // workers started and not yet ended
    std::string m_separator;
    std::vector<SFilter> m_filters;
    std::vector<SAsyncSizeResult> m_results;
    SAsyncSizeThreadBudget& m_budget;
    std::deque<SWorkItem> m_queue;
    std::list<SWorker> m_workers;
};

}  // namespace fslib
