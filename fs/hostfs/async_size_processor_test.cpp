/*
 * Drives CAsyncSizeProcessor from construction to destruction over trees in memory and on disk,
 * and compares its totals with worked sums, with find and stat, or with a Python walk that applies
 * the mask rules on its own. RunToEnd hands results back only once the processor is gone, so a
 * test can then read the thread budget and the recorded thread names without racing a worker.
 * Tests that look at a run halfway block a folder's listing on a gate (mutex, condition variable
 * and flag) and must open it before the processor is destroyed, because the destructor joins the
 * blocked worker.
 */
#include "fs/hostfs/async_size_processor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/exc/internal_error.h"
#include "fs/hostfs/local_directory_source.h"
#include "fs/hostfs/testing/memory_source.h"
#include "logging/log_capture.h"
#include "tests/support/failure_lines.h"
#include "tests/support/python_oracle.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "threads/synch/thread_scope_hook.h"

namespace fslib {
namespace {

using testing::CMemorySource;
using testing::SMemoryNode;
using testing::SMemoryTreeLog;

// Bounds one GetResults call, not a whole test: the wait ends early when the enumeration finishes,
// and after a timeout the calling loops simply ask again.
constexpr uint32_t kLongWaitSeconds = 600;

// Cuts each match down to the part from the text onwards, so that whatever the log puts in front
// does not matter to exact comparisons. A line counts once even if it holds the text twice.
std::vector<std::string> LinesWith(const logging::log_capture_t& capture, const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& line : capture.GetLines())
        if (line.find(text) != std::string::npos) found.push_back(line.substr(line.find(text)));
    return found;
}

// One line "id|files|folders|bytes" per filter, in the order of the results, so a string
// comparison also checks the order and number of the filters.
std::string Describe(const std::vector<SAsyncSizeResult>& results) {
    std::string text;
    for (const SAsyncSizeResult& r : results)
        text += std::to_string(r.id) + "|" + std::to_string(r.files) + "|" + std::to_string(r.folders) + "|" +
                std::to_string(r.bytes) + "\n";
    return text;
}

// Runs one enumeration to its end and returns its results.
std::vector<SAsyncSizeResult> RunToEnd(SAsyncSizeThreadBudget& budget, directory_enum_source_ptr_t root,
                                       const std::vector<SAsyncSizeFilterInput>& filters,
                                       const SAsyncSizeSeams& seams = {}) {
    // The processor is local to this function, so its destructor has joined the workers before the
    // caller goes on. That is why callers may expect budget.running to be 0 right after the call.
    auto processor = boost::make_shared<CAsyncSizeProcessor>(budget, std::move(root), filters, seams);
    std::vector<SAsyncSizeResult> results;
    while (!processor->GetResults(results, kLongWaitSeconds)) {
    }
    return results;
}

// Nodes and log are shared, so a test can still read the log when the source and the processor are
// gone. The separator is read when Source() is called; a test that wants another one must set it
// before.
struct SMemoryTree {
    std::shared_ptr<SMemoryNode> root = std::make_shared<SMemoryNode>();
    std::shared_ptr<SMemoryTreeLog> log = std::make_shared<SMemoryTreeLog>();
    std::string separator = "/";

