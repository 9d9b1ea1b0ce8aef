/*
 * Checks the context's registries, its wait, its failure messages and its shutdown, and also the
 * change matrix cache, without a real disk library and without real waiting. A manual clock stands
 * in for sleeping, a log capture lets messages be counted, and fake providers and creators record
 * what they are asked. Apart from the singleton and the matrix cache tests, each test builds its
 * own context, so registrations do not carry over. Process-wide pieces are put back at the end of
 * a scope or cleared by hand. Failure texts are compared whole, so rewording one breaks a test
 * here.
 */
#include "disk/core/disklib_context.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "disk/core/change_matrix_cache.h"
#include "disk/ctk/testing/cursor_fakes.h"
#include "disk/ctk/tracker_cursors.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"
#include "threads/testing/manual_tick_clock.h"

namespace disklib_context_test {

using disklib::CDiskLibContext;
using testsupport::FailureOf;
using testsupport::kNoFailure;

TEST(DiskLibContext, TheProcessContextIsMadeOnce) {
    // Sized before the threads start: each one writes only its own slot and the vector never
    // reallocates under them. The slots are read after the joins.
    std::vector<boost::shared_ptr<CDiskLibContext>> seen(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = CDiskLibContext::Instance(); });
    for (std::thread& thread : threads)
        thread.join();
    for (const auto& context : seen)
        EXPECT_EQ(context, CDiskLibContext::Instance());
}

// Sleeps through the manual clock, and runs an action at one of the sleeps.
class ActingClock : public threads_testing::CManualTickClock {
public:
    // The base class records the sleep first, then the action runs, so its effect is in place
    // before the waiting code looks again.
    void Sleep(int32_t milliseconds) override {
        CManualTickClock::Sleep(milliseconds);
        if (++m_sleeps == actAt && action) action();
    }
    // Counts from 1 over the clock's whole life, not per wait. 0 never matches, because the
    // counter is raised before the comparison.
    int actAt = 0;
    std::function<void()> action;

private:
    int m_sleeps = 0;
};

TEST(DiskLibContext, DiskConnectionsAndTheWaitForThem) {
    CDiskLibContext context;
    ActingClock clock;
    const synch::CScopedTickClock installed(clock);
    logging::log_capture_t capture;
    const std::string timeout = "CDiskLibContext::WaitAllDisksClosed() timeout occured. ";

    // Nothing to wait for, yet no time to look.
    EXPECT_FALSE(context.WaitAllDisksClosed(0));
    EXPECT_FALSE(context.WaitAllDisksClosed(-5));
    // Both calls fail without looking at the registry, and each still writes its warning.
    EXPECT_EQ(capture.CountLinesWith(timeout), 2u);
    EXPECT_TRUE(context.WaitAllDisksClosed(3));
    // With an empty registry the first look succeeds, so a wait of three seconds costs no sleep.
    EXPECT_TRUE(clock.Sleeps().empty());
    EXPECT_EQ(capture.CountLinesWith("Waiting for all VDDK disks to close. Timeout: 3"), 1u);

    context.RegisterDiskConnection("disk A");
    context.RegisterDiskConnection("disk A");
    // Both registrations are traced, although the second adds nothing to the set.
    EXPECT_EQ(capture.CountLinesWith("Registering disk connection: [disk A] ok."), 2u);
    EXPECT_FALSE(context.WaitAllDisksClosed(2));
    // Two rounds give two sleeps of 1000 ms; the third look, after the loop, still finds the disk.
    EXPECT_EQ(clock.Sleeps(), (std::vector<int32_t>{1000, 1000}));
    EXPECT_EQ(capture.CountLinesWith(timeout), 3u);
    EXPECT_EQ(capture.CountLinesWith("Waiting for all VDDK disks to close. Timeout: 2 Failed."), 1u)
        << capture.GetText();

    // A connection that goes during the last wait is seen.
    clock.actAt = 4;
    // The wait before used sleeps 1 and 2, so this one has sleeps 3 and 4. Acting at the 4th
    // empties the registry after the loop's last look, and only the check behind the loop can
    // return true.
    clock.action = [&] { context.UnregisterDiskConnection("disk A"); };
    EXPECT_TRUE(context.WaitAllDisksClosed(2));
    // Still the three warnings from before: the late success must not log a timeout.
    EXPECT_EQ(capture.CountLinesWith(timeout), 3u);
    EXPECT_EQ(capture.CountLinesWith("Unregistering disk connection: [disk A] ok."), 1u) << capture.GetText();

    // One unregistration empties the registry, whatever the number of registrations.
    context.RegisterDiskConnection("disk B");
    context.RegisterDiskConnection("disk B");
    context.UnregisterDiskConnection("disk B");
    // Comparing with the count so far shows that the next wait succeeds at its first look, so one
    // removal was enough for two registrations.
    const size_t sleeps = clock.Sleeps().size();
    EXPECT_TRUE(context.WaitAllDisksClosed(1));
    EXPECT_EQ(clock.Sleeps().size(), sleeps);
}

