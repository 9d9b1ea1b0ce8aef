#include "fs/filesys/host_file_with_reopen.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "fs/filesys/testing/fake_browser.h"
#include "fs/filesys/testing/held_reopen_reads.h"
#include "logging/log_capture.h"
#include "posix/async/testing/aio_support.h"
#include "posix/files/sys_calls.h"
#include "posix/files/testing/file_test_support.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"
#include "threads/events/manual_reset_event.h"
#include "threads/synch/held_locks.h"
#include "threads/synch/thread_context.h"
#include "threads/testing/await.h"
#include "threads/testing/manual_tick_clock.h"

namespace host_file_with_reopen_test {

using filesys::host_file_browser_with_reopen_t;
using filesys::host_file_object_with_reopen_t;
using filesystest::Count;
using filesystest::held_reads_t;
using filesystest::recording_task_t;
using filesystest::Wide;
using testsupport::FailureOf;

// The two options for one scope.
class scoped_reopen_options_t {
public:
    explicit scoped_reopen_options_t(filesys::SReopenOptions options) {
        s_options = options;
        m_previous = filesys::SetReopenOptionsSource([] { return s_options; });
    }
    ~scoped_reopen_options_t() { filesys::SetReopenOptionsSource(m_previous); }

private:
    static inline filesys::SReopenOptions s_options;
    filesys::reopen_options_source_t m_previous;
};

// Issues the read through the file's own reader and returns once the object's task has been told and
// has let the opening go: the reopen that follows holds the last reference to the old opening.
struct told_before_return_t : io::io_async_task_t {
    explicit told_before_return_t(boost::shared_ptr<io::io_async_task_t> inner) : inner(std::move(inner)) {}
    void Complete(uint64_t n) override {
        inner->Complete(n);
        inner.reset();
        told.Set();
    }
    void Failed(const std::exception& e) override {
        inner->Failed(e);
        inner.reset();
        told.Set();
    }
    boost::shared_ptr<io::io_async_task_t> inner;
    posix::posix_manual_reset_event_t told{false};
};

void ReadAndAwaitTheTelling(const posix::posix_file_ptr_t& file, void* buffer, size_t length, uint64_t offset,
                            const boost::shared_ptr<io::io_async_task_t>& task) {
    const auto forwarding = boost::make_shared<told_before_return_t>(task);
    file->ReadAsync(buffer, length, offset, forwarding);
    forwarding->told.Wait(-1);
}

std::vector<std::string> g_heldReports;

// The last reference to an opening ends its file's reader, which waits for the reader's thread (whose
// tasks may need the object): the reopen lets the old opening go without the object's lock.
TEST(HostFileWithReopen, TheOldOpeningGoesWithoutTheObjectsLock) {
    ZU_REQUIRE_AIO();
    if (!synch::kHeldLockChecks) GTEST_SKIP() << "this build has no lock checks";
    testsupport::TempDir dir("hfr");
    const std::string path = dir.WriteFile("a.bin", std::string(4096, 'r'));
    scoped_reopen_options_t options({0, 0});
    g_heldReports.clear();
    const synch::held_lock_violation_t previous =
        synch::SetHeldLockViolationHandler([](const char* wait, const std::string& held) {
            g_heldReports.push_back(std::string(wait) + ": " + held);
        });
    const filesys::reopen_async_read_t previousRead =
        filesys::SetReopenAsyncReadSeam(&ReadAndAwaitTheTelling);
    {
        host_file_object_with_reopen_t file(Wide(path), true, true);
        char buffer[512] = {};
        for (int i = 0; i < 3; ++i) {
            const auto task = boost::make_shared<recording_task_t>();
            file.ReadAsync(0, buffer, sizeof buffer, task);
            EXPECT_EQ(task->calls, 1);
            EXPECT_EQ(task->bytes, sizeof buffer);
        }
        EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 'r'));
    }
    filesys::SetReopenAsyncReadSeam(previousRead);
    synch::SetHeldLockViolationHandler(previous);
    EXPECT_EQ(g_heldReports, std::vector<std::string>());
}

// The caller's task of a read goes on the telling thread before the opening the read went to, also
// when its telling throws: when the opening's last reference goes elsewhere (under a disk's lock,
// whose reader end then waits for the reader's thread), no caller's task is left for that thread to
// drop, whose destructor might need the very lock.
TEST(HostFileWithReopen, ACallersTaskGoesBeforeTheOpeningOfItsRead) {
    scoped_reopen_options_t options({-1, 0});
    testsupport::TempDir dir("hfr");
    const std::string path = dir.WriteFile("a.bin", std::string(4096, 'r'));
    struct watched_task_t : io::io_async_task_t {
        watched_task_t(boost::weak_ptr<posix::posix_file_t>& file, bool throws,
                       std::vector<std::string>& seen)
            : file(file), throws(throws), seen(seen) {}
        ~watched_task_t() override {
            seen.push_back(file.expired() ? "dropped after the file" : "dropped first");
        }
        void Complete(uint64_t) override {
            seen.push_back("told");
            if (throws) throw exc::runtime_exc_t("the caller's task refused the bytes");
        }
        void Failed(const std::exception&) override { seen.push_back("failed"); }
        boost::weak_ptr<posix::posix_file_t>& file;
        bool throws;
        std::vector<std::string>& seen;
    };
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "a telling that throws" : "a telling");
        held_reads_t held;
        boost::weak_ptr<posix::posix_file_t> file;
        std::vector<std::string> seen;
        auto object = std::make_unique<host_file_object_with_reopen_t>(Wide(path), true, true);
        char buffer[512] = {};
        object->ReadAsync(0, buffer, sizeof buffer, boost::make_shared<watched_task_t>(file, throws, seen));
        ASSERT_EQ(held.Count(), 1u);
        file = held.At(0).file;
        // The read's wrapper holds the opening's last reference now.
        object.reset();
        ASSERT_FALSE(file.expired());
        EXPECT_EQ(FailureOf([&] { held.Complete(0); }),
                  throws ? "the caller's task refused the bytes" : testsupport::kNoFailure);
        EXPECT_EQ(seen, (std::vector<std::string>{"told", "dropped first"}));
        EXPECT_TRUE(file.expired());
    }
}

