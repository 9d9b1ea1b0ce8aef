#include "disk/vhd/vhd_disk_async_io_task.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "disk/core/testing/waiting_parent_task.h"

namespace disklib::vhd {
namespace {

// Records what the caller's task heard.
struct parent_task_t : io::disk::IAsyncIoTask {
    std::mutex mutex;
    int completes = 0;
    std::vector<std::string> failures;
    void Complete() override {
        std::lock_guard<std::mutex> lock(mutex);
        ++completes;
    }
    void Failed(const std::exception& e) override {
        std::lock_guard<std::mutex> lock(mutex);
        failures.emplace_back(e.what());
    }
    int Outcomes() {
        std::lock_guard<std::mutex> lock(mutex);
        return completes + static_cast<int>(failures.size());
    }
};

struct task_fixture_t {
    boost::shared_ptr<parent_task_t> parent = boost::make_shared<parent_task_t>();
    char buffer[1024] = {};
    vhd_async_task_ptr_t task = boost::make_shared<CVhdDiskAsyncIoTask>(4096, 1024, buffer, parent);
};

TEST(VhdDiskAsyncIoTask, CompletesOnceFromSealOrTheLastSubRead) {
    {
        task_fixture_t f;  // everything answered at once (or a zero-length read)
        f.task->Seal();
        f.task->Seal();
        EXPECT_EQ(f.parent->completes, 1);
    }
    {
        task_fixture_t f;  // a sub-read ends before the seal: the seal completes
        const uint64_t key = f.task->RegisterSubTask();
        f.task->Complete(key, 512);
        EXPECT_EQ(f.parent->completes, 0);
        f.task->Seal();
        EXPECT_EQ(f.parent->completes, 1);
    }
    {
        task_fixture_t f;  // the last sub-read after the seal completes
        const uint64_t a = f.task->RegisterSubTask();
        const uint64_t b = f.task->RegisterSubTask();
        f.task->Seal();
        f.task->Complete(a, 512);
        EXPECT_EQ(f.parent->completes, 0);
        f.task->Complete(b, 512);
        EXPECT_EQ(f.parent->completes, 1);
        EXPECT_TRUE(f.parent->failures.empty());
    }
}

TEST(VhdDiskAsyncIoTask, FirstFailureWins) {
    task_fixture_t f;
    const uint64_t a = f.task->RegisterSubTask();
    const uint64_t b = f.task->RegisterSubTask();
    f.task->Failed(exc::runtime_exc_t("first"));
    f.task->Failed(exc::runtime_exc_t("second"));
    f.task->Complete(a, 1);
    f.task->Seal();
    f.task->Complete(b, 1);
    EXPECT_EQ(f.parent->completes, 0);
    EXPECT_EQ(f.parent->failures, std::vector<std::string>{"first"});
}

// The caller's task, told of the first failure, may wait for the sub-reads still in flight.
TEST(VhdDiskAsyncIoTask, AFailureIsToldWithoutHoldingUpTheOtherSubReads) {
    const auto parent = boost::make_shared<disktest::waiting_parent_task_t>();
    char buffer[1024] = {};
    const auto task = boost::make_shared<CVhdDiskAsyncIoTask>(0, 1024, buffer, parent);
    task->RegisterSubTask();
    const uint64_t other = task->RegisterSubTask();
    task->Seal();
    disktest::FailThenReportWhileTheParentWaits(
        *parent, [&] { task->Failed(exc::runtime_exc_t("sub-read failed")); },
        [&] { task->Complete(other, 512); });
    EXPECT_TRUE(parent->sawTheReport);
}

TEST(VhdDiskAsyncIoTask, DroppedUnsealedTellsTheCallerWithOffsetAndLength) {
    auto parent = boost::make_shared<parent_task_t>();
    { CVhdDiskAsyncIoTask task(4096, 1024, nullptr, parent); }
    EXPECT_EQ(
        parent->failures,
        std::vector<std::string>{"CVhdDiskAsyncIoTask (offset: 4096, length: 1024) finalized unexpectedly"});
    auto silenced = boost::make_shared<parent_task_t>();
    {
        CVhdDiskAsyncIoTask task(0, 512, nullptr, silenced);
        task.RegisterSubTask();
        task.Silence();
    }
    EXPECT_EQ(silenced->Outcomes(), 0);
}

TEST(VhdDiskAsyncIoTaskAdaptor, ReportsEachSubReadOnce) {
    {
        task_fixture_t f;
        auto adaptor = boost::make_shared<CVhdDiskAsyncIoTaskAdaptor>(512, 512, f.buffer, f.task);
        f.task->Seal();
        adaptor->Failed(exc::runtime_exc_t("read failed"));
        adaptor->Complete(512);  // after a failure: nothing
        adaptor.reset();
        EXPECT_EQ(f.parent->failures, std::vector<std::string>{"read failed"});
        EXPECT_EQ(f.parent->completes, 0);
    }
    {
        // Dropped without a call: the sub-read is reported lost, and that failure reaches the caller.
        task_fixture_t f;
        { CVhdDiskAsyncIoTaskAdaptor adaptor(1024, 512, f.buffer, f.task); }
        f.task->Seal();
        EXPECT_EQ(f.parent->failures,
                  std::vector<std::string>{
                      "CVhdDiskAsyncIoTaskAdaptor (offset: 1024, length: 512) finalized unexpectedly"});
    }
    {
        // A short read while the disk still dispatches: told once the dispatch ends.
        task_fixture_t f;
        auto adaptor = boost::make_shared<CVhdDiskAsyncIoTaskAdaptor>(1024, 512, f.buffer, f.task);
        adaptor->Complete(100);
        EXPECT_TRUE(f.parent->failures.empty());
        f.task->Seal();
        EXPECT_EQ(f.parent->failures,
                  std::vector<std::string>{
                      "CVhdDiskAsyncIoTaskAdaptor(offset: 1024, length : 512) insufficient data"});
    }
    {
        // The same, but the dispatch throws: its throw is the read's one outcome.
        task_fixture_t f;
        auto adaptor = boost::make_shared<CVhdDiskAsyncIoTaskAdaptor>(1024, 512, f.buffer, f.task);
        adaptor->Complete(100);
        EXPECT_TRUE(f.task->Silence());
        adaptor.reset();
        f.task.reset();
        EXPECT_TRUE(f.parent->failures.empty());
    }
}

// Two sub-reads at the same file offset (a child and its parent, say) are counted apart: the caller
// is completed only after both, once. Run under ThreadSanitizer, the completions race the seal.
TEST(VhdDiskAsyncIoTaskAdaptor, EqualOffsetsCompleteTheCallerOnceAfterBoth) {
    for (int round = 0; round < 50; ++round) {
        task_fixture_t f;
        auto first = boost::make_shared<CVhdDiskAsyncIoTaskAdaptor>(0, 512, f.buffer, f.task);
        auto second = boost::make_shared<CVhdDiskAsyncIoTaskAdaptor>(0, 512, f.buffer + 512, f.task);
        std::thread a([&] { first->Complete(512); });
        a.join();
        EXPECT_EQ(f.parent->Outcomes(), 0);  // the second read is still filling its half
        std::thread b([&] { second->Complete(512); });
        f.task->Seal();
        b.join();
        first.reset();
        second.reset();
        EXPECT_EQ(f.parent->completes, 1);
        EXPECT_TRUE(f.parent->failures.empty());
    }
}

}  // namespace
}  // namespace disklib::vhd