TEST(DiskLibContext, TrackerBlobs) {
    CDiskLibContext context;
    logging::log_capture_t capture;
    const auto first = boost::make_shared<cnt::byte_array_t>();
    first->push_back('1');
    const auto second = boost::make_shared<cnt::byte_array_t>();
    context.StoreCtkTrackerBlob("key", first);
    EXPECT_EQ(FailureOf([&] { context.StoreCtkTrackerBlob("key", second); }),
              "CTK tracker blob [key] already exists.");
    // Compares pointers: the refused second blob changed nothing, and the getter hands out the
    // stored object itself.
    EXPECT_EQ(context.GetCtkTrackerBlob("key"), first);
    EXPECT_EQ(FailureOf([&] { context.GetCtkTrackerBlob("Key"); }), "CTK tracker blob was not found.");
    // GetCtkTracker fetches its bytes through GetCtkTrackerBlob, so a missing key fails with the
    // same text.
    EXPECT_EQ(FailureOf([&] { context.GetCtkTracker("other"); }), "CTK tracker blob was not found.");
    EXPECT_EQ(capture.CountLinesWith("CTK tracker blob [key] was stored in disklib context."), 1u);

    context.RemoveCtkTrackerBlob("unknown");
    // Removing an unknown key neither throws nor logs.
    EXPECT_EQ(capture.CountLinesWith("was removed"), 0u);
    context.RemoveCtkTrackerBlob("key");
    EXPECT_EQ(capture.CountLinesWith("CTK tracker blob [key] was removed from disklib context."), 1u);
    EXPECT_EQ(FailureOf([&] { context.GetCtkTrackerBlob("key"); }), "CTK tracker blob was not found.");

    // A cursor stored and read back walks the same areas, as often as it is read.
    const auto original = [] {
        // Makes a new cursor at each call, because storing one walks it to its end and the
        // expected text needs an unused one. It covers ten blocks of 4096 bytes, with blocks 1, 2
        // and 7 given to the tracker.
        return boost::make_shared<io::ctk::default_ctk_tracker_cursor_t>(ctktest::Tracker({1, 2, 7}), 4096,
                                                                         10 * 4096);
    };
    context.StoreCtkTracker(original(), "cursor");
    const std::string expected = ctktest::Walk(*original());
    // The second round would fail if reading took the blob out of the map or left a shared read
    // position at its end.
    for (int i = 0; i < 2; ++i) {
        const io::ctk::ctk_tracker_cursor_t::ptr_t replayed = context.GetCtkTracker("cursor");
        EXPECT_EQ(replayed->GetBlockSize(), 4096u);
        EXPECT_EQ(ctktest::Walk(*replayed), expected);
    }
    // Each group starts with the first block and ends with the block after the last. Blocks 1, 2
    // and 7 carry a 1 in the middle and the gaps a 3, so {3,3,7} is the gap of blocks 3 to 6. The
    // neighbours 1 and 2 stay separate areas.
    EXPECT_EQ(expected, "{0,3,1} {1,1,2} {2,1,3} {3,3,7} {7,1,8} {8,3,10}");
}

TEST(DiskLibContext, SharedObjectsAreKeptByWeakReference) {
    CDiskLibContext context;
    auto object = boost::make_shared<int>(5);
    context.SetSharedObject("name", object);
    EXPECT_EQ(context.FindSharedObject("name"), object);
    EXPECT_EQ(context.FindSharedObject("Name"), nullptr);
    // Drops the only strong reference. The entry stays in the map, but its weak pointer can no
    // longer be locked.
    object.reset();
    EXPECT_EQ(context.FindSharedObject("name"), nullptr);
    const auto replacement = boost::make_shared<int>(6);
    // Storing under a name whose object has gone simply overwrites the stale entry.
    context.SetSharedObject("name", replacement);
    EXPECT_EQ(context.FindSharedObject("name"), replacement);
    context.RemoveSharedObject("name");
    // The second removal finds nothing and must pass quietly.
    context.RemoveSharedObject("name");
    EXPECT_EQ(context.FindSharedObject("name"), nullptr);
}

