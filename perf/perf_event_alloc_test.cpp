// A disabled event must cost its test alone: these cases count the heap allocations made while
// events are emitted, with a replacement of the global allocation functions for this binary.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "perf/perf_events.h"

namespace {

// Kept per thread, so allocations made by other threads do not disturb the count.
thread_local bool t_counting = false;
thread_local long t_allocations = 0;

// Serves both forms of operator new. A size of zero asks for one byte, because malloc(0) may
// return null and that would be reported here as out of memory.
void* CountedAllocation(std::size_t size) {
    if (t_counting) ++t_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

// Counts this thread's allocations during its own lifetime. Two must not overlap on one thread:
// the inner one would reset the outer's count, and its destructor would stop the counting for
// both.
class AllocationCounter {
public:
    AllocationCounter() {
        t_allocations = 0;
        t_counting = true;
    }
    ~AllocationCounter() { t_counting = false; }
    long Count() const { return t_allocations; }
};

TEST(PerfEventAllocations, DisabledEventAllocatesNothing) {
    // Only 0x0A09 is enabled, and no log is open, so an enabled event is built and then dropped.
    perf::CPerfEventTable table;
    table.EnableEvent(0x0A09);
    perf::CPerfManager::Instance().CloseLog();
    perf::CPerfManager::Instance().SetEventTable(table);

    // The arguments and containers are made before a counter exists, since the long string, the
    // vector and the list node allocate on their own.
    const perf::CPerfEventArg text{std::string("a path long enough to live on the heap, not in the string")};
    const perf::CPerfEventArg number{uint64_t{7}};
    const std::vector<const perf::CPerfEventArg*> vector{&text, &number};
    std::list<perf::CPerfEventArg> list;
    list.emplace_back(int32_t{1});
    {
        AllocationCounter counter;
        perf::PerfEvent(0x0A0A);
        perf::PerfEvent(0x0A0A, 1);
        perf::PerfEvent(0x0A0A, 1, 2);
        perf::PerfEvent(0x0A0A, 1, uint64_t{2});
        perf::PerfEvent(0x0A0A, 1, uint64_t{2}, 3);
        perf::PerfEvent(0x0A0A, text);
        perf::PerfEvent(0x0A0A, text, number);
        perf::PerfEvent(0x0A0A, text, number, text);
        perf::PerfEvent(0x0A0A, text, number, text, number);
        perf::PerfEvent(0x0A0A, vector);
        perf::PerfEvent(0x0A0A, list);
        EXPECT_EQ(0, counter.Count()) << "a disabled identifier builds nothing";
    }
    {
        AllocationCounter counter;
        perf::PerfEvent(0x0A09, 1, uint64_t{2});
        EXPECT_EQ(0, counter.Count()) << "the fixed forms build on the stack";
    }
    {
        // This scope proves that the counter works: if the replaced operators were not in use, the
        // zero counts above would pass without showing anything.
        AllocationCounter counter;
        perf::PerfEvent(0x0A09, text, number);
        EXPECT_LT(0, counter.Count()) << "the counter sees the generic forms' buffers";
    }
    // The manager is shared by the whole process, so the test's table must not stay behind for
    // later tests.
    perf::CPerfManager::Instance().SetEventTable(perf::CPerfEventTable());
}

}  // namespace

// The replacements belong together: memory comes from malloc, so the delete forms below must
// return it with free.
void* operator new(std::size_t size) {
    return CountedAllocation(size);
}
void* operator new[](std::size_t size) {
    return CountedAllocation(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
// The sized forms ignore the size, which free does not need.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