    SMemoryTree() { root->isDirectory = true; }
    // Each call gives a new source over the same nodes and the same log, so one tree can serve
    // several enumerations.
    directory_enum_source_ptr_t Source() const {
        return boost::make_shared<CMemorySource>(root, "/mem", separator, log);
    }
};

// A tree of `fanout` directories per level down to `depth`, each with two files: with fanout 3 and
// depth 3, 39 directories below the root and 80 files of 1 + 2 + ... bytes.
void Populate(SMemoryNode& node, int fanout, int depth, int64_t& nextSize) {
    // The counter runs through the whole tree by reference, so no two files have the same size and
    // a file missed or counted twice shows in the bytes. Started at 1, n files add up to n * (n +
    // 1) / 2: 80 files give 3240 bytes.
    node.AddFile("a.txt", nextSize++);
    node.AddFile("b.log", nextSize++);
    if (depth == 0) return;
    for (int i = 0; i < fanout; ++i)
        Populate(node.AddDirectory("d" + std::to_string(i)), fanout, depth - 1, nextSize);
}

// Records the names of the worker threads that run while installed.
class ThreadNameRecorder {
public:
    // The hook is a plain function without an object, so the names live in a static set that
    // outlasts each recorder. It is emptied before the hook is installed; two recorders at the
    // same time would share the set and the hook.
    ThreadNameRecorder() {
        Names().clear();
        synch::SetThreadScopeOpener(&Open);
    }
    ~ThreadNameRecorder() { synch::SetThreadScopeOpener(nullptr); }
    std::set<std::string> Get() const {
        const std::lock_guard<std::mutex> lock(Mutex());
        return Names();
    }

private:
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::set<std::string>& Names() {
        static std::set<std::string> names;
        return names;
    }
    // Runs on the threads being started, hence the lock around the shared set. rfind from position
    // 0 can match only at the start, which makes it a prefix test.
    static std::shared_ptr<void> Open(const std::string& role, uint64_t) {
        const std::lock_guard<std::mutex> lock(Mutex());
        // Other layers may start threads of their own meanwhile (the log's writer).
        if (role.rfind("Async size calculation thread", 0) == 0) Names().insert(role);
        // An empty pointer: the recorder has nothing to keep for the life of the thread.
        return {};
    }
};

TEST(AsyncSizeThreadBudget, SettingAndCounting) {
    // The cases sit on both sides of the limits 1 and 128. The warned flag is needed because a
    // configured 4 and the fallback 4 end in the same maxThreads and differ only in the log.
    struct setting_case_t {
        uint32_t configured;
        uint32_t expected;
        bool warned;
    };
    for (const setting_case_t& c : std::vector<setting_case_t>{{0, 4, true},
                                                               {1, 1, false},
                                                               {4, 4, false},
                                                               {128, 128, false},
                                                               {129, 4, true},
                                                               {4294967295u, 4, true}}) {
        SCOPED_TRACE(c.configured);
        logging::log_capture_t capture;
        SAsyncSizeThreadBudget budget;
        // A leftover count, to show that ReadSettings sets running back to 0 for accepted and
        // rejected values alike.
        budget.running = 7;
        CAsyncSizeProcessor::ReadSettings(budget, c.configured);
        EXPECT_EQ(budget.maxThreads, c.expected);
        EXPECT_EQ(budget.running.load(), 0u);
        const std::vector<std::string> expected =
            c.warned ? std::vector<std::string>{"Invalid number of enumeration threads (" +
                                                std::to_string(c.configured) + ") specified. Using defaults."}
                     : std::vector<std::string>{};
        EXPECT_EQ(LinesWith(capture, "Invalid number"), expected);
    }

    SAsyncSizeThreadBudget budget;
    budget.maxThreads = 2;
    EXPECT_EQ(budget.TryAcquire(), 1u);
    EXPECT_EQ(budget.TryAcquire(), 2u);
    EXPECT_EQ(budget.TryAcquire(), 0u);
    EXPECT_EQ(budget.running.load(), 2u);
    EXPECT_EQ(budget.Acquire(), 3u);  // the first worker of an enumeration comes whatever the limit
    budget.Release();
    budget.Release();
    // The count went 3, 2, 1 with the two releases, so there is room for one more under the limit
    // of 2, and the number 2 is handed out again.
    EXPECT_EQ(budget.TryAcquire(), 2u);
}

// Every directory below the root waits until `limit` threads are listing at once (or, with a
// limit of 1, goes straight on): the enumeration can only finish when that many workers ran.
TEST(AsyncSizeProcessor, WorkersStayWithinTheBudget) {
    for (const uint32_t limit : {1u, 4u}) {
        SCOPED_TRACE(limit);
        SMemoryTree tree;
        auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
        // Counts arrivals and is not lowered again: once it has reached the limit, the remaining
        // folders pass without waiting.
        auto inside = std::make_shared<int>(0);
        for (int i = 0; i < 12; ++i) {
            SMemoryNode& dir = tree.root->AddDirectory("d" + std::to_string(i));
            dir.AddFile("f", 10);
            // The hook holds the gate and the counter by value as shared pointers, so they live as
            // long as the node that may call it.
            dir.onFetch = [gate, inside, limit] {
                std::unique_lock<std::mutex> lock(gate->first);
                // With a limit of 4 the first three threads sleep here and the fourth wakes them;
                // with fewer than four workers the listing would not go on. With a limit of 1 the
                // first arrival already meets the condition.
                if (++*inside >= static_cast<int>(limit)) gate->second.notify_all();
                gate->second.wait(lock, [&] { return *inside >= static_cast<int>(limit); });
            };
        }
        // Installed before the enumeration starts, because the first worker is started during
        // construction. A new recorder per limit keeps the names of the run with 4 threads apart
        // from those of the run with 1.
        ThreadNameRecorder names;
        SAsyncSizeThreadBudget budget;
        CAsyncSizeProcessor::ReadSettings(budget, limit);
        const std::vector<SAsyncSizeResult> results = RunToEnd(budget, tree.Source(), {{5, "", ""}});
        EXPECT_EQ(Describe(results), "5|12|12|120\n");
        // Equality checks both sides: the allowed workers really listed at the same time, and no
        // more than those.
        EXPECT_EQ(tree.log->mostFetching.load(), static_cast<int>(limit));
        std::set<std::string> expected;
        for (uint32_t n = 1; n <= limit; ++n)
            expected.insert("Async size calculation thread #" + std::to_string(n));
        EXPECT_EQ(names.Get(), expected);
        EXPECT_EQ(budget.running.load(), 0u);
    }
}

// A tree on disk with nested folders, names with blanks, letter cases and sizes that differ.
std::string MakeTree(const testsupport::TempDir& dir) {
    const std::string root = dir / "tree root";
    // File n gets n * 37 % 1500 bytes: the first is empty, number 40 has 1480 bytes and number 41
    // wraps to 17. The 340 files of the tree all differ in size, since 37 and 1500 share no factor
    // and the numbers stay below 1500.
    int64_t size = 0;
    // A std::function rather than auto, because the lambda calls itself through this name.
    std::function<void(const std::string&, int)> fill = [&](const std::string& path, int depth) {
        std::filesystem::create_directories(path);
        for (const char* name : {"a.txt", "b c.log", "Notes.TXT", "docs.txt"})
            dir.WriteFile(std::filesystem::relative(path + "/" + name, dir.Path()).string(),
                          std::string(static_cast<size_t>(size++ * 37 % 1500), 'x'));
        if (depth == 0) return;
        for (const char* name : {"dir 0", "Dir 1", "docs", "skip"})
            fill(path + "/" + name, depth - 1);
    };
    // Four subfolders per level over three levels make 4 + 16 + 64 = 84 folders; with the root, 85
    // folders hold four files each. The empty folder made next brings the folders below the root
    // to 85 as well.
    fill(root, 3);
    std::filesystem::create_directories(root + "/empty dir");
    return root;
}

// The filter rules over a walk of the tree: mask lists parsed as the mask set does, a bare name
// made to match at any depth, directory masks from the masks' directory parts, and a folder that
// every filter rejects neither counted nor entered.
const char* const kWalkOracle = R"PY(
import os, re, sys
root = sys.argv[1]
filters = [line.rstrip('\n').split('|') for line in sys.stdin]

def parse(text):
    text = text.lower().strip(' ')
    if text in ('', '*', '*.*'):
        return []
    joined, after = '', False
    for c in text:
        if c == ' ' and after:
            continue
        after = c == ';'
        joined += c
    masks = [m for m in joined.split(';') if m]
    return ['*/' + m if m and '/' not in m and '\\' not in m and not m.startswith('*') else m for m in masks]

def regex(mask):
    return re.compile(''.join('.*' if c == '*' else '.' if c == '?' else re.escape(c) for c in mask), re.S | re.I)

def directory_masks(masks):
    found = []
    for m in masks:
        for i, c in enumerate(m):
            if c in '/\\' and m[:i + 1] not in found:
                found.append(m[:i + 1])
        if len(found) >= 2 and found[-1] + '*' not in found:
            found.append(found[-1] + '*')
    return found

def any_match(regexes, path):
    return any(r.fullmatch(path) for r in regexes)

compiled = []
for _, include, exclude in filters:
    inc = parse(include)
    compiled.append(([regex(m) for m in inc], [regex(m) for m in directory_masks(inc)],
                     [regex(m) for m in parse(exclude)]))
counts = [[0, 0, 0] for _ in filters]

def visit(path):
    for entry in os.scandir(path):
        full = path + '/' + entry.name
        is_dir = entry.is_dir(follow_symlinks=False)
        if is_dir:
            full += '/'
        accepted = False
        for (files, dirs, excl), count in zip(compiled, counts):
            if any_match(excl, full):
                continue
            if is_dir and (not dirs or any_match(dirs, full)):
                count[1] += 1
                accepted = True
            elif not is_dir and (not files or any_match(files, full)):
                count[0] += 1
                count[2] += entry.stat(follow_symlinks=False).st_size
                accepted = True
        if is_dir and accepted:
            visit(path + '/' + entry.name)

visit(root)
for (fid, _, _), (files, folders, size) in zip(filters, counts):
    print('%s|%d|%d|%d' % (fid, files, folders, size))
)PY";

