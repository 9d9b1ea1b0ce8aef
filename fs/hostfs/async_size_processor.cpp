#include "fs/hostfs/async_size_processor.h"

#include <chrono>

#include "core/exc/internal_error.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/text/encoding.h"
#include "fs/log/fs_log_section.h"
#include "fs/options/fs_lib_options.h"
#include "logging/log_section.h"
#include "os/paths/path_text.h"
#include "threads/synch/held_locks.h"
#include "threads/synch/worker_thread.h"

namespace fslib {

namespace {

constexpr uint32_t kDefaultThreads = 4;
constexpr uint32_t kMostThreads = 128;

}  // namespace

// One directory being listed by a worker: its source, its path, the batch of entries in hand with
// the next one to count, and the counts of that batch, which reach the shared results when the
// batch is done.
struct CAsyncSizeProcessor::SDirectoryFrame {
    directory_enum_source_ptr_t source;
    std::string path;
    std::list<util::CFileInfo> batch;
    std::list<util::CFileInfo>::const_iterator next;
    std::vector<SAsyncSizeResult> local;
};

uint32_t SAsyncSizeThreadBudget::TryAcquire() {
    const uint32_t count = ++running;
    if (count <= maxThreads) return count;
    --running;
    return 0;
}

void CAsyncSizeProcessor::ReadSettings(SAsyncSizeThreadBudget& budget) {
    ReadSettings(budget, GetFsLibOptions().GetMaxFileToTapeAsyncEnumerationThreads());
}

void CAsyncSizeProcessor::ReadSettings(SAsyncSizeThreadBudget& budget, uint32_t configuredThreads) {
    budget.running = 0;
    budget.maxThreads = configuredThreads;
    if (configuredThreads < 1 || configuredThreads > kMostThreads) {
        fs_section.WarningFmt("Invalid number of enumeration threads (%1) specified. Using defaults.",
                              configuredThreads);
        budget.maxThreads = kDefaultThreads;
    }
}

CAsyncSizeProcessor::CAsyncSizeProcessor(SAsyncSizeThreadBudget& budget, directory_enum_source_ptr_t root,
                                         const std::vector<SAsyncSizeFilterInput>& filters,
                                         const SAsyncSizeSeams& seams)
    : m_seams(seams), m_budget(budget) {
    m_inactivityTimeout =
        static_cast<float>(GetFsLibOptions().GetFileToTapeAsyncEnumerationTimeoutMin()) * 60.0f;
    m_lastAccess = Now();
    m_separator = root->GetSeparator();
    if (m_separator.empty()) throw exc::COrselInternalError("Empty path separator");
    m_filters.reserve(filters.size());
    m_results.reserve(filters.size());
    for (const SAsyncSizeFilterInput& input : filters) {
        m_filters.push_back(SFilter{PrepareMasks(input.include, *root), PrepareMasks(input.exclude, *root)});
        m_results.push_back(SAsyncSizeResult{input.id, 0, 0, 0});
    }
    // Queued before the first worker exists, so that nothing can fail once a thread runs.
    m_queue.push_back(SWorkItem{std::move(root), std::string()});
    // Always one worker, even when other enumerations use up the budget.
    const uint32_t number = m_budget.Acquire();
    try {
        StartWorker(number);
    } catch (...) {
        m_budget.Release();
        throw;
    }
}

CAsyncSizeProcessor::~CAsyncSizeProcessor() {
    try {
        Stop();
    } catch (const std::exception& e) {
        fs_section.ErrorFmt("CAsyncSizeProcessor::~CAsyncSizeProcessor() failed: (%1)", e.what());
    }
    // Workers start further workers, also while this waits: once none is left running, none can be
    // added, and every thread in the list has ended its work or is about to.
    synch::CheckNoLockHeld("the end of an asynchronous size processor's workers");
    {
        std::unique_lock<synch::stack_mutex_t> lock(m_mutex);
        m_workerEndedCondition.wait(lock, [this] { return m_liveWorkers == 0; });
    }
    for (SWorker& worker : m_workers)
        worker.thread->Join();
    m_workers.clear();
}

int64_t CAsyncSizeProcessor::Now() const {
    if (m_seams.steadyNowNs) return m_seams.steadyNowNs();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

util::CFileMaskSet CAsyncSizeProcessor::PrepareMasks(const std::string& text,
                                                     const IDirectoryEnumSource& root) const {
    std::vector<std::wstring> masks = util::CFileMaskSet::ParseMaskText(Utf8ToWide(text));
    const std::wstring separator = Utf8ToWide(m_separator);
    for (std::wstring& mask : masks) {
        // A bare name is meant at any depth; masks that start with "*" or name a path already say
        // where they apply.
        if (!mask.empty() && mask.find_first_of(L"\\/") == std::wstring::npos && mask.front() != L'*')
            mask = L"*" + separator + mask;
        mask = root.NormalizeMask(mask);
    }
    return util::CFileMaskSet(masks);
}

bool CAsyncSizeProcessor::StartWorker(uint32_t number) {
    if (m_seams.beforeWorkerStart) m_seams.beforeWorkerStart(number);
    // Counted before the thread exists, so that the count cannot reach 0 while one is being added.
    // After a stop none is added: every new worker would start the next before it saw the stop,
    // and the destructor would wait for that chain without end.
    {
        const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
        if (m_finished) return false;
        ++m_liveWorkers;
    }
    std::list<SWorker> node(1);
    try {
        node.front().thread =
            std::make_unique<synch::thread_t>([this, number] { WorkerThread(number); },
                                              FormatMessage("Async size calculation thread #%1", number));
    } catch (...) {
        const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
        --m_liveWorkers;
        throw;
    }
    const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    m_workers.splice(m_workers.end(), node);
    return true;
}

void CAsyncSizeProcessor::WorkerThread(uint32_t number) {
    // Runs on every way out, a cancelled thread's unwinding included: the number goes back, so
    // that a failed worker does not shrink the budget, and the last worker to leave finishes.
    struct leave_guard_t {
        CAsyncSizeProcessor& processor;
        uint32_t number;
        ~leave_guard_t() { processor.LeaveWorker(number); }
    } leaveGuard{*this, number};
    try {
        WorkerLoop();
    } catch (const std::exception& e) {
        logging::default_section.Error("Thread finished with errors", e);
    } catch (...) {
        // A cancelled thread unwinds with a foreign exception that must go on to the thread's end.
        if (!std::current_exception()) throw;
        logging::default_section.Error(
            "Thread finished with errors",
            exc::runtime_exc_t("Unknown exception (not derived from std::exception)."));
    }
}

void CAsyncSizeProcessor::LeaveWorker(uint32_t number) {
    m_budget.Release();
    const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    if (--m_liveWorkers == 0 && !m_finished) {
        // Only failed workers end before the work is done; the last one must not leave the
        // enumeration running with nobody to finish it.
        fs_section.WarningFmt(
            "CAsyncSizeProcessor: no worker thread is left (the last was #%1); the "
            "enumeration finishes with the counts so far",
            number);
        FinishLocked();
    }
    // Under the mutex: once the destructor sees the count it may go on, and this thread touches
    // nothing of the processor after the unlock.
    m_workerEndedCondition.notify_all();
}

void CAsyncSizeProcessor::WorkerLoop() {
    for (;;) {
        const uint32_t number = m_budget.TryAcquire();
        if (number != 0) {
            try {
                if (!StartWorker(number)) m_budget.Release();
            } catch (const std::exception& e) {
                m_budget.Release();
                fs_section.Error("CAsyncSizeProcessor: failed to start another worker thread", e);
            }
        }
        SWorkItem item;
        if (!TakeWorkItem(item)) return;
        struct end_guard_t {
            CAsyncSizeProcessor& processor;
            ~end_guard_t() { processor.EndWorkItem(); }
        } endGuard{*this};
        Visit(item);
    }
}

bool CAsyncSizeProcessor::TakeWorkItem(SWorkItem& item) {
    std::unique_lock<synch::stack_mutex_t> lock(m_mutex);
    m_workCondition.wait(lock, [this] { return m_finished || !m_queue.empty(); });
    if (m_finished) return false;
    // Newest first: the walk stays near the directories it has just opened.
    item = std::move(m_queue.back());
    m_queue.pop_back();
    ++m_activeWorkers;
    if (!m_queue.empty()) m_workCondition.notify_one();
    return true;
}

void CAsyncSizeProcessor::EndWorkItem() {
    const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    if (--m_activeWorkers == 0 && m_queue.empty() && !m_finished) FinishLocked();
}

CAsyncSizeProcessor::queue_result_t CAsyncSizeProcessor::TryQueue(SWorkItem& item) {
    const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    if (m_finished) return queue_result_t::stopped;
    const size_t count = m_queue.size();
    if (count < m_seams.maxQueuedDirectories) {
        m_queue.push_back(std::move(item));
        m_workCondition.notify_one();
        return queue_result_t::queued;
    }
    if (!m_depthFirstLogged) {
        fs_section.WarningFmt(
            "CAsyncSizeProcessor: directory queue size reached (%1 items), switching to depth-first "
            "enumeration",
            count);
        m_depthFirstLogged = true;
    }
    return queue_result_t::full;
}

void CAsyncSizeProcessor::OpenFrame(std::deque<SDirectoryFrame>& stack, const SWorkItem& item) {
    const std::string messagePath = util::JoinPathParts(item.source->GetPath(), item.name, m_separator);
    try {
        directory_enum_source_ptr_t source =
            item.name.empty() ? item.source : item.source->OpenSubdirectory(item.name);
        SDirectoryFrame& frame = stack.emplace_back();
        frame.source = std::move(source);
        frame.path = frame.source->GetPath();
        frame.next = frame.batch.end();
    } catch (const std::exception& e) {
        fs_section.ErrorFmt("CAsyncSizeProcessor: failed to perform enumeration for %1", messagePath, e);
    }
}

// Depth first, the way a recursive visit would go, but on a stack of its own: a deep tree must not
// use up the thread's stack while every level keeps its batch.
void CAsyncSizeProcessor::Visit(const SWorkItem& item) {
    std::deque<SDirectoryFrame> stack;
    OpenFrame(stack, item);
    std::string pathBuffer;
    while (!stack.empty()) {
        SDirectoryFrame& frame = stack.back();
        try {
            if (frame.next == frame.batch.end()) {
                if (!frame.batch.empty()) AddToResults(frame.local);
                frame.batch = frame.source->Fetch(m_batchSize);
                if (frame.batch.empty()) {
                    stack.pop_back();
                    continue;
                }
                frame.next = frame.batch.begin();
                frame.local.assign(m_filters.size(), SAsyncSizeResult{});
                continue;
            }
            const util::CFileInfo& entry = *frame.next++;
            if (!CountEntry(frame.path, entry, frame.local, pathBuffer) || !entry.IsDirectory()) continue;
            SWorkItem child{frame.source, entry.Name.value};
            if (TryQueue(child) == queue_result_t::full) OpenFrame(stack, child);
        } catch (const std::exception& e) {
            fs_section.ErrorFmt("CAsyncSizeProcessor: failed to perform enumeration for %1",
                                stack.back().path, e);
            stack.pop_back();
        }
    }
}

bool CAsyncSizeProcessor::CountEntry(const std::string& directoryPath, const util::CFileInfo& entry,
                                     std::vector<SAsyncSizeResult>& local, std::string& pathBuffer) const {
    // UTF-8 paths: a name that is not valid UTF-8 is still matched and counted, not a failure of
    // the whole directory.
    pathBuffer.assign(directoryPath);
    if (!pathBuffer.empty() && !pathBuffer.ends_with(m_separator)) pathBuffer += m_separator;
    pathBuffer += entry.Name.value;
    const bool isDirectory = entry.IsDirectory();
    if (isDirectory && !pathBuffer.ends_with(m_separator)) pathBuffer += m_separator;
    const uint64_t size = entry.Size.value > 0 ? static_cast<uint64_t>(entry.Size.value) : 0;
    bool accepted = false;
    for (size_t i = 0; i < m_filters.size(); ++i) {
        const SFilter& filter = m_filters[i];
        if (isDirectory) {
            if (!filter.include.MatchDirectory(pathBuffer) || filter.exclude.MatchesAnyMask(pathBuffer))
                continue;
            ++local[i].folders;
        } else {
            if (!filter.include.MatchFile(pathBuffer) || filter.exclude.MatchesAnyMask(pathBuffer)) continue;
            ++local[i].files;
            local[i].bytes += size;
        }
        accepted = true;
    }
    return accepted;
}

void CAsyncSizeProcessor::AddToResults(const std::vector<SAsyncSizeResult>& local) {
    const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    for (size_t i = 0; i < m_results.size(); ++i) {
        m_results[i].files += local[i].files;
        m_results[i].folders += local[i].folders;
        m_results[i].bytes += local[i].bytes;
    }
}

bool CAsyncSizeProcessor::GetResults(std::vector<SAsyncSizeResult>& out, uint32_t waitSeconds) {
    synch::CheckNoLockHeld("the workers of an asynchronous size processor, for its results");
    std::unique_lock<synch::stack_mutex_t> lock(m_mutex);
    m_lastAccess = Now();
    if (!m_finished)
        m_finishedCondition.wait_for(lock, std::chrono::seconds(waitSeconds), [this] { return m_finished; });
    out = m_results;
    return m_finished;
}

void CAsyncSizeProcessor::Stop() {
    const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    if (!m_finished) FinishLocked();
}

bool CAsyncSizeProcessor::IsInactive() const {
    const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    const int64_t elapsedSeconds = (Now() - m_lastAccess) / 1000000000;
    return static_cast<float>(elapsedSeconds) > m_inactivityTimeout;
}

void CAsyncSizeProcessor::FinishLocked() {
    m_finished = true;
    m_workCondition.notify_all();
    m_finishedCondition.notify_all();
}

}  // namespace fslib
