#pragma once

#include <poll.h>

#include <functional>
#include <unordered_map>
#include <vector>

namespace posix {

// Called with errno when poll fails with anything but EINTR or EAGAIN.
using poll_error_handler_t = std::function<void(int)>;

// Throws posix::errno_exc_t for the errno value alone.
[[noreturn]] void ThrowErrnoExc(int err);

// poll(2) over the descriptors: true when at least one reported events. The time-out must fit an
// int (else exc::CRuntimeExcWithStack "Unable to cast value ..."); negative waits without limit,
// 0 does not wait. EINTR and EAGAIN poll again with the full time-out; any other failure goes to
// onError (an empty handler throws std::bad_function_call) and, when it returns, gives true.
bool PollDescriptors(const poll_error_handler_t& onError, pollfd* fds, nfds_t count, const long& timeoutMs);

// One descriptor; pfd receives the result. True when it became readable (POLLIN), or writable
// (POLLOUT or POLLWRBAND). A hang-up alone gives false.
bool PollForRead(const poll_error_handler_t& onError, int fd, const long& timeoutMs, pollfd& pfd);
bool PollForWrite(const poll_error_handler_t& onError, int fd, const long& timeoutMs, pollfd& pfd);

// Appends one pollfd per map entry to fds (after what it holds) and polls the whole vector.
bool PollMany(const poll_error_handler_t& onError, const std::unordered_map<int, short>& fdEvents,
              const long& timeoutMs, std::vector<pollfd>& fds);

// exc::runtime_exc_t "Error occurred in pipe: [POLLERR]" (or POLLNVAL) when the result has one.
void CheckPollErrors(const pollfd& pfd);

}  // namespace posix
