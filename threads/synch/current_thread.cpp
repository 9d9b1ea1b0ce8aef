#include "threads/synch/current_thread.h"

#include <sys/prctl.h>

#include "core/util/thread_id.h"

namespace synch {

uint64_t GetCurrentThreadId() {
    return util::GetCurrentThreadId();
}

void SetCurrentThreadName(const std::string& name) {
    // The kernel cuts the name itself; a failure only leaves the inherited name.
    prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
}

}  // namespace synch
