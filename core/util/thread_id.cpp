/*
 * Casts glibc's pthread_t, an unsigned long, to a fixed-width integer.
 */
#include "core/util/thread_id.h"

#include <pthread.h>

namespace util {

uint64_t GetCurrentThreadId() noexcept {
    return static_cast<uint64_t>(pthread_self());
}

}  // namespace util