// Each row is id, include masks, exclude masks; the id must be a number, or stoi throws.
std::vector<SAsyncSizeFilterInput> FiltersFrom(const std::vector<std::vector<std::string>>& rows) {
    std::vector<SAsyncSizeFilterInput> filters;
    for (const auto& row : rows)
        filters.push_back(SAsyncSizeFilterInput{std::stoi(row[0]), row[1], row[2]});
    return filters;
}

// Sends one line "id|include|exclude" per filter to the script, which splits at "|", so masks with
// that character cannot be used here. The answer is put into the form of Describe, so the two
// strings compare directly.
std::string OracleCounts(const std::string& root, const std::vector<SAsyncSizeFilterInput>& filters) {
    std::string input;
    for (const SAsyncSizeFilterInput& f : filters)
        input += std::to_string(f.id) + "|" + f.include + "|" + f.exclude + "\n";
    std::string text;
    for (const std::string& line : testsupport::PythonOracle(kWalkOracle, input, filters.size(), {root}))
        text += line + "\n";
    return text;
}

TEST(AsyncSizeProcessor, LocalTreeAgreesWithFindAndStat) {
    testsupport::TempDir dir("asyncsize");
    const std::string root = MakeTree(dir);
    const testsupport::CommandResult files = testsupport::RunCommand({"find", root, "-type", "f"});
    // The root itself is left out by -mindepth 1, as the processor counts only what it finds below
    // the root.
    const testsupport::CommandResult folders =
        testsupport::RunCommand({"find", root, "-mindepth", "1", "-type", "d"});
    const testsupport::CommandResult sizes =
        testsupport::RunCommand({"find", root, "-type", "f", "-exec", "stat", "-c", "%s", "{}", "+"});
    ASSERT_EQ(files.exitCode, 0);
    uint64_t bytes = 0;
    for (const std::string& line : testsupport::SplitLines(sizes.out))
        bytes += std::stoull(line);
    const std::string expected = "0|" + std::to_string(testsupport::SplitLines(files.out).size()) + "|" +
                                 std::to_string(testsupport::SplitLines(folders.out).size()) + "|" +
                                 std::to_string(bytes) + "\n";
    // One worker and four must give the same totals; the order in which folders are visited must
    // not show in the result.
    for (const uint32_t threads : {1u, 4u}) {
        SAsyncSizeThreadBudget budget;
        CAsyncSizeProcessor::ReadSettings(budget, threads);
        EXPECT_EQ(Describe(RunToEnd(budget, boost::make_shared<CLocalDirectorySource>(root), {{0, "", ""}})),
                  expected);
    }
}

