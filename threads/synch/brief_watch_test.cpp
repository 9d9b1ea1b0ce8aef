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
    const Case cases[] = {
        {"ready at once", 1, std::chrono::microseconds(50), true, 1},
        {"ready on a later look", 100, std::chrono::seconds(60), true, 100},
        {"never ready, no time given", 0, std::chrono::microseconds(0), false, 1},
        {"never ready", 0, std::chrono::microseconds(50), false, 0},
    };
    for (const Case& c : cases) {
        int looks = 0;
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
    setter.join();
    EXPECT_TRUE(synch::WatchBriefly([&] { return set.load(); }, std::chrono::microseconds(50)));
}

}  // namespace