TEST(DiskLibContext, ChangeTrackingMatrixCache) {
    // One range set in a vector, covering ten units from begin; the two matrices are told apart by
    // pointer, not by content.
    const auto matrix = [](uint64_t begin) {
        return boost::make_shared<std::vector<util::rangeset_t>>(1, util::rangeset_t(begin, begin + 10));
    };
    const auto a = matrix(0);
    const auto b = matrix(100);
    EXPECT_EQ(disklib::TryFindChangeTrackingMatrixInCache("x"), nullptr);
    EXPECT_EQ(FailureOf([] { disklib::FindChangeTrackingMatrixInCache("x"); }),
              "Failed to find change tracking matrix 'x' in cache.");
    disklib::StoreChangeTrackingMatrixInCache("x", a);
    // A second store under the same name replaces the first, where a tracker blob would be
    // refused.
    disklib::StoreChangeTrackingMatrixInCache("x", b);
    EXPECT_EQ(disklib::FindChangeTrackingMatrixInCache("x"), b);
    EXPECT_EQ(disklib::TryFindChangeTrackingMatrixInCache("X"), nullptr);
    // The cache functions take no context, so the entry is not tied to an object of this test and
    // has to be removed by hand. The repeated removal checks that an absent name is accepted.
    disklib::RemoveChangeTrackingMatrixFromCache("x");
    disklib::RemoveChangeTrackingMatrixFromCache("x");
    EXPECT_EQ(disklib::TryFindChangeTrackingMatrixInCache("x"), nullptr);
    // A name that looks like format placeholders has to come out unchanged in the message, not be
    // expanded.
    EXPECT_EQ(FailureOf([] { disklib::FindChangeTrackingMatrixInCache("%1 {}"); }),
              "Failed to find change tracking matrix '%1 {}' in cache.");
}

// Records the provider calls in order.
class RecordingProvider : public disklib::IVddkOperations {
public:
    void OperationA(uint64_t value, bool first, bool second) override {
        // std::to_string turns the flags into 1 or 0, so a call with 1, true, false is recorded as
        // "a(1,1,0)".
        calls.push_back("a(" + std::to_string(value) + "," + std::to_string(first) + "," +
                        std::to_string(second) + ")");
    }
    void OperationB(uint64_t value) override { calls.push_back("b(" + std::to_string(value) + ")"); }
    void OperationC() override { calls.push_back("c"); }
    void OperationD(const std::string& text, const boost::shared_ptr<void>& object) override {
        // Records only whether an object was passed, not which one.
        calls.push_back("d(" + text + "," + std::to_string(object != nullptr) + ")");
    }
    void OperationE() override {
        // Recorded before the throw, so that a failing call also shows up in calls.
        calls.push_back("e");
        if (!failure.empty()) throw exc::runtime_exc_t(failure);
    }
    std::string FormatLogCall(const char* format, va_list) override { return format; }

    std::vector<std::string> calls;
    // Empty lets OperationE succeed; otherwise it is the text of the exception thrown.
    std::string failure;
};

TEST(DiskLibContext, VddkOperationsProvider) {
    CDiskLibContext context;
    const std::string missing = "DiskLib VDDK operations not available";
    EXPECT_EQ(context.TryGetVddkOperations(), nullptr);
    EXPECT_EQ(FailureOf([&] { context.GetVddkOperations(); }), missing);
    EXPECT_EQ(FailureOf([&] { context.InvokeVddkOperationA(1, true, false); }), missing);
    EXPECT_EQ(FailureOf([&] { context.InvokeVddkOperationB(2); }), missing);
    EXPECT_EQ(FailureOf([&] { context.InvokeVddkOperationD("t", {}); }), missing);
    // C and E are the two steps Deinitialize makes, so they have to pass without a provider for a
    // context that never had one to shut down.
    EXPECT_EQ(FailureOf([&] { context.InvokeVddkOperationC(); }), kNoFailure);
    EXPECT_EQ(FailureOf([&] { context.InvokeVddkOperationE(); }), kNoFailure);

    const auto provider = boost::make_shared<RecordingProvider>();
    context.SetVddkOperations(provider);
    EXPECT_EQ(context.GetVddkOperations(), provider);
    context.InvokeVddkOperationA(1, true, false);
    context.InvokeVddkOperationB(2);
    context.InvokeVddkOperationC();
    context.InvokeVddkOperationD("text", boost::make_shared<int>(1));
    context.InvokeVddkOperationE();
    EXPECT_EQ(provider->calls, (std::vector<std::string>{"a(1,1,0)", "b(2)", "c", "d(text,1)", "e"}));

    // Cleared so that the next comparison shows only what Deinitialize calls, and in which order.
    provider->calls.clear();
    context.Deinitialize();
    EXPECT_EQ(provider->calls, (std::vector<std::string>{"e", "c"}));
    // Destroyed is a lasting state: asking again fails instead of creating a new interface.
    EXPECT_EQ(FailureOf([&] { context.GetVddkApi(); }), "VDDK instance was destroyed");
}