TEST(AsyncSizeProcessor, MasksAgreeWithTheWalkOracle) {
    testsupport::TempDir dir("asyncmask");
    const std::string root = MakeTree(dir);
    // Each run is one enumeration with all its filters; a folder is entered when any accepts it.
    const std::vector<std::vector<std::vector<std::string>>> runs = {
        {{"1", "", ""},
         {"2", "a.txt", ""},
         {"3", "*.txt", "*/skip/"},
         {"4", "*/docs/a.txt", ""},
         {"5", "docs/a.txt", ""},
         {"6", "", "*/skip/; *.log"},
         {"7", " *.LOG;  A.TXT ", "*/dir 0/*"},
         {"8", "*.*", "notes.txt"}},
        {{"1", "", "*/skip/"}},  // skip is neither counted nor entered
        {{"1", "*/dir 0/*", ""}, {"2", "", "*/docs/;*/skip/;*/dir 0/"}},  // every folder entered by one
        {{"1", "docs.txt", "*/DOCS/;*/skip/"}},
    };
    for (const auto& run : runs) {
        const std::vector<SAsyncSizeFilterInput> filters = FiltersFrom(run);
        // Names the run by the masks of its first filter.
        SCOPED_TRACE(run.front()[1] + " / " + run.front()[2]);
        SAsyncSizeThreadBudget budget;
        CAsyncSizeProcessor::ReadSettings(budget, 3);
        EXPECT_EQ(Describe(RunToEnd(budget, boost::make_shared<CLocalDirectorySource>(root), filters)),
                  OracleCounts(root, filters));
    }
}

