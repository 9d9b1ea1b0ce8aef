#pragma once

// The allocation seam of the posix tests (header only, not part of the library): the program's
// global allocation functions (failing_allocation_test.cpp) fail the next allocation of a thread on
// which t_failNextAllocation is set, once, and clear it (a process short of memory for a moment).

namespace posixtest {

inline thread_local bool t_failNextAllocation = false;

// Sets the calling thread's flag for one scope.
class CFailingAllocation {
public:
    CFailingAllocation() { t_failNextAllocation = true; }
    ~CFailingAllocation() { t_failNextAllocation = false; }
    CFailingAllocation(const CFailingAllocation&) = delete;
    CFailingAllocation& operator=(const CFailingAllocation&) = delete;
};

}  // namespace posixtest
