#include "disk/core/read_aggregator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/make_shared.hpp>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "disk/core/testing/disk_fakes.h"
#include "disk/core/testing/waiting_parent_task.h"
#include "logging/log_capture.h"

namespace read_aggregator_test {

using disklib::async::CReadAggregationCtx;
using disklib::async::CReadAggregator;
using disktest::RecordingTask;

using strings_t = std::vector<std::string>;
using io_task_ptr_t = boost::shared_ptr<io::io_async_task_t>;

// An I/O-kind parent that records "complete <bytes>" or "failed: <what>"; any thread may tell it.
class RecordingCallback : public io::io_async_task_t {
public:
    void Complete(uint64_t bytes) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        outcomes.push_back("complete " + std::to_string(bytes));
    }
    void Failed(const std::exception& e) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        outcomes.push_back(std::string("failed: ") + e.what());
    }
    strings_t Outcomes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return outcomes;
    }
    strings_t outcomes;

private:
    std::mutex m_mutex;
};

// A step a table case runs against its aggregator and sub-tasks.
struct script_t {
    std::string name;
    bool ioParent;
    // Runs the issuer's and the sub-reads' part; `before` is what the parent heard just before the
    // last step, for the cases that care when it was told.
    std::function<void(CReadAggregator&, strings_t& before, const std::function<strings_t()>& outcomes)> run;
    strings_t expected;
    std::vector<std::pair<std::string, size_t>> logLines;
    // What the parent had heard just before the last step.
    strings_t toldBefore = {};
};

TEST(ReadAggregator, TellsTheParentExactlyOnce) {
    const exc::runtime_exc_t failure("sub-read failed");
    const script_t cases[] = {
        {"no sub-task, then Finalize",
         true,
         [](CReadAggregator& a, strings_t&, auto&) { a.Finalize(); },
         {"complete 0"},
         {}},
        {"two sub-callbacks after Finalize",
         true,
         [](CReadAggregator& a, strings_t& before, auto& outcomes) {
             auto first = a.CreateSubCallback();
             auto second = a.CreateSubCallback();
             a.Finalize();
             first->Complete(4096);
             before = outcomes();
             second->Complete(512);
         },
         {"complete 4608"},
         {}},
        {"three disk-kind sub-tasks add no bytes",
         true,
         [](CReadAggregator& a, strings_t&, auto&) {
             std::vector<io::disk::IAsyncIoTask::ptr_t> tasks{a.CreateSubTask(), a.CreateSubTask(),
                                                              a.CreateSubTask()};
             a.Finalize();
             for (auto& t : tasks)
                 t->Complete();
         },
         {"complete 0"},
         {}},
        {"all complete before Finalize: told inside Finalize",
         false,
         [](CReadAggregator& a, strings_t& before, auto& outcomes) {
             a.CreateSubTask()->Complete();
             a.CreateSubCallback()->Complete(100);
             before = outcomes();
             a.Finalize();
         },
         {"complete"},
         {}},
        {"the first of three fails",
         true,
         [&](CReadAggregator& a, strings_t& before, auto& outcomes) {
             auto first = a.CreateSubCallback();
             auto second = a.CreateSubCallback();
             auto third = a.CreateSubTask();
             first->Failed(failure);
             before = outcomes();
             a.Finalize();
             second->Complete(10);
             third->Failed(exc::runtime_exc_t("late failure"));
         },
         {"failed: sub-read failed"},
         {{"Read subtask failed. Read aggregator already signaled.", 1}, {"late failure", 1}},
         {"failed: sub-read failed"}},
        {"dropped without Finalize",
         true,
         [](CReadAggregator& a, strings_t&, auto&) {
             a.CreateSubCallback();
             a.CreateSubTask();
         },
         {"failed: Read aggregation context was destroyed without finalization, tasks size: 2, all tasks "
          "queued: "
          "false"},
         {{"Read aggregation context was destroyed without finalization", 1}}},
    };
    for (const script_t& c : cases) {
        SCOPED_TRACE(c.name);
        logging::log_capture_t capture;
        const auto diskParent = boost::make_shared<RecordingTask>();
        const auto ioParent = boost::make_shared<RecordingCallback>();
        strings_t before;
        const std::function<strings_t()> outcomes = [&] {
            return c.ioParent ? ioParent->Outcomes() : diskParent->outcomes;
        };
        {
            auto aggregator =
                c.ioParent ? CReadAggregator(boost::static_pointer_cast<io::io_async_task_t>(ioParent))
                           : CReadAggregator(boost::static_pointer_cast<io::disk::IAsyncIoTask>(diskParent));
            c.run(aggregator, before, outcomes);
        }
        EXPECT_EQ(outcomes(), c.expected);
        EXPECT_EQ(before, c.toldBefore);
        for (const auto& [text, count] : c.logLines)
            EXPECT_EQ(capture.CountLinesWith(text), count) << text;
    }
}

