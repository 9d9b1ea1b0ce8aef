#include "logging/indent_counter.h"

#include <gtest/gtest.h>

#include <thread>

namespace logging {
namespace {

// Destroyed after the thread's indent cells when it is made before them: thread-local objects go
// in the reverse order of their construction.
struct SLateIndenter {
    const indent_counter_t* counter = nullptr;
    int* levelSeen = nullptr;
    ~SLateIndenter() {
        if (counter == nullptr) return;
        IncIndent(*counter);
        *levelSeen = GetIndent(*counter);
        DecIndent(*counter);
    }
};

TEST(IndentCounterTest, LevelsArePerCounterAndPerThread) {
    indent_counter_t a;
    indent_counter_t b;
    IncIndent(a);
    IncIndent(a);
    IncIndent(b);
    EXPECT_EQ(2, GetIndent(a));
    EXPECT_EQ(1, GetIndent(b));
    int otherThread = -1;
    std::thread([&] { otherThread = GetIndent(a); }).join();
    EXPECT_EQ(0, otherThread);
    DecIndent(a);
    DecIndent(a);
    DecIndent(a);  // below 0 changes nothing
    DecIndent(b);
    EXPECT_EQ(0, GetIndent(a));
    EXPECT_EQ(0, GetIndent(b));
}

TEST(IndentCounterTest, ObjectsDestroyedAfterTheThreadsCellsStillIndentSafely) {
    indent_counter_t counter;
    int levelSeen = -1;
    std::thread([&] {
        thread_local SLateIndenter late;  // made first, so destroyed last
        IncIndent(counter);               // makes the thread's cells
        DecIndent(counter);
        late.counter = &counter;
        late.levelSeen = &levelSeen;
    }).join();
    // The late object's lines go unindented instead of writing into freed cells.
    EXPECT_EQ(0, levelSeen);
}

}  // namespace
}  // namespace logging
