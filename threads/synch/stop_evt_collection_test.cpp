/*
 * Checks how a stop event passes from a creating thread to its child, with the test's own thread
 * as parent and a short-lived second thread as child. The registry is shared by the whole process,
 * so each case first puts the parent's entry into the state it needs.
 */
#include "threads/synch/stop_evt_collection.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <thread>

#include "threads/synch/current_thread.h"

namespace {

// Runs `fn` on a fresh thread (not a worker thread) and waits for it.
template <class Fn>
void OnOtherThread(Fn fn) {
    // The join lets callers pass lambdas that capture locals by reference and read the results
    // without a lock.
    std::thread t(fn);
    t.join();
}

TEST(StopEvtCollection, ChildSharesTheParentsEvent) {
    const auto registry = synch::CStopEvtCollection::Instance();
    const auto evt = boost::make_shared<synch::CStopEvt>(false);
    registry->SetCurrentThreadStopEvt(evt);
    // Taken outside the lambda, where the same call would give the child's id.
    const uint64_t parent = synch::GetCurrentThreadId();

    boost::shared_ptr<synch::CStopEvt> seen, afterScope;
    OnOtherThread([&] {
        {
            CStopEvtThreadRegistration registration(parent);
            seen = registry->GetCurrentThreadStopEvt();
        }
        afterScope = registry->GetCurrentThreadStopEvt();
    });
    EXPECT_EQ(seen.get(), evt.get());
    EXPECT_FALSE(afterScope);
    // Without this the entry would stay in the registry for later cases on this thread.
    registry->UnregisterCurrentThread();
    EXPECT_FALSE(registry->GetCurrentThreadStopEvt());
}

TEST(StopEvtCollection, ParentWithoutEntryLeavesTheChildWithout) {
    const auto registry = synch::CStopEvtCollection::Instance();
    registry->UnregisterCurrentThread();
    const uint64_t parent = synch::GetCurrentThreadId();
    // Starts non-empty, so the check below passes only if the look-up really returned an empty
    // pointer.
    boost::shared_ptr<synch::CStopEvt> seen = boost::make_shared<synch::CStopEvt>(false);
    OnOtherThread([&] {
        CStopEvtThreadRegistration registration(parent);
        seen = registry->GetCurrentThreadStopEvt();
    });
    EXPECT_FALSE(seen);
    EXPECT_NO_THROW(registry->UnregisterCurrentThread());  // without an entry: nothing happens
}

}  // namespace