TEST(DiskLibContext, AFailingShutdownIsLoggedNotThrown) {
    logging::log_capture_t capture;
    const auto provider = boost::make_shared<RecordingProvider>();
    provider->failure = "library is gone";
    {
        CDiskLibContext context;
        // The context ends with the inner scope, while the capture and the provider still exist to
        // be examined.
        context.SetVddkOperations(provider);
    }
    // The throw from E left Deinitialize at once, so C was never called.
    EXPECT_EQ(provider->calls, std::vector<std::string>{"e"});
    EXPECT_EQ(capture.CountLinesWith("Deinitializing Disk lib Failed."), 1u) << capture.GetText();
    EXPECT_EQ(capture.CountLinesWith("Failed to destruct CDiskLibContext"), 1u);
    EXPECT_EQ(capture.CountLinesWith("library is gone"), 1u);
}

// The interface is only kept here, never called: any object stands in for it.
disklib::vddk::api::vddk_api_ptr_t FakeVddkApi() {
    // The pointer shares ownership of this int but holds its address cast to the interface type.
    // Reference counting and expiry therefore work as usual, while calling a method through it
    // would be undefined behaviour.
    const auto object = boost::make_shared<int>(0);
    return disklib::vddk::api::vddk_api_ptr_t(object,
                                              reinterpret_cast<disklib::vddk::api::IVddkApi*>(object.get()));
}

// Installs a creator for one scope and records what it is asked.
struct ScopedCreator {
    explicit ScopedCreator(std::function<disklib::vddk::api::vddk_api_ptr_t()> make) {
        // The installed function captures this, so the object has to stay where it is until its
        // destructor puts the previous creator back.
        previous = disklib::vddk::api::SetVddkApiCreator(
            [this, make](uint32_t major, uint32_t minor, bool vmc, bool fips) {
                // Gives texts such as "8.0 vmc fips"; a flag that is off leaves no trace.
                asked.push_back(std::to_string(major) + "." + std::to_string(minor) + (vmc ? " vmc" : "") +
                                (fips ? " fips" : ""));
                return make();
            });
    }
    ~ScopedCreator() { disklib::vddk::api::SetVddkApiCreator(previous); }
    disklib::vddk::api::vddk_api_creator_t previous;
    std::vector<std::string> asked;
};

TEST(DiskLibContext, VddkInterfaceHolder) {
    {
        CDiskLibContext context;
        // No creator has been installed by this test yet, and the failure is reported at the first
        // request, not when the context is built.
        EXPECT_EQ(FailureOf([&] { context.GetVddkApi(); }), "VDDK interface is not available");
    }
    {
        // Without a version: the configured one, with a warning.
        ScopedCreator creator([] { return FakeVddkApi(); });
        logging::log_capture_t capture;
        CDiskLibContext context;
        const auto api = context.GetVddkApi();
        EXPECT_EQ(context.GetVddkApi(), api);
        // One entry for two requests: the second was answered with the interface already kept.
        EXPECT_EQ(creator.asked, std::vector<std::string>{"6.0"});
        EXPECT_EQ(
            capture.CountLinesWith("VDDK API version is not specified. Using default configuration: 6.0"),
            1u);
        // The first request settled the version at the default, so setting one afterwards is
        // refused just like a second InitVddk.
        EXPECT_EQ(FailureOf([&] { context.InitVddk(7, 0, false, false); }),
                  "VDDK API version is already set");
    }
    {
        // A failed creation keeps nothing; the next call tries again with the stored flags.
        bool fail = true;
        // fail is captured by reference, so the test can turn the same creator from failing to
        // working.
        ScopedCreator creator([&fail]() -> disklib::vddk::api::vddk_api_ptr_t {
            if (fail) throw exc::runtime_exc_t("cannot load");
            return FakeVddkApi();
        });
        CDiskLibContext context;
        context.InitVddk(8, 0, true, true);
        EXPECT_EQ(FailureOf([&] { context.GetVddkApi(); }), "cannot load");
        fail = false;
        // Only a weak pointer is kept and the returned one dies with this statement, which leaves
        // the context as the sole owner.
        boost::weak_ptr<disklib::vddk::api::IVddkApi> weak = context.GetVddkApi();
        // Two equal entries: the failed attempt and the retry both got the version and flags given
        // to InitVddk once.
        EXPECT_EQ(creator.asked, (std::vector<std::string>{"8.0 vmc fips", "8.0 vmc fips"}));
        context.Deinitialize();
        // Shows that Deinitialize really let go of the interface and did not just mark it as
        // destroyed.
        EXPECT_TRUE(weak.expired());
        EXPECT_EQ(FailureOf([&] { context.GetVddkApi(); }), "VDDK instance was destroyed");
        // A repeated shutdown must not throw; the destructor makes one more right after it.
        context.Deinitialize();
    }
}

}  // namespace disklib_context_test
