// The posix test program's global allocation functions, the seam of failing_allocation.h: no cases
// of its own. Every other allocation goes to malloc as usual.

#include "posix/files/testing/failing_allocation.h"

#include <cstdlib>
#include <new>

namespace {

void* AllocateUnlessFailing(std::size_t size) {
    if (posixtest::t_failNextAllocation) {
        posixtest::t_failNextAllocation = false;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    return AllocateUnlessFailing(size);
}
void* operator new[](std::size_t size) {
    return AllocateUnlessFailing(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
