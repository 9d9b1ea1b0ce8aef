/*
 * Drives CSingletonManager through concurrent first requests, a throwing constructor, removal and
 * disposal. The tests share the process-wide registry and the static counters, so an instance made
 * in one test may still be there in the next. The last test therefore opens the registry again
 * after disposing it.
 */
#include "core/util/singleton_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>

#include "core/exc/runtime_exc.h"

namespace util {
namespace {

struct counter_t {
    static inline std::atomic<int> made{0};
    static inline std::atomic<int> destroyed{0};
    counter_t() { ++made; }
    ~counter_t() { ++destroyed; }
};

// The exchange resets the flag before the throw, so one armed failure hits one construction and
// the next succeeds.
struct flaky_t {
    static inline bool failNext = false;
    flaky_t() {
        if (std::exchange(failNext, false)) throw exc::runtime_exc_t("construction fails");
    }
};

struct dependent_t {
    // A constructor that asks for another singleton.
    boost::shared_ptr<counter_t> counter = CSingletonManager::GetSingleton<counter_t>();
};

TEST(SingletonManager, OneInstanceAcrossThreads) {
    std::vector<boost::shared_ptr<counter_t>> got(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] { got[i] = CSingletonManager::GetSingleton<counter_t>(); });
    for (auto& t : threads)
        t.join();
    for (const auto& p : got)
        EXPECT_EQ(p, got[0]);
    // The constructor of dependent_t asks for counter_t while its own request still holds the
    // registry's mutex, and must get the instance the threads share.
    EXPECT_EQ(CSingletonManager::GetSingleton<dependent_t>()->counter, got[0]);
}

TEST(SingletonManager, AFailedConstructionLeavesNoEntry) {
    // An instance left in the registry would be returned without running the constructor, and the
    // armed failure would not happen.
    CSingletonManager::RemoveSingleton<flaky_t>();
    flaky_t::failNext = true;
    try {
        CSingletonManager::GetSingleton<flaky_t>();
        FAIL();
    } catch (const exc::runtime_exc_t& e) {
        // The constructor's own message stays first and the trace is added as the last part.
        EXPECT_EQ(e.GetMessageParts().at(0).text, "construction fails");
        EXPECT_EQ(e.GetMessageParts().back().text,
                  std::string("Failed to get singleton. Type: [") + typeid(flaky_t).name() + "]");
    }
    EXPECT_TRUE(CSingletonManager::GetSingleton<flaky_t>());
}

TEST(SingletonManager, RemoveAndDispose) {
    const auto first = CSingletonManager::GetSingleton<counter_t>();
    CSingletonManager::RemoveSingleton<counter_t>();
    CSingletonManager::RemoveSingleton<counter_t>();  // absent: no error
    const auto second = CSingletonManager::GetSingleton<counter_t>();
    // first still holds the old object, so the new one cannot have been placed at the same
    // address.
    EXPECT_NE(first, second);

    const int destroyedBefore = counter_t::destroyed;
    CSingletonManager::Dispose();
    try {
        CSingletonManager::GetSingleton<counter_t>();
        FAIL();
    } catch (const CSingletonManagerIsNotInitializedExc& e) {
        EXPECT_EQ(e.GetMessageParts().at(0).text, "Singleton manager is not initialized");
    }
    // Removing from a closed registry finds no entry and returns quietly.
    CSingletonManager::RemoveSingleton<counter_t>();
    CSingletonManager::Initialize();
    // The manager let go of its reference; ours keeps the old instance alive.
    EXPECT_EQ(counter_t::destroyed, destroyedBefore);
    EXPECT_NE(CSingletonManager::GetSingleton<counter_t>(), second);
}

}  // namespace
}  // namespace util
