#include "posix/processes/poll_functions.h"

#include <cerrno>
#include <string>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "core/util/checked_cast.h"

namespace posix {

void ThrowErrnoExc(int err) {
    throw errno_exc_t(err);
}

bool PollDescriptors(const poll_error_handler_t& onError, pollfd* fds, nfds_t count, const long& timeoutMs) {
    const int timeout = util::checked_cast<int>(timeoutMs);
    for (;;) {
        const int result = ::poll(fds, count, timeout);
        if (result != -1) return result > 0;
        const int error = errno;
        if (error == EINTR || error == EAGAIN) continue;
        onError(error);
        return true;
    }
}

bool PollForRead(const poll_error_handler_t& onError, int fd, const long& timeoutMs, pollfd& pfd) {
    pfd = pollfd{fd, POLLIN, 0};
    return PollDescriptors(onError, &pfd, 1, timeoutMs) && (pfd.revents & POLLIN) != 0;
}

bool PollForWrite(const poll_error_handler_t& onError, int fd, const long& timeoutMs, pollfd& pfd) {
    pfd = pollfd{fd, POLLOUT | POLLWRBAND, 0};
    return PollDescriptors(onError, &pfd, 1, timeoutMs) && (pfd.revents & (POLLOUT | POLLWRBAND)) != 0;
}

bool PollMany(const poll_error_handler_t& onError, const std::unordered_map<int, short>& fdEvents,
              const long& timeoutMs, std::vector<pollfd>& fds) {
    fds.reserve(fds.size() + fdEvents.size());
    for (const auto& [fd, events] : fdEvents)
        fds.push_back(pollfd{fd, events, 0});
    return PollDescriptors(onError, fds.data(), fds.size(), timeoutMs);
}

void CheckPollErrors(const pollfd& pfd) {
    static constexpr const char* kFormat = "Error occurred in pipe: [%1]";
    if (pfd.revents & POLLERR) throw exc::runtime_exc_t(kFormat, std::string("POLLERR"));
    if (pfd.revents & POLLNVAL) throw exc::runtime_exc_t(kFormat, std::string("POLLNVAL"));
}

}  // namespace posix