// A gibibyte of writes into /dev/null, which keeps none of it, from an untouched read-only mapping.
TEST(HostFileWithReopen, AStreamOfWritesReopensWhenThePeriodIsReached) {
    scoped_reopen_options_t options({1, 0});
    constexpr uint32_t kGiB = 1u << 30;
    void* zeros = ::mmap(nullptr, kGiB, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(zeros, MAP_FAILED);
    logging::log_capture_t capture;
    const std::string reopened = "File 'HostFileWithReopen{/dev/null}' was reopened";
    {
        host_file_object_with_reopen_t file(L"/dev/null", false, false);
        file.ngiWrite(zeros, kGiB - 1);
        EXPECT_EQ(Count(capture.GetText(), reopened), 0u);
        file.ngiWrite(zeros, 1);
        EXPECT_EQ(Count(capture.GetText(), reopened), 1u);
        EXPECT_EQ(file.GetPosition(), uint64_t{kGiB});
        // The count starts again after a reopen.
        file.ngiWrite(zeros, kGiB / 2);
        file.ngiWrite(zeros, kGiB / 2 - 1);
        EXPECT_EQ(Count(capture.GetText(), reopened), 1u);
        file.ngiWrite(zeros, 1);
        EXPECT_EQ(Count(capture.GetText(), reopened), 2u);
        EXPECT_EQ(file.GetPosition(), uint64_t{2} * kGiB);
    }
    ::munmap(zeros, kGiB);
}

// Notes at each pause between close and reopen whether the watched file was closed by then; a pause
// may be held until the test lets it go.
class closing_clock_t : public synch::ITickClock {
public:
    boost::weak_ptr<posix::posix_file_t> watched;
    std::vector<bool> closedAtPause;
    std::atomic<bool> holdPause{false};
    std::atomic<bool> inPause{false};
    uint32_t GetTickCountMs() override { return 0; }
    void Sleep(int32_t) override {
        closedAtPause.push_back(watched.expired());
        inPause = true;
        while (holdPause)
            std::this_thread::yield();
        inPause = false;
    }
};

// The reopen waits for no read in flight: the transfer that reaches the period returns while three
// reads of the old file are held, the transfers that come during its pause wait for the new file and
// go to it, and the old descriptor stays open exactly until its last read ends.
TEST(HostFileWithReopen, AReopenWaitsForNoReadInFlightAndNewTransfersGoToTheNewFile) {
    testsupport::TempDir dir("hfr");
    const std::string path = dir.WriteFile("a.bin", "0123456789");
    scoped_reopen_options_t options({1, 7});
    held_reads_t held;
    closing_clock_t clock;
    synch::CScopedTickClock installedClock(clock);
    logging::log_capture_t capture;
    {
        host_file_object_with_reopen_t file(Wide(path), true, true);
        char buffer[16];
        std::vector<boost::shared_ptr<recording_task_t>> tasks;
        // Nothing is written into the buffer by the held reads: their lengths only count.
        for (const uint32_t length : {1u << 29, 1u << 28, (1u << 28) - 1}) {
            tasks.push_back(boost::make_shared<recording_task_t>());
            file.ReadAsync(0, buffer, length, tasks.back());
        }
        ASSERT_EQ(held.Count(), 3u);
        const boost::weak_ptr<posix::posix_file_t> first = held.At(0).file;
        clock.watched = first;
        clock.holdPause = true;

        std::atomic<bool> reached{false};
        std::thread reaching([&] {
            char one = 0;
            file.ReadAt(0, &one, 1);
            reached = true;
        });
        ASSERT_TRUE(threads_testing::AwaitFlag(clock.inPause));
        // The old file was let go before the pause, and stays open for its reads.
        EXPECT_EQ(clock.closedAtPause, std::vector<bool>{false});
        const auto late = boost::make_shared<recording_task_t>();
        std::atomic<bool> issued{false};
        std::thread issuing([&] {
            file.ReadAsync(2, buffer + 8, 4, late);
            issued = true;
        });
        // The read that comes during the pause waits for the new file; the held reads are untouched.
        EXPECT_FALSE(issued);
        EXPECT_EQ(held.Count(), 3u);
        clock.holdPause = false;
        reaching.join();
        issuing.join();
        EXPECT_TRUE(reached);
        EXPECT_EQ(Count(capture.GetText(), "was reopened"), 1u);
        ASSERT_EQ(held.Count(), 4u);
        const boost::weak_ptr<posix::posix_file_t> second = held.At(3).file;
        EXPECT_FALSE(second.expired());
        EXPECT_FALSE(first.expired());
        EXPECT_NE(second.lock(), first.lock());

        held.Complete(0);
        held.Complete(1);
        EXPECT_FALSE(first.expired()) << "closed under a read in flight";
        held.Complete(2);
        EXPECT_TRUE(first.expired()) << "still open after its last read";
        for (const auto& task : tasks)
            EXPECT_EQ(task->calls, 1);
        EXPECT_EQ(late->calls, 0);
        held.Complete(3);
        EXPECT_EQ(late->calls, 1);
        EXPECT_EQ(late->bytes, 4u);
    }
}

// A caller's task that, when told, reads on through the object, as a reader that chains its reads
// does: the next read is told to a task of the same kind, depth times.
struct chaining_task_t : io::io_async_task_t {
    chaining_task_t(host_file_object_with_reopen_t& file, char* buffer, int depth)
        : file(file), buffer(buffer), depth(depth) {}
    void Complete(uint64_t) override {
        told = true;
        if (depth > 0) {
            next = boost::make_shared<chaining_task_t>(file, buffer, depth - 1);
            file.ReadAsync(0, buffer, 1, next);
        }
    }
    void Failed(const std::exception& e) override {
        failure = e.what();
        ++failures;
        told = true;
    }

    host_file_object_with_reopen_t& file;
    char* buffer;
    const int depth;
    std::atomic<bool> told{false};
    std::atomic<int> failures{0};
    std::string failure;
    boost::shared_ptr<chaining_task_t> next;
};

// The thread that tells a read (the POSIX reader's one thread per file) issues the next read from
// its task, and may reach the period there: the reopen comes at once, waits for nothing, and the next
// read goes to the reopened file; the reads still in flight end on the old one. A reopen whose open
// fails leaves the object closed for the reads after it.
TEST(HostFileWithReopen, ATaskThatReadsOnReopensWithoutWaiting) {
    enum class shape_t {
        // The read the task issues reaches the period while another read is in flight.
        reachesThePeriodBesideAnother,
        // One read in flight at a time: the read the task issues reaches the period, the next one of
        // the chain goes to the reopened file.
        aChainOneAtATime,
        // As reachesThePeriodBesideAnother, but the file is gone by the time of the reopen.
        aFailingReopen,
    };
    struct case_t {
        const char* name;
        shape_t shape;
    };
    const case_t cases[] = {
        {"the read a task issues reaches the period beside another", shape_t::reachesThePeriodBesideAnother},
        {"a chain of reads one at a time", shape_t::aChainOneAtATime},
        // Last: the file goes away.
        {"the reopen a task's read brings on fails", shape_t::aFailingReopen},
    };
    testsupport::TempDir dir("hfr");
    const std::string path = dir.WriteFile("a.bin", "0123456789");
    threads_testing::CManualTickClock clock;
    synch::CScopedTickClock installedClock(clock);
    const auto run = [&path](const case_t& c) {
        scoped_reopen_options_t options({1, 0});
        held_reads_t held;
        logging::log_capture_t capture;
        host_file_object_with_reopen_t file(Wide(path), true, true);
        char buffer[16];
        const bool chained = c.shape == shape_t::aChainOneAtATime;
        const auto chain = boost::make_shared<chaining_task_t>(file, buffer, chained ? 2 : 1);
        // A gibibyte but one byte with the chain's next read (of one byte): it reaches the period.
        file.ReadAsync(0, buffer, chained ? (1u << 30) - 1 : 1u << 29, chain);
        const auto other = boost::make_shared<recording_task_t>();
        if (!chained) file.ReadAsync(0, buffer, (1u << 29) - 1, other);
        const boost::weak_ptr<posix::posix_file_t> first = held.At(0).file;
        if (c.shape == shape_t::aFailingReopen) std::filesystem::rename(path, path + ".gone");
        // Told on a thread of its own, as by the POSIX reader.
        const auto told = std::make_shared<std::atomic<bool>>(false);
        std::thread telling([&held, told] {
            held.Complete(0);
            *told = true;
        });
        const bool returned = threads_testing::AwaitFlag(*told);
        telling.join();
        ASSERT_TRUE(returned);
        if (c.shape == shape_t::aFailingReopen) {
            // The task's read went before the reopen failed: its task hears how it ends, and nothing
            // else (the failure is logged); the object is closed from then on, and the read still in
            // flight ends as it would have.
            ASSERT_EQ(held.Count(), 3u);
            EXPECT_EQ(chain->failures, 0);
            EXPECT_NE(capture.GetText().find("Failed to reopen file '" + file.ToString() +
                                             "' after an asynchronous read."),
                      std::string::npos)
                << capture.GetText();
            // The refusal names the failed reopen and its cause, which the caller never heard.
            const std::string refusal =
                FailureOf([&] { file.ReadAsync(0, buffer, 1, boost::make_shared<recording_task_t>()); });
            EXPECT_TRUE(refusal.starts_with("Failed to perform [read] operation on file '" + file.ToString() +
                                            "': File already closed, as its reopen failed: "))
                << refusal;
            EXPECT_NE(refusal.find("No such file or directory"), std::string::npos) << refusal;
            held.Complete(1);
            held.Complete(2);
            EXPECT_EQ(other->calls, 1);
            EXPECT_TRUE(chain->next->told);
            EXPECT_EQ(chain->next->failures, 0);
            EXPECT_TRUE(first.expired());
            std::filesystem::rename(path + ".gone", path);
            return;
        }
        if (chained) {
            // The chain's second read went to the old file and reached the period: the third one went
            // to the reopened file, and the old file closed with its last read.
            ASSERT_EQ(held.Count(), 2u);
            EXPECT_EQ(Count(capture.GetText(), "was reopened"), 1u);
            EXPECT_FALSE(first.expired());
            held.Complete(1);
            EXPECT_TRUE(first.expired());
            ASSERT_EQ(held.Count(), 3u);
            EXPECT_FALSE(held.At(2).file.expired());
            held.Complete(2);
            ASSERT_TRUE(chain->next && chain->next->next);
            EXPECT_TRUE(chain->next->next->told);
        } else {
            // The chain's read reached the period beside another read in flight: the reopen came at
            // once, and the old file stays open until the other read ends.
            ASSERT_EQ(held.Count(), 3u);
            EXPECT_EQ(held.At(2).length, 1u);
            EXPECT_EQ(Count(capture.GetText(), "was reopened"), 1u);
            EXPECT_FALSE(first.expired());
            held.Complete(1);
            EXPECT_EQ(other->calls, 1);
            held.Complete(2);
            EXPECT_TRUE(chain->next->told);
            EXPECT_TRUE(first.expired());
        }
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        run(c);
    }
}

// Tells the test when a transfer reaches the period of one gibibyte, right before its reopen.
std::promise<void>* g_reopenHoldsTheLock = nullptr;
filesys::SReopenOptions SignallingGibibyte() {
    if (g_reopenHoldsTheLock) std::exchange(g_reopenHoldsTheLock, nullptr)->set_value();
    return {1, 0};
}

// With the POSIX layer's own reader: a reopen lets go of the old file while its dispatching thread
// tells the file's last read to a task that reads on through the object right then: the task's read
// waits for the reopen, which waits for nothing (the read being told holds the old file), and goes
// to the reopened file.
TEST(HostFileWithReopen, AReopenLetsTheOldFileGoWhileItsTellingReadsOn) {
    testsupport::TempDir dir("hfr");
    const std::string path = dir.WriteFile("a.bin", "0123456789");
    const auto previous = filesys::SetReopenOptionsSource(&SignallingGibibyte);
    logging::log_capture_t capture;
    constexpr size_t kFirst = (size_t{1} << 30) - 1;
    void* big =
        ::mmap(nullptr, kFirst, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(big, MAP_FAILED);
    {
        host_file_object_with_reopen_t file(Wide(path), true, true);
        std::promise<void> firstTold;
        std::promise<void> reopenHoldsTheLock;
        char next[4] = {};
        struct told_task_t : io::io_async_task_t {
            std::atomic<bool> told{false};
            uint64_t bytes = 0;
            void Complete(uint64_t n) override {
                bytes = n;
                told = true;
            }
            void Failed(const std::exception&) override { told = true; }
        };
        const auto second = boost::make_shared<told_task_t>();
        struct reading_on_t : io::io_async_task_t {
            std::function<void()> then;
            void Complete(uint64_t) override { then(); }
            void Failed(const std::exception&) override { then(); }
        };
        const auto first = boost::make_shared<reading_on_t>();
        // The telling thread is done with the object once the read it issues has returned.
        std::atomic<bool> issued{false};
        first->then = [&] {
            firstTold.set_value();
            reopenHoldsTheLock.get_future().wait();
            file.ReadAsync(0, next, sizeof(next), second);
            issued = true;
        };
        // A gibibyte but one byte, of which the file holds ten: the next byte reaches the period.
        file.ReadAsync(0, big, static_cast<uint32_t>(kFirst), first);
        firstTold.get_future().wait();
        g_reopenHoldsTheLock = &reopenHoldsTheLock;
        char one = 0;
        file.ReadAt(0, &one, 1);
        EXPECT_EQ(one, '0');
        // The read that the task issued during the reopen went to the reopened file.
        ASSERT_TRUE(threads_testing::AwaitFlag(second->told));
        ASSERT_TRUE(threads_testing::AwaitFlag(issued));
        EXPECT_EQ(second->bytes, 4u);
        EXPECT_EQ(std::string(next, 4), "0123");
        EXPECT_EQ(Count(capture.GetText(), "was reopened"), 1u);
    }
    ::munmap(big, kFirst);
    filesys::SetReopenOptionsSource(previous);
}

// A chain of asynchronous reads, each issued by the task of the one before, over a file reopened
// after every transfer: each link's read goes to a new opening, whose reader's thread starts on the
// thread that tells the link before. That thread's context must not become the new one's parent for
// good: with a parent per reopen the contexts of every ended telling thread stay alive, and the
// workload lookups of each new thread walk them all (one lock each), with no bound over a backup.
TEST(HostFileWithReopen, ReadsIssuedByToldTasksAcrossReopensDoNotChainThreadContexts) {
    scoped_reopen_options_t options({0, 0});
    testsupport::TempDir dir("hfr");
    const std::string path = dir.WriteFile("a.bin", "0123456789");
    host_file_object_with_reopen_t file(Wide(path), true, true);
    constexpr int kLinks = 40;
    struct link_t : io::io_async_task_t {
        std::function<void()> then;
        void Complete(uint64_t) override { then(); }
        void Failed(const std::exception&) override { then(); }
    };
    std::vector<int> depths;
    std::atomic<bool> done{false};
    // The links that issued the next read and returned from the issue: the object outlives them.
    std::atomic<int> returned{0};
    char buffer[4] = {};
    std::function<void()> next = [&] {
        int depth = 0;
        for (auto context = synch::CThreadContext::GetCurrent(); context; context = context->GetParent())
            ++depth;
        depths.push_back(depth);
        if (static_cast<int>(depths.size()) == kLinks) {
            done = true;
            return;
        }
        const auto link = boost::make_shared<link_t>();
        link->then = next;
        file.ReadAsync(0, buffer, sizeof(buffer), link);
        ++returned;
    };
    const auto first = boost::make_shared<link_t>();
    first->then = next;
    file.ReadAsync(0, buffer, sizeof(buffer), first);
    ASSERT_TRUE(threads_testing::AwaitFlag(done));
    ASSERT_TRUE(threads_testing::Await([&] { return returned == kLinks - 1; }));
    ASSERT_EQ(depths.size(), static_cast<size_t>(kLinks));
    EXPECT_EQ(depths.back(), depths[1]) << "each reopen added a thread context to the chain";
}

// Positioned reads from two threads at once (a disk's readers, the tasks of its reads) each get
// the bytes at their own offsets.
TEST(HostFileWithReopen, PositionedReadsOfTwoThreadsEachGetTheirOwnBytes) {
    scoped_reopen_options_t options({-1, 0});
    testsupport::TempDir dir("hfr");
    constexpr uint32_t kHalf = 1u << 20;
    const std::string path = dir.WriteFile("two.bin", std::string(kHalf, 'a') + std::string(kHalf, 'b'));
    host_file_object_with_reopen_t file(Wide(path), true, false);
    const auto readHalf = [&](uint64_t start, char pattern, int& wrong) {
        std::string piece(512, '\0');
        for (uint64_t at = start; at < start + kHalf; at += piece.size())
            if (file.DoRead(at, piece.data(), 512) != 512 || piece != std::string(512, pattern)) ++wrong;
    };
    int wrongA = 0, wrongB = 0;
    std::thread other([&] { readHalf(kHalf, 'b', wrongB); });
    readHalf(0, 'a', wrongA);
    other.join();
    EXPECT_EQ(0, wrongA);
    EXPECT_EQ(0, wrongB);
}

TEST(HostFileWithReopen, PeriodZeroReopensOnEveryTransferNegativeNever) {
    threads_testing::CManualTickClock clock;
    synch::CScopedTickClock installedClock(clock);
    testsupport::TempDir dir("hfr");
    const std::string path = dir.WriteFile("a.bin", "");
    for (const int32_t period : {0, -1}) {
        SCOPED_TRACE(period);
        scoped_reopen_options_t options({period, 25});
        logging::log_capture_t capture;
        {
            host_file_object_with_reopen_t file(Wide(path), false, false);
            for (int i = 0; i < 3; ++i)
                file.ngiWrite("abcd", 4);
            EXPECT_EQ(file.GetPosition(), 12u);
            char buffer[4];
            file.ReadAt(4, buffer, 4);
            EXPECT_EQ(std::string(buffer, 4), "abcd");
            EXPECT_EQ(file.GetPosition(), 8u);
        }
        const std::string name = "HostFileWithReopen{" + path + "}";
        EXPECT_EQ(Count(capture.GetText(), "File '" + name + "' was reopened"), period == 0 ? 4u : 0u);
        EXPECT_EQ(Count(capture.GetText(), "File '" + name + "' is closed."), 1u);
    }
    // Each reopen paused for the delay.
    EXPECT_EQ(clock.Sleeps(), (std::vector<int32_t>{25, 25, 25, 25}));
    EXPECT_EQ(testsupport::ReadFile(path), "abcdabcdabcd");
}

TEST(HostFileWithReopen, ShortReadsClosedStateAndAFailedReopen) {
    scoped_reopen_options_t options({-1, 0});
    testsupport::TempDir dir("hfr");
    const std::string path = dir.WriteFile("a.bin", "0123456789");
    host_file_object_with_reopen_t file(Wide(path), true, false);
    char buffer[100];
    EXPECT_EQ(file.DoRead(5, buffer, 100), 5u);
    EXPECT_EQ(file.GetPosition(), 105u);
    file.ngiSeek(0);
    EXPECT_EQ(FailureOf([&] { file.ngiRead(buffer, 100); }),
              "Failed to read data from file 'HostFileWithReopen{" + path + "}' (length: 100)");
    EXPECT_EQ(file.GetPosition(), 0u);
    EXPECT_TRUE(file.DoClose());
    const std::string name = file.ToString();
    for (const char* word : {"size", "position", "seek", "read"}) {
        const std::function<void()> call =
            std::string(word) == "size"       ? std::function<void()>([&] { file.GetSize(); })
            : std::string(word) == "position" ? std::function<void()>([&] { file.GetPosition(); })
            : std::string(word) == "seek"     ? std::function<void()>([&] { file.ngiSeek(1); })
                                          : std::function<void()>([&] { file.ReadAsync(0, buffer, 1, {}); });
        EXPECT_EQ(FailureOf(call), std::string("Failed to perform [") + word + "] operation on file '" +
                                       name + "': File already closed");
    }

    // The file is gone when the reopen comes: the failure reaches the transfer that triggered it, and
    // the object stays closed.
    scoped_reopen_options_t everyTime({0, 0});
    const std::string gone = dir.WriteFile("gone.bin", "xyz");
    host_file_object_with_reopen_t vanishing(Wide(gone), true, false);
    ASSERT_EQ(::unlink(gone.c_str()), 0);
    const std::string cause = FailureOf([&] { vanishing.ReadAt(0, buffer, 1); });
    EXPECT_NE(cause.find("gone.bin"), std::string::npos) << cause;
    // Every later transfer is refused with the failed reopen and its cause, not a bare "closed".
    const std::string vanished = vanishing.ToString();
    const std::pair<const char*, std::function<void()>> later[] = {
        {"read", [&] { vanishing.ReadAsync(0, buffer, 1, boost::make_shared<recording_task_t>()); }},
        {"read", [&] { vanishing.DoRead(0, buffer, 1); }},
        {"size", [&] { vanishing.GetSize(); }},
        {"flush", [&] { vanishing.Flush(); }},
        {"seek", [&] { vanishing.ngiSeek(0); }},
    };
    for (const auto& [word, call] : later)
        EXPECT_EQ(FailureOf(call), std::string("Failed to perform [") + word + "] operation on file '" +
                                       vanished + "': File already closed, as its reopen failed: " + cause);
    // Closed by its owner after that: the plain text again.
    EXPECT_TRUE(vanishing.DoClose());
    EXPECT_EQ(FailureOf([&] { vanishing.GetSize(); }),
              "Failed to perform [size] operation on file '" + vanished + "': File already closed");
}

TEST(HostFileWithReopen, AsyncReadsAndALostTask) {
    scoped_reopen_options_t options({-1, 0});
    testsupport::TempDir dir("hfr");
    const std::string path = dir.WriteFile("a.bin", "0123456789");
    host_file_object_with_reopen_t file(Wide(path), true, false);
    char buffer[4];
    const auto task = boost::make_shared<recording_task_t>();
    file.ReadAsync(2, buffer, 4, task);
    EXPECT_EQ(task->calls, 1);
    EXPECT_EQ(task->bytes, 4u);
    EXPECT_EQ(std::string(buffer, 4), "2345");

    struct failure_task_t : io::io_async_task_t {
        std::vector<std::string> failures;
        void Complete(uint64_t) override { failures.push_back("completed"); }
        void Failed(const std::exception& e) override { failures.push_back(e.what()); }
    };
    {
        // A read the file refuses is never issued: its caller hears of it from the throw alone.
        held_reads_t held;
        held.Refuse(true);
        const auto refused = boost::make_shared<failure_task_t>();
        EXPECT_EQ(FailureOf([&] { file.ReadAsync(2, buffer, 4, refused); }), "the reader has ended");
        EXPECT_TRUE(refused->failures.empty()) << refused->failures.front();
        scoped_reopen_options_t reopenNow({0, 0});
        EXPECT_NO_THROW(file.ReadAt(0, buffer, 1));
    }
    const auto inner = boost::make_shared<failure_task_t>();
    { filesys::host_file_object_with_reopen_task_t lost(inner, {}); }
    EXPECT_EQ(
        inner->failures,
        (std::vector<std::string>{"host_file_object_with_reopen_t: async task finalized unexpectedly"}));
}

// With no-cache the file takes only whole aligned units; requests of any offset, length and buffer
// address still read and write exactly their bytes, also across the reopen after every transfer.
TEST(HostFileWithReopen, NoCacheServesUnalignedTransfers) {
    scoped_reopen_options_t options({0, 0});
    testsupport::TempDir dir("hfr");
    std::string model(10000, '\0');
    for (size_t i = 0; i < model.size(); ++i)
        model[i] = static_cast<char>('a' + i % 23);
    const std::string path = dir.WriteFile("a.bin", model);
    if (!posix::posix_file_t::OpenFile4ReadDirect(util::str_t(path))->IsDirectIo())
        GTEST_SKIP() << "the temporary folder's file system refuses direct I/O";
    host_file_object_with_reopen_t file(Wide(path), false, false, true);
    std::vector<char> space(20000);
    char* const odd = space.data() + 1;  // a buffer address off every unit

    const struct {
        uint64_t offset;
        uint32_t length;
        uint32_t expected;
    } reads[] = {{1000, 100, 100}, {0, 4096, 4096}, {4090, 20, 20}, {9990, 100, 10}, {0, 10000, 10000}};
    for (const auto& r : reads) {
        EXPECT_EQ(file.DoRead(r.offset, odd, r.length), r.expected) << r.offset;
        EXPECT_EQ(std::string(odd, r.expected), model.substr(r.offset, r.expected)) << r.offset;
    }
    file.ngiSeek(9950);
    EXPECT_NE(FailureOf([&] { file.ngiRead(odd, 100); }), testsupport::kNoFailure);

    const struct {
        uint64_t offset;
        uint32_t length;
        char fill;
    } writes[] = {{1000, 100, 'w'}, {4095, 2, 'x'}, {8192, 512, 'y'}, {9995, 10, 'z'}};
    for (const auto& w : writes) {
        std::memset(odd, w.fill, w.length);
        EXPECT_EQ(file.DoWrite(w.offset, odd, w.length), w.length);
        model.resize(std::max<size_t>(model.size(), w.offset + w.length));
        model.replace(w.offset, w.length, std::string(w.length, w.fill));
    }
    // The write past the end leaves the file exactly as long as the bytes written, not a whole unit.
    EXPECT_EQ(file.GetSize(), model.size());
    EXPECT_EQ(file.DoRead(0, odd, 20000), model.size());
    EXPECT_EQ(std::string(odd, model.size()), model);

    const auto task = boost::make_shared<recording_task_t>();
    file.ReadAsync(3, odd, 700, task);
    EXPECT_EQ(task->calls, 1);
    EXPECT_EQ(task->bytes, 700u);
    EXPECT_EQ(std::string(odd, 700), model.substr(3, 700));
    file.DoClose();
    EXPECT_EQ(testsupport::ReadFile(path), model);
}

TEST(HostFileBrowserWithReopen, ItemTypesNamesAndClones) {
    testsupport::TempDir dir("hfr");
    dir.WriteFile("file.bin", "x");
    ASSERT_EQ(::symlink((dir / "file.bin").c_str(), (dir / "link").c_str()), 0);
    host_file_browser_with_reopen_t browser(Wide(dir.Path().string()), false, true);
    EXPECT_EQ(browser.GetItemType(L"./file.bin"), 2);
    EXPECT_EQ(browser.GetItemType(L"link"), 0);
    EXPECT_EQ(browser.GetItemType(L"missing"), 0);
    EXPECT_EQ(browser.GetDescription(), L"Host file system browser with reopen algorithm");
    EXPECT_EQ(browser.CreateOrOpenFile(L"file.bin")->ToString(),
              "HostFileWithReopen{" + (dir / "file.bin") + "}");
    const std::string failure = FailureOf([&] { browser.CreateOrOpenFileByFullPath(Wide(dir / "missing")); });
    EXPECT_NE(failure.find("Failed to create file '" + (dir / "missing") + "'."), std::string::npos)
        << failure;
    EXPECT_EQ(failure.find("Host File Browser"), std::string::npos);
    const auto clone = browser.CloneReadOnly();
    EXPECT_TRUE(clone->IsReadOnly());
    EXPECT_NE(FailureOf([&] { clone->CreateOrOpenFile(L"file.bin")->WriteAt(0, "y", 1); }),
              testsupport::kNoFailure);
}

// A failed fsync is the object's: Linux reports the lost writeback to that fsync only, and an fsync
// of the descriptor a reopen brings would succeed without it. So every later flush fails with the
// failed fsync's errno and calls no fsync, on whichever opening, while writes are still taken; a new
// object over the file flushes.
TEST(HostFileWithReopen, AFailedFsyncFailsEveryLaterFlushOnEveryOpening) {
    const std::string data(4096, 'w');
    for (const int32_t period : {-1, 0}) {
        for (const int error : {EIO, ENOSPC}) {
            SCOPED_TRACE((period < 0 ? "no reopen, errno " : "a reopen at every transfer, errno ") +
                         std::to_string(error));
            testsupport::TempDir dir("hfr");
            const std::string path = dir.WriteFile("f.bin", std::string(3 * data.size(), 'a'));
            scoped_reopen_options_t options({period, 0});
            posixtest::CFaultSysCalls calls;
            const posix::CScopedSysCalls installed(calls);
            // With a reopen at every transfer, the write's reopen flushes the written descriptor.
            const int reopenFsyncs = period < 0 ? 0 : 1;
            {
                host_file_object_with_reopen_t file(Wide(path), false, false);
                file.WriteAt(0, data.data(), static_cast<uint32_t>(data.size()));
                EXPECT_EQ(calls.Count("fsync"), reopenFsyncs);
                calls.fsyncSteps = {posixtest::step_t::Fail(error)};
                EXPECT_EQ(posixtest::ErrnoOf([&] { file.Flush(); },
                                             "POSIX: Failed to flush file buffers. File: [" + path + "]."),
                          error);
                for (int again = 1; again <= 2; ++again) {
                    const int opens = calls.Count("open");
                    file.WriteAt(again * data.size(), data.data(), static_cast<uint32_t>(data.size()));
                    EXPECT_EQ(calls.Count("open") - opens, period < 0 ? 0 : 1) << "the write's reopen";
                    EXPECT_EQ(posixtest::ErrnoOf([&] { file.Flush(); },
                                                 "POSIX: An earlier flush of the file failed, so what was "
                                                 "written before it may be lost; the file must be "
                                                 "reopened. File: [" +
                                                     path + "]."),
                              error);
                }
                EXPECT_EQ(calls.Count("fsync"), reopenFsyncs + 1) << "an fsync after the failed one";
            }
            host_file_object_with_reopen_t fresh(Wide(path), false, false);
            EXPECT_EQ(FailureOf([&] { fresh.Flush(); }), testsupport::kNoFailure);
            EXPECT_EQ(calls.Count("fsync"), reopenFsyncs + 2);
            EXPECT_EQ(testsupport::ReadFile(path), data + data + data);
        }
    }
}

// On NFS the close of a descriptor writes its dirty pages back and reports (and consumes) a failed
// writeback, which the fsync of the descriptor a reopen brings would not hear of. So a reopen of an
// object written since its last flush first flushes the old descriptor, and closes it itself: a
// failure of either fails every later flush with the first errno, without an fsync, as a failed
// fsync does, while the transfer that brought the reopen on goes on.
TEST(HostFileWithReopen, AFailedFlushOrCloseOfTheOldDescriptorFailsEveryLaterFlush) {
    const std::string data(4096, 'w');
    struct case_t {
        std::string name;
        int fsyncError;
        int closeError;
        int expected;
    };
    const std::vector<case_t> cases = {
        {"the old descriptor's fsync fails", EIO, 0, EIO},
        {"the old descriptor's close fails", 0, ENOSPC, ENOSPC},
        {"both fail: the fsync's errno stays", EIO, ENOSPC, EIO},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("hfr");
        const std::string path = dir.WriteFile("f.bin", std::string(2 * data.size(), 'a'));
        scoped_reopen_options_t options({0, 0});
        posixtest::CFaultSysCalls calls;
        calls.failedCloseReleases = true;
        const posix::CScopedSysCalls installed(calls);
        {
            host_file_object_with_reopen_t file(Wide(path), false, false);
            if (c.fsyncError != 0) calls.fsyncSteps = {posixtest::step_t::Fail(c.fsyncError)};
            if (c.closeError != 0) calls.closeSteps = {posixtest::step_t::Fail(c.closeError)};
            const int opens = calls.Count("open");
            const int closes = calls.Count("close");
            EXPECT_EQ(FailureOf([&] { file.WriteAt(0, data.data(), static_cast<uint32_t>(data.size())); }),
                      testsupport::kNoFailure);
            EXPECT_EQ(calls.Count("open") - opens, 1) << "the write's reopen";
            EXPECT_EQ(calls.Count("close") - closes, 1) << "the old descriptor's close";
            EXPECT_EQ(calls.Count("fsync"), 1) << "the old descriptor's fsync";
            for (int again = 0; again < 2; ++again)
                EXPECT_EQ(posixtest::ErrnoOf([&] { file.Flush(); },
                                             "POSIX: An earlier flush of the file failed, so what was "
                                             "written before it may be lost; the file must be "
                                             "reopened. File: [" +
                                                 path + "]."),
                          c.expected);
            EXPECT_EQ(calls.Count("fsync"), 1) << "an fsync after the failed one";
            // Transfers go on, through the next reopens.
            EXPECT_EQ(FailureOf([&] {
                          file.WriteAt(data.size(), data.data(), static_cast<uint32_t>(data.size()));
                      }),
                      testsupport::kNoFailure);
        }
        EXPECT_EQ(testsupport::ReadFile(path), data + data);
    }
}

// A reopen flushes only what was written since the last flush: one of an object read since, or
// flushed since its last write, calls no fsync.
TEST(HostFileWithReopen, AReopenOfAnObjectNotWrittenSinceItsLastFlushCallsNoFsync) {
    const std::string data(4096, 'w');
    testsupport::TempDir dir("hfr");
    const std::string path = dir.WriteFile("f.bin", std::string(data.size(), 'a'));
    scoped_reopen_options_t options({0, 0});
    posixtest::CFaultSysCalls calls;
    const posix::CScopedSysCalls installed(calls);
    host_file_object_with_reopen_t file(Wide(path), false, false);
    std::string got(data.size(), '\0');
    file.ReadAt(0, got.data(), static_cast<uint32_t>(got.size()));
    EXPECT_EQ(calls.Count("fsync"), 0) << "a read's reopen of an object never written";
    file.WriteAt(0, data.data(), static_cast<uint32_t>(data.size()));
    EXPECT_EQ(calls.Count("fsync"), 1) << "the write's reopen flushes the written descriptor";
    file.Flush();
    EXPECT_EQ(calls.Count("fsync"), 2);
    const int opens = calls.Count("open");
    file.ReadAt(0, got.data(), static_cast<uint32_t>(got.size()));
    EXPECT_EQ(calls.Count("open") - opens, 1) << "the read's reopen";
    EXPECT_EQ(calls.Count("fsync"), 2) << "a reopen after the flush";
    EXPECT_EQ(got, data);
    EXPECT_EQ(FailureOf([&] { file.Flush(); }), testsupport::kNoFailure);
}

// A write in flight on the old opening while another thread's transfer reopens: the opening is
// flushed where that write lets it go, after its bytes reached the descriptor, and the failure of
// that fsync is the object's.
TEST(HostFileWithReopen, AWriteInFlightOnTheOldOpeningIsFlushedWhereItLetsTheOpeningGo) {
    struct held_write_t : posixtest::CFaultSysCalls {
        posix::posix_manual_reset_event_t entered{false}, go{false};
        std::atomic<int> writes{0};
        ssize_t pwrite(int fd, const void* buf, size_t size, off_t offset) override {
            if (++writes == 1) {
                entered.Set();
                go.Wait(-1);
            }
            return posixtest::CFaultSysCalls::pwrite(fd, buf, size, offset);
        }
    };
    const std::string data(4096, 'w');
    testsupport::TempDir dir("hfr");
    const std::string path = dir.WriteFile("f.bin", std::string(data.size(), 'a'));
    scoped_reopen_options_t options({0, 0});
    held_write_t calls;
    calls.fsyncSteps = {posixtest::step_t::Fail(EIO)};
    const posix::CScopedSysCalls installed(calls);
    host_file_object_with_reopen_t file(Wide(path), false, false);
    auto write = std::async(std::launch::async, [&] {
        return FailureOf([&] { file.WriteAt(0, data.data(), static_cast<uint32_t>(data.size())); });
    });
    calls.entered.Wait(-1);
    // Another thread's read reopens while the write holds the old opening.
    std::string got(data.size(), '\0');
    const int opens = calls.Count("open");
    file.ReadAt(0, got.data(), static_cast<uint32_t>(got.size()));
    EXPECT_EQ(calls.Count("open") - opens, 1) << "the read's reopen";
    EXPECT_EQ(calls.Count("fsync"), 0) << "an fsync before the write in flight ended";
    calls.go.Set();
    EXPECT_EQ(write.get(), testsupport::kNoFailure);
    EXPECT_EQ(calls.Count("fsync"), 1) << "the old opening's fsync where the write let it go";
    EXPECT_EQ(posixtest::ErrnoOf([&] { file.Flush(); },
                                 "POSIX: An earlier flush of the file failed, so what was written before "
                                 "it may be lost; the file must be reopened. File: [" +
                                     path + "]."),
              EIO);
}

}  // namespace host_file_with_reopen_test
