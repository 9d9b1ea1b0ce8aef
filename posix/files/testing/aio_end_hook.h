#pragma once

// The end of a kernel AIO context observed by tests (header only, not part of the library).

#include <functional>
#include <utility>

#include "posix/files/kernel_aio_context.h"

namespace posixtest {

// Runs `hook` whenever the end of a kernel AIO context has refused new uses and waits for those under
// way, for the scope's lifetime.
class scoped_end_wait_hook_t {
public:
    explicit scoped_end_wait_hook_t(std::function<void()> hook) {
        posix::kernel_aio_context_t::SetEndWaitHookForTesting(std::move(hook));
    }
    ~scoped_end_wait_hook_t() { posix::kernel_aio_context_t::SetEndWaitHookForTesting({}); }
    scoped_end_wait_hook_t(const scoped_end_wait_hook_t&) = delete;
    scoped_end_wait_hook_t& operator=(const scoped_end_wait_hook_t&) = delete;
};

}  // namespace posixtest
