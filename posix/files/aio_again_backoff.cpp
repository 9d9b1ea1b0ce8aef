#include "posix/files/aio_again_backoff.h"

#include <algorithm>
#include <cerrno>

#include "core/format/format_message.h"
#include "threads/synch/timing.h"

namespace posix {

namespace {

// The time a request held back since `since` has waited at `now`; a clock that went back (a test's
// clock only) counts as no time.
uint64_t Waited(uint64_t since, uint64_t now) {
    return now > since ? now - since : 0;
}

}  // namespace

uint64_t aio_again_backoff_t::Now() {
    return synch::GetMonotonicMs();
}

bool aio_again_backoff_t::IsOver(uint64_t since, uint64_t now) {
    return Waited(since, now) >= kGiveUpAfterMs;
}

int32_t aio_again_backoff_t::NextPause(uint64_t since, uint64_t now) {
    if (IsOver(since, now)) {
        m_pause = 0;
        return -1;
    }
    const auto left = static_cast<int32_t>(kGiveUpAfterMs - Waited(since, now));
    m_pause = std::min({m_pause == 0 ? kFirstPauseMs : m_pause * 2, kLongestPauseMs, left});
    return m_pause;
}

errno_exc_t KernelRefusedForWantOfResources() {
    return errno_exc_t(
        FormatMessage("The kernel refused the asynchronous request for want of resources: io_submit "
                      "kept answering EAGAIN for %1 ms.",
                      aio_again_backoff_t::kGiveUpAfterMs),
        EAGAIN);
}

}  // namespace posix
