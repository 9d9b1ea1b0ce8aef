#pragma once

#include <cstdint>

#include "core/exc/errno_exc.h"

namespace posix {

// How a submission that the kernel refuses for now is tried again. io_submit answers EAGAIN when it
// cannot queue the request for want of resources (the context's ring is full, or the kernel is
// short of memory), and a moment later the same submission may go through; a refusal that lasts must
// still end the requests it holds back, with a text that says why. So the pauses between tries double
// from 1 ms to at most 256 ms, and once the kernel has refused for 5 s from the first refusal the
// requests that could not go fail with KernelRefusedForWantOfResources. Pauses and time are the tick
// clock's (synch::Sleep, synch::GetTickCountMs), which tests replace.
//
// One per submitter (a caller's submission, or a reader's dispatching thread); not shared.
class aio_again_backoff_t {
public:
    static constexpr int32_t kFirstPauseMs = 1;
    static constexpr int32_t kLongestPauseMs = 256;
    static constexpr uint32_t kGiveUpAfterMs = 5000;

    // After a refusal: the pause to make before the next try, or -1 once the refusals have lasted
    // kGiveUpAfterMs (the next refusal then starts afresh).
    int32_t NextPause();
    // A submission went through: the next refusal starts afresh.
    void Reset() { m_refused = false; }

private:
    bool m_refused = false;
    uint32_t m_since = 0;  // tick of the first refusal
    int32_t m_pause = 0;   // the last pause given
};

// The failure of a request that the kernel kept refusing for want of resources.
errno_exc_t KernelRefusedForWantOfResources();

}  // namespace posix