TEST(AsyncSizeProcessor, BareNamesGetTheAnyDepthPrefixAndOthersStayAsWritten) {
    SMemoryTree tree;
    // Set before Source() is called. With a backslash as separator, "docs/a.txt" shows that a
    // slash also counts as a separator in a mask and keeps the prefix away.
    tree.separator = "\\";
    SAsyncSizeThreadBudget budget;
    // The tree is empty and the counts are ignored: the masks are prepared even if there is
    // nothing to match. The log then lists them filter by filter, include before exclude, and the
    // blank exclude list of the second filter adds none.
    RunToEnd(budget, tree.Source(), {{1, "a.txt;*.txt;docs/a.txt;docs\\b.txt", "*;skip"}, {2, "*.*", " "}});
    // "*" or "*.*" alone stands for everything and gives no mask; within a list "*" is a mask.
    EXPECT_THAT(tree.log->normalized, ::testing::ElementsAre(L"*\\a.txt", L"*.txt", L"docs/a.txt",
                                                             L"docs\\b.txt", L"*", L"*\\skip"));
}

TEST(AsyncSizeProcessor, EmptyRootFinishesWithZeros) {
    SMemoryTree tree;
    SAsyncSizeThreadBudget budget;
    auto processor = boost::make_shared<CAsyncSizeProcessor>(
        budget, tree.Source(), std::vector<SAsyncSizeFilterInput>{{3, "", ""}, {4, "x", ""}});
    std::vector<SAsyncSizeResult> results;
    while (!processor->GetResults(results, kLongWaitSeconds)) {
    }
    // The root is not counted as a folder, and a filter that accepted nothing still has its line.
    EXPECT_EQ(Describe(results), "3|0|0|0\n4|0|0|0\n");
    // Once finished, the answer comes at once, also without waiting.
    EXPECT_TRUE(processor->GetResults(results, 0));
}

// The clock seam is a plain function pointer and carries no state, so the time has to be global;
// it is atomic because the processor may be asked from any thread.
std::atomic<int64_t> g_now{0};
int64_t FakeNow() {
    return g_now.load();
}

TEST(AsyncSizeProcessor, ResultsWhileRunningAndTheInactivityClock) {
    SMemoryTree tree;
    tree.root->AddFile("one", 5);
    tree.root->AddFile("two", 6);
    auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto open = std::make_shared<bool>(false);
    auto reached = std::make_shared<bool>(false);
    SMemoryNode& blocked = tree.root->AddDirectory("blocked");
    blocked.AddFile("late", 100);
    // The flag stays set after the wake-up, so the test also gets on when the worker arrives here
    // before the test starts to wait.
    blocked.onFetch = [gate, open, reached] {
        std::unique_lock<std::mutex> lock(gate->first);
        *reached = true;
        gate->second.notify_all();
        gate->second.wait(lock, [&] { return *open; });
    };
    // Set before construction, because the inactivity clock starts then.
    g_now = 1000;
    SAsyncSizeSeams seams;
    seams.steadyNowNs = &FakeNow;
    // One worker: the root's batch is counted before the blocked folder is listed.
    SAsyncSizeThreadBudget budget;
    CAsyncSizeProcessor::ReadSettings(budget, 1);
    auto processor = boost::make_shared<CAsyncSizeProcessor>(
        budget, tree.Source(), std::vector<SAsyncSizeFilterInput>{{1, "", ""}}, seams);
    {
        // From here on the worker is inside the blocked folder's listing, so the partial counts
        // checked below cannot change until the gate opens.
        std::unique_lock<std::mutex> lock(gate->first);
        gate->second.wait(lock, [&] { return *reached; });
    }
    // The timeout is FileToTapeAsyncEnumerationTimeoutMin (5) minutes: 300 whole seconds are not
    // more, 301 are.
    g_now = 1000 + 300'999'999'999LL;
    // EXPECT rather than ASSERT while the gate is shut: leaving the test early would destroy the
    // processor, whose destructor would wait for a worker that nobody wakes.
    EXPECT_FALSE(processor->IsInactive());
    g_now = 1000 + 301'000'000'000LL;
    EXPECT_TRUE(processor->IsInactive());
    std::vector<SAsyncSizeResult> results;
    // A wait of 0 seconds returns at once with false and the counts so far; it also moves the last
    // access to 301 s after the start.
    EXPECT_FALSE(processor->GetResults(results, 0));
    EXPECT_EQ(Describe(results), "1|2|1|11\n");  // the root's batch is in, the blocked folder's not
    EXPECT_FALSE(processor->IsInactive());       // the request restarted the clock
    // Only 301 s after that request, although 602 s after construction, and again just over the
    // limit.
    g_now = 1000 + 602'000'000'000LL;
    EXPECT_TRUE(processor->IsInactive());
    {
        // The flag changes under the mutex, so the worker cannot check it and fall asleep between
        // the change and the notification.
        const std::lock_guard<std::mutex> lock(gate->first);
        *open = true;
    }
    gate->second.notify_all();
    while (!processor->GetResults(results, kLongWaitSeconds)) {
    }
    EXPECT_EQ(Describe(results), "1|3|1|111\n");
}

