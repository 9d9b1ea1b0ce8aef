#include "posix/files/aio_again_backoff.h"

#include <algorithm>
#include <cerrno>

#include "core/format/format_message.h"
#include "threads/synch/timing.h"

namespace posix {

int32_t aio_again_backoff_t::NextPause() {
    const uint32_t now = synch::GetTickCountMs();
    if (!m_refused) {
        m_refused = true;
        m_since = now;
        m_pause = kFirstPauseMs;
        return m_pause;
    }
    // Tick values wrap: their difference modulo 2^32 is the time passed.
    const uint32_t waited = now - m_since;
    if (waited >= kGiveUpAfterMs) {
        m_refused = false;
        return -1;
    }
    const auto left = static_cast<int32_t>(kGiveUpAfterMs - waited);
    m_pause = std::min({m_pause * 2, kLongestPauseMs, left});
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