TEST(ReadAggregator, ACompletionWithAnUnknownIndexFailsTheRead) {
    logging::log_capture_t capture;
    const auto parent = boost::make_shared<RecordingTask>();
    const auto context =
        boost::make_shared<CReadAggregationCtx>(CReadAggregationCtx::SAsyncTaskWrapper{parent, {}});
    context->Register();
    context->Register();
    context->OnSubTaskComplete(2, 512);
    const std::string indexText =
        "Identifier of read subtask exceeds number of registered async tasks, task id '2', registered tasks "
        "number '2'.";
    EXPECT_EQ(parent->outcomes, strings_t{"failed: " + indexText});
    EXPECT_EQ(capture.CountLinesWith("Aggregator failed to handle subtask completion message."), 1u);
    EXPECT_EQ(capture.CountLinesWith(indexText), 1u);  // the failure is logged with the line
}

TEST(ReadAggregator, AParentWithNeitherTask) {
    logging::log_capture_t capture;
    {
        CReadAggregator aggregator{io::disk::IAsyncIoTask::ptr_t()};
        try {
            aggregator.Finalize();
            ADD_FAILURE() << "Finalize did not fail";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(),
                         "CReadAggregationCtx::SAsyncTaskWrapper::Complete: neither of async callbacks are "
                         "initialized");
        }
        // A failing sub-task cannot tell the parent either: logged, never thrown at the sub-task.
        aggregator.CreateSubTask()->Failed(exc::runtime_exc_t("sub-read failed"));
    }
    EXPECT_EQ(capture.CountLinesWith("Read aggregator failed to process read failure notification message."),
              1u);
    EXPECT_EQ(capture.CountLinesWith(
                  "CReadAggregationCtx::SAsyncTaskWrapper::Failed: neither of async callbacks are "
                  "initialized"),
              2u);  // after the failed sub-task, and at destruction
    EXPECT_EQ(capture.CountLinesWith("At ~CReadAggregationCtx()"), 1u);
}

// A parent told of the first failure may wait for the threads of the pieces still in flight (a task
// that reads again, say, and waits for room a processor holds): their reports must not wait for the
// thread that tells the parent.
TEST(ReadAggregator, AParentToldOfAFailureMayWaitForThePiecesStillInFlight) {
    const auto parent = boost::make_shared<disktest::waiting_parent_task_t>();
    boost::shared_ptr<io::disk::IAsyncIoTask> first, second;
    {
        CReadAggregator aggregator(boost::static_pointer_cast<io::disk::IAsyncIoTask>(parent));
        first = aggregator.CreateSubTask();
        second = aggregator.CreateSubTask();
        aggregator.Finalize();
    }
    disktest::FailThenReportWhileTheParentWaits(
        *parent, [&] { first->Failed(exc::runtime_exc_t("sub-read failed")); }, [&] { second->Complete(); });
    EXPECT_TRUE(parent->sawTheReport);
}

// Sub-reads complete on several threads in random order while the issuer still creates sub-tasks.
TEST(ReadAggregator, ParallelCompletionsTellTheParentOnceWithTheTotal) {
    constexpr int kRounds = 200;
    constexpr int kPieces = 24;
    constexpr int kThreads = 4;
    std::mt19937 random(7);
    for (int round = 0; round < kRounds; ++round) {
        const auto parent = boost::make_shared<RecordingCallback>();
        std::vector<std::vector<std::pair<io_task_ptr_t, uint64_t>>> perThread(kThreads);
        uint64_t expected = 0;
        std::vector<std::thread> threads;
        {
            CReadAggregator aggregator(boost::static_pointer_cast<io::io_async_task_t>(parent));
            std::vector<std::pair<io_task_ptr_t, uint64_t>> all;
            for (int i = 0; i < kPieces; ++i) {
                const uint64_t bytes = 512u * (1 + random() % 16);
                expected += bytes;
                all.emplace_back(aggregator.CreateSubCallback(), bytes);
            }
            std::shuffle(all.begin(), all.end(), random);
            for (int i = 0; i < kPieces; ++i)
                perThread[i % kThreads].push_back(all[i]);
            all.clear();
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&, t] {
                    for (auto& [task, bytes] : perThread[t])
                        task->Complete(bytes);
                    perThread[t].clear();
                });
            // More sub-tasks while the first ones are completing.
            std::vector<io_task_ptr_t> late;
            for (int i = 0; i < 4; ++i) {
                late.push_back(aggregator.CreateSubCallback());
                expected += 100;
            }
            for (auto& task : late)
                task->Complete(100);
            aggregator.Finalize();
        }
        for (std::thread& thread : threads)
            thread.join();
        ASSERT_EQ(parent->Outcomes(), strings_t{"complete " + std::to_string(expected)}) << "round " << round;
    }
}

}  // namespace read_aggregator_test