TEST(AsyncSizeProcessor, FullQueueTurnsDepthFirstWithTheSameTotals) {
    SMemoryTree tree;
    int64_t size = 1;
    // 3 + 9 + 27 + 81 = 120 folders and 2 * 121 = 242 files, whose sizes 1 to 242 add up to 29403.
    Populate(*tree.root, 3, 4, size);
    const std::vector<SAsyncSizeFilterInput> filters = {{1, "", ""}, {2, "*.txt", "*/d1/"}};
    SAsyncSizeThreadBudget budget;
    CAsyncSizeProcessor::ReadSettings(budget, 4);
    // The run with the normal queue length is the yardstick for both filters. The budget can be
    // used again for each run, as the count is back at 0 when RunToEnd returns.
    const std::string unlimited = Describe(RunToEnd(budget, tree.Source(), filters));
    EXPECT_EQ(unlimited.substr(0, unlimited.find('\n')), "1|242|120|29403");
    for (const uint64_t limit : {0u, 1u, 5u}) {
        SCOPED_TRACE(limit);
        logging::log_capture_t capture;
        SAsyncSizeSeams seams;
        seams.maxQueuedDirectories = limit;
        EXPECT_EQ(Describe(RunToEnd(budget, tree.Source(), filters, seams)), unlimited);
        // Exactly one line per processor, however many folders and workers meet the full queue.
        EXPECT_EQ(LinesWith(capture, "CAsyncSizeProcessor: directory queue"),
                  std::vector<std::string>{"CAsyncSizeProcessor: directory queue size reached (" +
                                           std::to_string(limit) +
                                           " items), switching to depth-first enumeration"});
    }
}

// A chain of folders far deeper than a thread's stack could follow by recursion with a batch per
// level, visited depth first because nothing may wait in the queue.
TEST(AsyncSizeProcessor, DeepChainDepthFirstWithoutRecursion) {
    SMemoryTree tree;
    SMemoryNode* node = tree.root.get();
    constexpr int kDepth = 4000;
    // Each round puts a one-byte file into the current folder and then goes one level down, so the
    // root and the first 3999 folders hold a file and the deepest is empty: 4000 files, 4000
    // folders, 4000 bytes.
    for (int i = 0; i < kDepth; ++i) {
        node->AddFile("f", 1);
        node = &node->AddDirectory("d");
    }
    SAsyncSizeSeams seams;
    seams.maxQueuedDirectories = 0;
    SAsyncSizeThreadBudget budget;
    logging::log_capture_t capture;
    EXPECT_EQ(Describe(RunToEnd(budget, tree.Source(), {{1, "", ""}}, seams)), "1|4000|4000|4000\n");
}

