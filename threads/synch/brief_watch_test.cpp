/*
 * Checks the spinning watch by counting how often it calls the predicate, and the rule by which
 * the last reported wait decides whether to spin at all. The looks are counted because elapsed
 * time would vary from run to run.
 */
#include "threads/synch/brief_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(BriefWatch, EndsAtTheFirstLookThatSucceedsOrWhenTheLimitHasPassed) {
    struct Case {
        const char* name;
        int readyAtLook;  // 0: never
        std::chrono::microseconds limit;
        bool watched;
        int looks;  // 0: more than one, how many depends on the clock
    };
    // The 100th look lies past the first clock reading, at look 64, so that case shows the loop
    // going on while time is left; its 60 s limit keeps a slow machine from ending it early.
    const Case cases[] = {
        {"ready at once", 1, std::chrono::microseconds(50), true, 1},
        {"ready on a later look", 100, std::chrono::seconds(60), true, 100},
        {"never ready, no time given", 0, std::chrono::microseconds(0), false, 1},
        {"never ready", 0, std::chrono::microseconds(50), false, 0},
    };
    for (const Case& c : cases) {
        int looks = 0;
        // looks is 1 at the first call, so a readyAtLook of 0 never matches.
        const bool watched = synch::WatchBriefly([&] { return ++looks == c.readyAtLook; }, c.limit);
        EXPECT_EQ(watched, c.watched) << c.name;
        if (c.looks != 0)
            EXPECT_EQ(looks, c.looks) << c.name;
        else
            EXPECT_GT(looks, 1) << c.name;
    }
}

TEST(BriefWatch, SeesWhatAnotherThreadSets) {
    std::atomic<bool> set{false};
    std::thread setter([&] { set = true; });
    // Joined first, so the flag is set before the watch starts and the short limit cannot make the
    // test flaky.
    setter.join();
    EXPECT_TRUE(synch::WatchBriefly([&] { return set.load(); }, std::chrono::microseconds(50)));
}

TEST(BriefWatch, WatchesOnlyWhileTheWaitsBeforeEndedWithinTheLimit) {
    using std::chrono::microseconds;
    struct Case {
        const char* name;
        microseconds limit;
        microseconds lastWait;  // negative: no wait reported yet
        bool looks;
    };
    const Case cases[] = {
        {"no wait yet", microseconds(50), microseconds(-1), true},
        {"the last wait was short", microseconds(50), microseconds(10), true},
        {"the last wait took the limit", microseconds(50), microseconds(50), true},
        {"the last wait took longer", microseconds(50), microseconds(51), false},
        {"no time given", microseconds(0), microseconds(-1), false},
    };
    for (const Case& c : cases) {
        synch::brief_watch_t watch(c.limit);
        // Without a report the stored wait stays 0, which counts as short.
        if (c.lastWait.count() >= 0) watch.Waited(c.lastWait);
        int looks = 0;
        // The predicate holds at its first look, so a false result means that Watch did not look.
        EXPECT_EQ(watch.Watch([&] { return ++looks == 1; }), c.looks) << c.name;
        EXPECT_EQ(looks, c.looks ? 1 : 0) << c.name;
        EXPECT_EQ(watch.IsWorthIt(), c.looks) << c.name;
    }
}

TEST(BriefWatch, AShortWaitAfterALongOneBringsTheWatchBack) {
    synch::brief_watch_t watch(std::chrono::microseconds(50));
    // 2 ms is 2,000,000 ns against a limit of 50,000; the 5,000 ns reported next replaces it, as
    // no average is kept.
    watch.Waited(std::chrono::milliseconds(2));
    EXPECT_FALSE(watch.IsWorthIt());
    watch.Waited(std::chrono::microseconds(5));
    EXPECT_TRUE(watch.IsWorthIt());
}

}  // namespace
