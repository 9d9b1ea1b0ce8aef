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

// The cell is the level itself: it follows Inc/Dec, a write through it sets the level, it outlives a
// return to 0 and the making and dropping of other counters' cells (AddressSanitizer would see a
// stale address), and each thread has its own.
TEST(IndentCounterTest, TheCellPointerIsTheCallingThreadsLevel) {
    indent_counter_t counter;
    int* const cell = GetIndentPtr(counter);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(*cell, 0);
    IncIndent(counter);
    EXPECT_EQ(*cell, 1);
    for (int i = 0; i < 8; ++i) {
        indent_counter_t other;
        IncIndent(other);
        DecIndent(other);
    }
    DecIndent(counter);
    DecIndent(counter);
    EXPECT_EQ(*cell, 0);
    EXPECT_EQ(GetIndentPtr(counter), cell);
    *cell = 3;
    EXPECT_EQ(GetIndent(counter), 3);
    int* otherThreadsCell = cell;
    int otherThreadsLevel = -1;
    std::thread([&] {
        otherThreadsCell = GetIndentPtr(counter);
        otherThreadsLevel = *otherThreadsCell;
    }).join();
    EXPECT_NE(otherThreadsCell, cell);
    EXPECT_EQ(otherThreadsLevel, 0);
    *cell = 0;
}

// Once the thread's cells are destroyed there is no cell to hand out.
TEST(IndentCounterTest, NoCellPointerAfterTheThreadsCellsAreGone) {
    struct SLateAsker {
        const indent_counter_t* counter = nullptr;
        bool* gotCell = nullptr;
        ~SLateAsker() {
            if (counter != nullptr) *gotCell = GetIndentPtr(*counter) != nullptr;
        }
    };
    indent_counter_t counter;
    bool gotCell = true;
    std::thread([&] {
        thread_local SLateAsker late;  // made first, so destroyed last
        GetIndentPtr(counter);         // makes the thread's cells
        late.counter = &counter;
        late.gotCell = &gotCell;
    }).join();
    EXPECT_FALSE(gotCell);
}

}  // namespace
}  // namespace logging