TEST(AsyncSizeProcessor, FailingDirectoriesAreLoggedAndTheRestIsCounted) {
    SMemoryTree tree;
    tree.root->AddFile("top", 1);
    SMemoryNode& unreadable = tree.root->AddDirectory("unreadable");
    unreadable.failure = SMemoryNode::failure_t::fetch;
    unreadable.AddFile("hidden", 1000);
    SMemoryNode& unopenable = tree.root->AddDirectory("unopenable");
    unopenable.failure = SMemoryNode::failure_t::open;
    unopenable.AddFile("hidden", 1000);
    SMemoryNode& fine = tree.root->AddDirectory("fine");
    fine.AddFile("x", 10);
    fine.AddDirectory("inner").AddFile("y", 20);
    // The second limit leaves no room in the queue, so the same failures also occur during a
    // depth-first visit, where they must cost only the folder concerned and not those still open
    // above it.
    for (const uint64_t limit : {uint64_t{1000000}, uint64_t{0}}) {
        SCOPED_TRACE(limit);
        logging::log_capture_t capture;
        SAsyncSizeSeams seams;
        seams.maxQueuedDirectories = limit;
        SAsyncSizeThreadBudget budget;
        CAsyncSizeProcessor::ReadSettings(budget, 2);
        // The files are top, x and y with 1 + 10 + 20 bytes. All four folders count, the two
        // failing ones too, because a folder is counted when its parent's listing names it, before
        // it is opened itself.
        EXPECT_EQ(Describe(RunToEnd(budget, tree.Source(), {{1, "", ""}}, seams)), "1|3|4|31\n");
        std::vector<std::string> failures = LinesWith(capture, "CAsyncSizeProcessor: failed to perform");
        // Two workers may meet the failures in either order, so the lines are sorted before the
        // comparison.
        std::sort(failures.begin(), failures.end());
        EXPECT_EQ(failures, (std::vector<std::string>{
                                "CAsyncSizeProcessor: failed to perform enumeration for /mem/unopenable",
                                "CAsyncSizeProcessor: failed to perform enumeration for /mem/unreadable"}));
        EXPECT_EQ(LinesWith(capture, "listing refused").size(), 1u);
        EXPECT_EQ(LinesWith(capture, "opening refused").size(), 1u);
        EXPECT_EQ(budget.running.load(), 0u);
    }
}

// Number 1 is the worker started by the constructor; letting it through leaves an enumeration that
// has to manage alone.
void RefuseFurtherWorkers(uint32_t number) {
    if (number > 1) throw exc::runtime_exc_t("no thread for you");
}

TEST(AsyncSizeProcessor, WorkersThatCannotStartGiveTheirNumbersBack) {
    SMemoryTree tree;
    int64_t size = 1;
    Populate(*tree.root, 3, 3, size);
    logging::log_capture_t capture;
    SAsyncSizeSeams seams;
    seams.beforeWorkerStart = &RefuseFurtherWorkers;
    SAsyncSizeThreadBudget budget;
    CAsyncSizeProcessor::ReadSettings(budget, 4);
    ThreadNameRecorder names;
    // The one worker still covers the whole tree: 3 + 9 + 27 = 39 folders and 2 * 40 = 80 files.
    EXPECT_EQ(Describe(RunToEnd(budget, tree.Source(), {{1, "", ""}}, seams)), "1|80|39|3240\n");
    EXPECT_EQ(budget.running.load(), 0u);
    EXPECT_EQ(names.Get(), std::set<std::string>{"Async size calculation thread #1"});
    // Asks for at least one line, not for a number of them, since a worker tries for a helper
    // before each directory.
    EXPECT_FALSE(LinesWith(capture, "CAsyncSizeProcessor: failed to start another worker thread").empty());
    EXPECT_NE(capture.GetText().find("no thread for you"), std::string::npos);
}

void RefuseEveryWorker(uint32_t) {
    throw exc::runtime_exc_t("no thread at all");
}

TEST(AsyncSizeProcessor, ConstructionFailures) {
    SAsyncSizeThreadBudget budget;
    SMemoryTree noSeparator;
    noSeparator.separator = "";
    EXPECT_EQ(testsupport::FailureLines([&] { CAsyncSizeProcessor(budget, noSeparator.Source(), {}); }, "-"),
              "Empty path separator");
    // Constructed a second time to check the type of the exception; the check above sees only its
    // text.
    EXPECT_THROW(CAsyncSizeProcessor(budget, noSeparator.Source(), {}), exc::COrselInternalError);

    SMemoryTree tree;
    SAsyncSizeSeams seams;
    seams.beforeWorkerStart = &RefuseEveryWorker;
    EXPECT_EQ(testsupport::FailureLines([&] { CAsyncSizeProcessor(budget, tree.Source(), {}, seams); }, "-"),
              "no thread at all");
    // No destructor runs for an object whose constructor throws, so the constructor itself has to
    // give back the number it took for the first worker.
    EXPECT_EQ(budget.running.load(), 0u);
}

