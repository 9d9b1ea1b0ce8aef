/*
 * Checks how a thread context answers from its own state and from its chain of parents, and how
 * its timer stack moves counters between running and stopped. The inheritance tests build chains
 * by hand with SetParent, or start real worker threads and read the parent each one was given. The
 * timer tests use a local context on the test's own thread, since the stack has no lock. Threads
 * that write to locals are joined or waited for before the results are compared.
 */
#include "threads/synch/thread_context.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/optional/optional_io.hpp>
#include <thread>

#include "threads/synch/worker_thread.h"

namespace {

using synch::CThreadContext;
using workload::CTimeRatioCounter;

boost::shared_ptr<CTimeRatioCounter> NewCounter() {
    return boost::make_shared<CTimeRatioCounter>(boost::none);
}

TEST(ThreadContext, PlainThreadHasARootContext) {
    boost::shared_ptr<CThreadContext> context;
    // The shared pointer taken inside the thread keeps its context alive after the thread has
    // ended, so the checks below can still read it.
    std::thread([&] { context = CThreadContext::GetCurrent(); }).join();
    ASSERT_TRUE(context);
    EXPECT_FALSE(context->GetParent());
    EXPECT_FALSE(context->IsRestricted());
    EXPECT_FALSE(context->GetWorkloadOwner());
    EXPECT_EQ(CThreadContext::GetCurrent(), CThreadContext::GetCurrent());
    // The test's thread has a context of its own; `context` is still held here, so the two
    // addresses cannot coincide by reuse.
    EXPECT_NE(CThreadContext::GetCurrent(), context);
}

TEST(ThreadContext, RestrictionIsInheritedUntilStopped) {
    auto parent = boost::make_shared<CThreadContext>();
    auto child = boost::make_shared<CThreadContext>();
    auto grandchild = boost::make_shared<CThreadContext>();
    child->SetParent(parent);
    grandchild->SetParent(child);
    parent->SetRestricted();
    EXPECT_TRUE(child->IsRestricted());
    EXPECT_TRUE(grandchild->IsRestricted());
    child->StopRestrictionInheritance();
    // The child has no mark of its own and its inherit switch is now off, so the walk ends there
    // with false, although the parent is still restricted.
    EXPECT_FALSE(child->IsRestricted());
    EXPECT_FALSE(grandchild->IsRestricted());  // the lookup stops at the child
    // A context's own mark is tested before its inherit switch, so stopping inheritance does not
    // hide it.
    child->SetRestricted();
    EXPECT_TRUE(child->IsRestricted());
}

// The unrestricted mark is off until someone sets it: a thread nobody marked stays restricted,
// whatever its creator's restriction switches say. Workers are real synch::thread_t threads whose
// creator is a plain thread that marks its own context or not.
TEST(ThreadContext, UnrestrictedMarkAndItsInheritance) {
    // One case: three switches and the answer they must give, which is workerMarked ||
    // (creatorMarked && workerInherits). The fourth row has only the first two on and expects true
    // through the parent; the third lacks the inherit switch and expects false.
    struct row_t {
        const char* name;
        bool creatorMarked;
        bool workerInherits;
        bool workerMarked;
        bool expected;
    };
    const row_t rows[] = {
        {"worker of an unmarked creator", false, false, false, false},
        {"inheriting worker of an unmarked creator", false, true, false, false},
        {"worker of a marked creator", true, false, false, false},
        {"inheriting worker of a marked creator", true, true, false, true},
        {"marked worker of an unmarked creator", false, false, true, true},
        {"marked inheriting worker of an unmarked creator", false, true, true, true},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts as the opposite of the expected answer, so a worker that never writes it fails
        // the row instead of passing by chance.
        bool answer = !row.expected;
        bool parentIsCreator = false;
        std::thread([&] {
            const auto creator = CThreadContext::GetCurrent();
            creator->SetUnrestricted(row.creatorMarked);
            // The creator's restriction switches play no part in the answer.
            creator->StopRestrictionInheritance();
            // The worker's entry is a lambda without captures, so everything it needs goes through
            // this struct. It holds pointers to locals of the enclosing scopes, which must stay
            // alive until the worker has finished.
            struct worker_args_t {
                const row_t* row;
                boost::shared_ptr<CThreadContext> creator;
                bool* answer;
                bool* parentIsCreator;
            } args{&row, creator, &answer, &parentIsCreator};
            synch::thread_t worker(
                [](void* p) {
                    const auto& a = *static_cast<worker_args_t*>(p);
                    const auto context = CThreadContext::GetCurrent();
                    // Set on the worker's own context from inside the worker; the creator only
                    // supplies the parent and its mark.
                    context->SetInheritUnrestricted(a.row->workerInherits);
                    if (a.row->workerMarked) context->SetUnrestricted(true);
                    *a.parentIsCreator = context->GetParent() == a.creator;
                    *a.answer = context->IsUnrestricted();
                },
                &args, "unrestricted mark");
            // A failed ASSERT returns from this lambda only, so the checks after the join still
            // run.
            ASSERT_TRUE(worker.WaitForFinish(-1));
            EXPECT_FALSE(worker.IsFailed()) << worker.GetErrorText();
        }).join();
        // Read after the plain thread is joined, so what the worker wrote is complete and visible
        // here.
        EXPECT_TRUE(parentIsCreator);
        EXPECT_EQ(answer, row.expected);
    }

    // Without threads: a new context, a root with and without its mark (the inherit mark of a
    // root changes nothing), and a chain that inherits through an unmarked middle context.
    CThreadContext fresh;
    EXPECT_FALSE(fresh.IsUnrestricted());
    EXPECT_FALSE(fresh.IsRestricted());
    auto root = boost::make_shared<CThreadContext>();
    // With no parent, the walk ends at the root itself and returns its own mark, which is still
    // off.
    root->SetInheritUnrestricted(true);
    EXPECT_FALSE(root->IsUnrestricted());
    root->SetUnrestricted(true);
    EXPECT_TRUE(root->IsUnrestricted());
    auto middle = boost::make_shared<CThreadContext>();
    auto leaf = boost::make_shared<CThreadContext>();
    middle->SetParent(root);
    leaf->SetParent(middle);
    leaf->SetInheritUnrestricted(true);
    // The walk goes from leaf to middle and stops there, so the mark on the root is not reached.
    EXPECT_FALSE(leaf->IsUnrestricted());  // the middle context does not inherit
    middle->SetInheritUnrestricted(true);
    EXPECT_TRUE(leaf->IsUnrestricted());
    // Nothing is cached: each call walks the chain again, so clearing the root's mark changes the
    // leaf's answer at once.
    root->SetUnrestricted(false);
    EXPECT_FALSE(leaf->IsUnrestricted());
}

// A thread started inside a creator scope inherits the scope's context instead of the starting
// thread's own; nested scopes give the innermost one with a context, and the owner lookup of a long
// chain of creators walks it without nesting the contexts' locks.
TEST(ThreadContext, ACreatorScopeGivesTheStartedThreadsTheirParent) {
    const auto chosen = boost::make_shared<CThreadContext>();
    chosen->SetWorkloadOwner(42);
    // Starts a worker from the calling thread and returns the parent that the worker finds in its
    // own context. The wait comes before the return, because the worker writes to the local
    // `parent`.
    const auto parentOf = [](const char* name) {
        boost::shared_ptr<CThreadContext> parent;
        synch::thread_t worker([&] { parent = CThreadContext::GetCurrent()->GetParent(); }, name);
        EXPECT_TRUE(worker.WaitForFinish(-1));
        return parent;
    };
    EXPECT_EQ(parentOf("no scope"), CThreadContext::GetCurrent());
    {
        const synch::creator_context_scope_t scope(chosen);
        EXPECT_EQ(parentOf("in a scope"), chosen);
        // A scope with a null context does not hide the one around it; the worker below still gets
        // `chosen`.
        const synch::creator_context_scope_t empty({});
        EXPECT_EQ(parentOf("in an empty scope inside it"), chosen);
    }
    EXPECT_EQ(parentOf("after the scopes"), CThreadContext::GetCurrent());

    // Each new context holds the previous one as its parent, so the last leaf is 5000 links away
    // from `chosen`, the only one with an owner. The lookup passes 5000 contexts without an owner
    // before it finds 42.
    auto leaf = chosen;
    for (int i = 0; i < 5000; ++i) {
        auto next = boost::make_shared<CThreadContext>();
        next->SetParent(leaf);
        leaf = next;
    }
    EXPECT_EQ(leaf->GetWorkloadOwner(), boost::optional<uint64_t>(42));
}

TEST(ThreadContext, OwnOwnerWinsOverTheParents) {
    auto parent = boost::make_shared<CThreadContext>();
    auto child = boost::make_shared<CThreadContext>();
    child->SetParent(parent);
    parent->SetWorkloadOwner(7);
    EXPECT_EQ(child->GetWorkloadOwner(), boost::optional<uint64_t>(7));
    child->SetWorkloadOwner(9);
    EXPECT_EQ(child->GetWorkloadOwner(), boost::optional<uint64_t>(9));
    child->ClearWorkloadOwner();
    // Both owners have to go: with only the child's cleared, the lookup would climb to the parent
    // and return 7 again.
    parent->ClearWorkloadOwner();
    EXPECT_FALSE(child->GetWorkloadOwner());
}

TEST(ThreadContext, PushPausesTheTopAndPopResumesIt) {
    CThreadContext context;
    auto a = NewCounter(), b = NewCounter();
    context.PushTimer(a);
    context.PushTimer(b);
    // A paused counter reports stateStopped, the same state as one that was stopped for good, so
    // the stack is what tells the two apart.
    EXPECT_EQ(a->GetState(), CTimeRatioCounter::stateStopped);
    EXPECT_EQ(b->GetState(), CTimeRatioCounter::stateRunning);
    // `b` is at the front, so it is taken off and `a` resumed before `b` itself is stopped.
    context.PopTimer(b, workload::UtcSecondNow(), 0);
    EXPECT_EQ(a->GetState(), CTimeRatioCounter::stateRunning);
    EXPECT_EQ(b->GetState(), CTimeRatioCounter::stateStopped);
    ASSERT_EQ(context.GetTimerStack().size(), 1u);
    EXPECT_EQ(context.GetTimerStack().front(), a);
}

TEST(ThreadContext, PopOfADeeperCounterLeavesTheTopRunning) {
    CThreadContext context;
    auto a = NewCounter(), b = NewCounter();
    context.PushTimer(a);
    context.PushTimer(b);
    // `a` lies below `b`, so it is erased from the middle of the stack without a Resume; `b` was
    // never paused and keeps running.
    context.PopTimer(a, workload::UtcSecondNow(), 0);
    EXPECT_EQ(b->GetState(), CTimeRatioCounter::stateRunning);
    ASSERT_EQ(context.GetTimerStack().size(), 1u);
    EXPECT_EQ(context.GetTimerStack().front(), b);
}

TEST(ThreadContext, PopOnAnEmptyStackStillStops) {
    CThreadContext context;
    auto a = NewCounter();
    // Started directly, without PushTimer, so the context does not know this counter; PopTimer
    // finds an empty stack and still calls Stop on it.
    a->Start();
    context.PopTimer(a, workload::UtcSecondNow(), 0);
    EXPECT_EQ(a->GetState(), CTimeRatioCounter::stateStopped);
}

TEST(ThreadContext, PopWithAmountZeroRecordsNone) {
    CThreadContext context;
    auto a = NewCounter();
    context.PushTimer(a);
    context.PopTimer(a, workload::UtcSecondNow(), 0);
    a->Start();
    EXPECT_EQ(a->GetAmountTotal(), 0u);
    // The direct Start above put nothing on the stack, so this push finds it empty and pauses
    // nothing. The total then goes from 0 to 5, the amount given to the second pop.
    context.PushTimer(a);
    context.PopTimer(a, workload::UtcSecondNow(), 5);
    a->Start();
    EXPECT_EQ(a->GetAmountTotal(), 5u);
}

TEST(ThreadContext, PauseAndResumeOnlyTheTop) {
    CThreadContext context;
    auto a = NewCounter(), b = NewCounter();
    context.PushTimer(a);
    context.PushTimer(b);
    // The front is `b`, so the call does nothing; resuming `a` here would leave two counters of
    // one thread running.
    context.ResumeTimerIfTop(a);  // not the top
    EXPECT_EQ(a->GetState(), CTimeRatioCounter::stateStopped);
    context.PauseTimerIfTop(b);
    EXPECT_EQ(b->GetState(), CTimeRatioCounter::stateStopped);
    context.ResumeTimerIfTop(b);
    EXPECT_EQ(b->GetState(), CTimeRatioCounter::stateRunning);
}

TEST(ThreadContext, RemoveTimerRemovesEveryOccurrence) {
    CThreadContext context;
    auto a = NewCounter(), b = NewCounter();
    context.PushTimer(a);
    context.PushTimer(b);
    // The same counter may be on the stack twice: from the front it now reads a, b, a, and this
    // push has paused `b`.
    context.PushTimer(a);
    context.RemoveTimer(a);
    ASSERT_EQ(context.GetTimerStack().size(), 1u);
    EXPECT_EQ(context.GetTimerStack().front(), b);
    // Unlike PopTimer, RemoveTimer only erases: `b` becomes the front but stays paused until
    // someone resumes it.
    EXPECT_EQ(b->GetState(), CTimeRatioCounter::stateStopped);  // nothing resumed
}

TEST(ThreadContext, TableAccessorIsPerThread) {
    const auto mine = CThreadContext::GetCurrentFromTable();
    EXPECT_EQ(mine, CThreadContext::GetCurrentFromTable());
    boost::shared_ptr<CThreadContext> other;
    // This thread runs while the test's thread is alive, so their ids differ and the table makes a
    // second entry. That entry stays after the thread ends.
    std::thread([&] { other = CThreadContext::GetCurrentFromTable(); }).join();
    EXPECT_NE(mine, other);
}

}  // namespace
