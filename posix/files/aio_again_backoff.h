#pragma once

#include <cstdint>

#include "core/exc/errno_exc.h"

namespace posix {

// How a submission that the kernel refuses for now is tried again. io_submit answers EAGAIN when it
// cannot queue the request for want of resources (the context's ring is full, or the kernel is
// short of memory), and a moment later the same submission may go through; a refusal that lasts must
// still end the requests it holds back, with a text that says why. So the pauses between tries double
// from 1 ms to at most 256 ms, and once a request has waited behind the kernel's refusals for 5 s it
// fails with KernelRefusedForWantOfResources. Each request's wait counts from the moment refusals
// first held it back (its own refusal, or the refusal of the request it waits behind), so that a
// request queued behind others does not wait for the bounds of all of them in turn.
//
// The bound is measured on the monotonic clock (synch::GetMonotonicMs), which a change of the system
// time does not move; the pauses are synch::Sleep's. Tests replace both through the tick clock.
//
// One per submitter (a caller's submission, or a reader's dispatching thread); not shared.
class aio_again_backoff_t {
public:
    static constexpr int32_t kFirstPauseMs = 1;
    static constexpr int32_t kLongestPauseMs = 256;
    static constexpr uint32_t kGiveUpAfterMs = 5000;

    // Now, on the clock of the bound.
    static uint64_t Now();
    // Whether a request held back since `since` has waited its bound at `now`.
    static bool IsOver(uint64_t since, uint64_t now);

    // After a refusal at `now` of a request held back since `since`: the pause before its next try,
    // never reaching past its bound, or -1 once the bound has passed (the next refusal then starts
    // with the first pause again).
    int32_t NextPause(uint64_t since, uint64_t now);
    // A submission went through: the next refusal starts with the first pause.
    void Reset() { m_pause = 0; }

private:
    int32_t m_pause = 0;  // the last pause given; 0 before a refusal
};

// The failure of a request that the kernel kept refusing for want of resources.
errno_exc_t KernelRefusedForWantOfResources();

}  // namespace posix