// A worker whose loop fails (here: a failure that is not an exception of ours) gives its number
// back; as the only worker, it finishes the enumeration with what was counted.
TEST(AsyncSizeProcessor, TheLastFailingWorkerFinishesTheEnumeration) {
    SMemoryTree tree;
    tree.root->AddFile("counted", 7);
    tree.root->AddDirectory("waiting").AddFile("never counted", 1);
    // Newest first: the broken folder is taken while the other still waits in the queue.
    tree.root->AddDirectory("broken").failure = SMemoryNode::failure_t::foreign;
    logging::log_capture_t capture;
    SAsyncSizeThreadBudget budget;
    // A second worker could take the waiting folder and count its file, so the expected totals
    // hold only with a limit of 1.
    CAsyncSizeProcessor::ReadSettings(budget, 1);
    // Both folders were counted with the root's listing, but only the file of 7 bytes was reached.
    // If the failing worker did not mark the enumeration as finished, RunToEnd would ask for ever.
    EXPECT_EQ(Describe(RunToEnd(budget, tree.Source(), {{1, "", ""}})), "1|1|2|7\n");
    EXPECT_EQ(budget.running.load(), 0u);
    EXPECT_EQ(LinesWith(capture, "Thread finished with errors").size(), 1u);
    EXPECT_EQ(LinesWith(capture, "CAsyncSizeProcessor: no worker thread is left").size(), 1u);
}

// Destroyed while workers list, start further workers and wait for work: every one is joined.
TEST(AsyncSizeProcessor, DestructionDuringTheWalkJoinsEveryWorker) {
    // Repeated because each round may catch the workers at a different point of the walk.
    for (int round = 0; round < 20; ++round) {
        SMemoryTree tree;
        int64_t size = 1;
        Populate(*tree.root, 4, 4, size);
        // Declared outside the inner block: the processor keeps a reference to the budget, and
        // workers give their numbers back until the destructor has joined them.
        SAsyncSizeThreadBudget budget;
        CAsyncSizeProcessor::ReadSettings(budget, 8);
        {
            auto processor = boost::make_shared<CAsyncSizeProcessor>(
                budget, tree.Source(), std::vector<SAsyncSizeFilterInput>{{1, "", ""}});
            std::vector<SAsyncSizeResult> results;
            // Returns without waiting, so the destructor at the end of the block normally meets a
            // tree of 340 folders that is still being walked.
            processor->GetResults(results, 0);
        }
        EXPECT_EQ(budget.running.load(), 0u);
    }
}

TEST(AsyncSizeProcessor, StopEndsTheWorkWithTheCountsSoFar) {
    SMemoryTree tree;
    tree.root->AddFile("first", 3);
    auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto reached = std::make_shared<bool>(false);
    auto open = std::make_shared<bool>(false);
    SMemoryNode& held = tree.root->AddDirectory("held");
    // Atomic because a worker would write it while the test thread reads it.
    auto entered = std::make_shared<std::atomic<bool>>(false);
    SMemoryNode& never = held.AddDirectory("never");
    never.AddFile("unseen", 50);
    never.onFetch = [entered] { *entered = true; };
    held.onFetch = [gate, reached, open] {
        std::unique_lock<std::mutex> lock(gate->first);
        *reached = true;
        gate->second.notify_all();
        gate->second.wait(lock, [&] { return *open; });
    };
    SAsyncSizeThreadBudget budget;
    auto processor = boost::make_shared<CAsyncSizeProcessor>(budget, tree.Source(),
                                                             std::vector<SAsyncSizeFilterInput>{{1, "", ""}});
    {
        std::unique_lock<std::mutex> lock(gate->first);
        gate->second.wait(lock, [&] { return *reached; });
    }
    processor->Stop();
    std::vector<SAsyncSizeResult> results;
    // Finished at once, although a worker is still inside the held listing: Stop does not wait for
    // visits in progress. The copy is taken before the gate opens, so it holds just the root's
    // file and folder.
    EXPECT_TRUE(processor->GetResults(results, 0));
    {
        const std::lock_guard<std::mutex> lock(gate->first);
        *open = true;
    }
    gate->second.notify_all();
    // The gate has to be open by now, as the destructor joins the worker that waited there. Only
    // after that join is it certain that the subfolder's hook will not run any more.
    processor.reset();
    // The held folder's listing ran to its end, but its subfolder was not entered after the stop.
    EXPECT_EQ(Describe(results), "1|1|1|3\n");
    EXPECT_FALSE(*entered);
    EXPECT_EQ(budget.running.load(), 0u);
}

}  // namespace
}  // namespace fslib
