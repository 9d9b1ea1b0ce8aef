/*
 * Checks the VHDX read request, its file-read adaptor and its forwarding composite against a
 * parent that counts what it is told. Pieces are registered with AddSubTask and ended through the
 * key it returned, and AllSubTasksAdded closes the dispatch. The tests vary the order, the thread
 * and the manner in which pieces end, then read the parent's counters. A request should give its
 * parent one completion or one failure, or nothing at all once it has been abandoned.
 */
#include "disk/vhdx/base/vhdx_async_io_task.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <thread>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "disk/core/testing/waiting_parent_task.h"
#include "disk/vhdx/testing/vhdx_fakes.h"

namespace disklib::vhdx::base {
namespace {

using testing::counting_parent_t;

// The parent is declared before the request because members initialise in declaration order and
// the request's initialiser takes the parent. The buffer is null since no data is transferred
// here; offset 4096 and length 8192 are what the composite test reads back.
struct request_rig_t {
    boost::shared_ptr<counting_parent_t> parent = boost::make_shared<counting_parent_t>();
    boost::shared_ptr<CVhdxDiskAsyncIoTask> request =
        boost::make_shared<CVhdxDiskAsyncIoTask>(4096, 8192, nullptr, parent);
};

TEST(VhdxAsyncRequest, CompletesOnceWhenAllAddedAndNothingPending) {
    // Each step: 'a' adds a piece, 'c<n>' completes the n-th added piece, 'A' is AllSubTasksAdded.
    struct step_case_t {
        std::vector<std::string> steps;
        std::vector<int> completedAfter;  // the parent's completions after each step
    };
    const std::vector<step_case_t> cases = {
        {{"A"}, {1}},                                    // all satisfied synchronously
        {{"a", "A", "c0"}, {0, 0, 1}},                   // the last piece completes it
        {{"a", "c0", "A"}, {0, 0, 1}},                   // done before AllSubTasksAdded
        {{"a", "a", "c1", "A", "c0"}, {0, 0, 0, 0, 1}},  // order does not matter
        {{"a", "A", "c0", "c0", "A"}, {0, 0, 1, 1, 1}},  // later calls change nothing
    };
    for (const step_case_t& c : cases) {
        request_rig_t rig;
        std::vector<uint64_t> keys;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const std::string& s = c.steps[i];
            // Keys are kept in the order the pieces were added, so "c1" completes keys[1], the
            // second piece. A step naming a piece not yet added makes at() throw instead of
            // completing a stray key.
            if (s == "a")
                keys.push_back(rig.request->AddSubTask(0, 512));
            else if (s == "A")
                rig.request->AllSubTasksAdded();
            else
                rig.request->CompleteSubTask(keys.at(std::stoul(s.substr(1))));
            // Checked after each step and not just at the end, so a completion that comes too
            // early shows up: in "a", "A", "c0" the count must still be 0 after "A", while the
            // piece is pending.
            EXPECT_EQ(c.completedAfter[i], rig.parent->completed) << "step " << i;
        }
        EXPECT_EQ(0, rig.parent->failed);
    }
}

TEST(VhdxAsyncRequest, PiecesAtTheSameOffsetKeepTheirOwnKeys) {
    // A differencing read hands the child's request on to the parent's file, whose offsets can equal
    // the child's: the request must wait for both pieces.
    request_rig_t rig;
    const uint64_t child = rig.request->AddSubTask(1048576, 4096);
    const uint64_t parent = rig.request->AddSubTask(1048576, 4096);
    // Offset and length are identical, so only the key can tell the pieces apart. Were the offset
    // used as the key, the pending set would hold a single entry and the first completion would
    // finish the request.
    EXPECT_NE(child, parent);
    rig.request->AllSubTasksAdded();
    rig.request->CompleteSubTask(child);
    EXPECT_EQ(0, rig.parent->completed);
    rig.request->CompleteSubTask(parent);
    EXPECT_EQ(1, rig.parent->completed);
}

TEST(VhdxAsyncRequest, FirstFailureWinsAndDestructionReportsAnOpenRequest) {
    {
        request_rig_t rig;
        const uint64_t key = rig.request->AddSubTask(0, 512);
        rig.request->Failed(exc::runtime_exc_t("first"));
        // Both failures arrive before AllSubTasksAdded, so the first is held and reaches the
        // parent from that call. The completion in between must not turn the outcome into a
        // success.
        rig.request->Failed(exc::runtime_exc_t("second"));
        rig.request->CompleteSubTask(key);
        rig.request->AllSubTasksAdded();
        EXPECT_EQ(1, rig.parent->failed);
        EXPECT_EQ(0, rig.parent->completed);
        EXPECT_EQ("first", rig.parent->failure);
    }
    {
        auto parent = boost::make_shared<counting_parent_t>();
        { CVhdxDiskAsyncIoTask open(4096, 8192, nullptr, parent); }
        // The request was destroyed at the end of the inner scope with AllSubTasksAdded never
        // called, which counts as open even though no piece was registered.
        EXPECT_EQ(1, parent->failed);
        EXPECT_EQ("CVhdxDiskAsyncIoTask (offset: 4096, length: 8192) finalized unexpectedly",
                  parent->failure);
    }
    {
        auto parent = boost::make_shared<counting_parent_t>();
        {
            CVhdxDiskAsyncIoTask done(0, 0, nullptr, parent);
            done.AllSubTasksAdded();
        }
        // A single outcome after the scope shows that the destructor stays silent once the
        // completion has been told.
        EXPECT_EQ(1, parent->Outcomes());
    }
    {
        // A dispatch that threw hands its failure to the caller; the parent hears nothing.
        auto parent = boost::make_shared<counting_parent_t>();
        {
            CVhdxDiskAsyncIoTask abandoned(0, 4096, nullptr, parent);
            // The pending piece leaves the request open, so without Abandon its destructor would
            // fail the parent.
            abandoned.AddSubTask(0, 4096);
            abandoned.Abandon();
        }
        EXPECT_EQ(0, parent->Outcomes());
    }
}

// The parent, told of the first failure, may wait for the pieces still in flight.
TEST(VhdxAsyncRequest, AFailureIsToldWithoutHoldingUpTheOtherPieces) {
    const auto parent = boost::make_shared<disktest::waiting_parent_task_t>();
    const auto request = boost::make_shared<CVhdxDiskAsyncIoTask>(0, 1024, nullptr, parent);
    // This key is dropped because the piece ends through Failed, which takes none.
    request->AddSubTask(0, 512);
    const uint64_t other = request->AddSubTask(512, 512);
    // The dispatch has to be closed first: a failure before this call would be held, and the
    // parent would not be told from inside Failed.
    request->AllSubTasksAdded();
    disktest::FailThenReportWhileTheParentWaits(
        *parent, [&] { request->Failed(exc::runtime_exc_t("piece failed")); },
        [&] { request->CompleteSubTask(other); });
    // Had Failed told the parent while holding the request's mutex, the other piece's
    // CompleteSubTask would block on that mutex and the parent would wait in vain for its report.
    EXPECT_TRUE(parent->sawTheReport);
}

TEST(VhdxAsyncRequest, AdaptorReportsItsPieceOnce) {
    {
        request_rig_t rig;
        const uint64_t key = rig.request->AddSubTask(100, 10);
        {
            CVhdxDiskAsyncIoTaskAdaptor adaptor(rig.request, key, 100, 10, nullptr);
            // 9 of the 10 bytes arrived: a short read fails the piece, and the adaptor's
            // destruction right after must not add a second report.
            adaptor.Complete(9);
        }
        rig.request->AllSubTasksAdded();
        EXPECT_EQ(1, rig.parent->failed);
        EXPECT_EQ(0u, rig.parent->failure.find(
                          "IVhdxDiskAsyncIoTaskAdaptor(offset: % 1, length : % 2) insufficient data"));
    }
    {
        request_rig_t rig;
        // The adaptor goes without having been given Complete or Failed, so its destructor fails
        // the piece on its behalf.
        const uint64_t key = rig.request->AddSubTask(100, 10);
        { CVhdxDiskAsyncIoTaskAdaptor adaptor(rig.request, key, 100, 10, nullptr); }
        // Lost while the disk still dispatches: told once the dispatch ends.
        EXPECT_EQ(0, rig.parent->failed);
        rig.request->AllSubTasksAdded();
        EXPECT_EQ("IVhdxDiskAsyncIoTaskAdaptor (offset: 100, length: 10) finalized unexpectedly",
                  rig.parent->failure);
    }
    {
        request_rig_t rig;
        const uint64_t key = rig.request->AddSubTask(100, 10);
        {
            CVhdxDiskAsyncIoTaskAdaptor adaptor(rig.request, key, 100, 10, nullptr);
            adaptor.Complete(10);
            // The full 10 bytes were reported already, so this late failure must be ignored;
            // otherwise it would be held and told in place of the completion.
            adaptor.Failed(exc::runtime_exc_t("late"));
        }
        rig.request->AllSubTasksAdded();
        EXPECT_EQ(1, rig.parent->completed);
        EXPECT_EQ(0, rig.parent->failed);
    }
}

// The last completion and AllSubTasksAdded race, and whichever comes second has to claim the
// parent. The 50 rounds give the interleavings a chance to differ.
TEST(VhdxAsyncRequest, CompletionsFromOtherThreadsTellTheParentOnce) {
    for (int round = 0; round < 50; ++round) {
        request_rig_t rig;
        constexpr int kPieces = 16;
        std::vector<uint64_t> keys;
        for (int i = 0; i < kPieces; ++i)
            keys.push_back(rig.request->AddSubTask(static_cast<uint64_t>(i) * 512, 512));
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                // Thread t takes pieces t, t + 4, t + 8 and t + 12, so the four threads cover all
                // 16 without ending one twice. The key vector is complete before the threads start
                // and is only read by them.
                for (int i = t; i < kPieces; i += 4)
                    rig.request->CompleteSubTask(keys[i]);
            });
        rig.request->AllSubTasksAdded();
        // Joining first makes sure that no completion is still running when the counters are read.
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(1, rig.parent->completed);
        EXPECT_EQ(0, rig.parent->failed);
    }
}

TEST(VhdxAsyncRequest, CompositeForwardsToItsInnerRequest) {
    request_rig_t rig;
    CVhdxDiskCompositeAsyncIoTask composite(rig.request);
    EXPECT_EQ(4096u, composite.GetOffset());
    EXPECT_EQ(8192u, composite.GetLength());
    // The key comes from the inner request, so the piece is pending there and holds back the
    // completion when AllSubTasksAdded is forwarded.
    const uint64_t key = composite.AddSubTask(0, 512);
    composite.AllSubTasksAdded();
    EXPECT_EQ(0, rig.parent->completed);
    composite.CompleteSubTask(key);
    EXPECT_EQ(1, rig.parent->completed);
}

}  // namespace
}  // namespace disklib::vhdx::base
