#include "posix/processes/child_setup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <exception>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"

namespace posix {
namespace {

constexpr int kMaskFailure = -1;
constexpr size_t kMaxKept = 16;
// The kernel's default ceiling of any process's descriptor limit (fs.nr_open), for a hard limit
// that says none.
constexpr unsigned kNoProcTop = 1u << 20;

// The record getdents64 fills in, which glibc declares for no one.
struct SDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// Closes [first, last] (both inclusive), by close_range or, where that is refused, by the listing.
void CloseRange(unsigned first, unsigned last) noexcept {
    if (first > last) return;
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, first, last, 0) == 0) return;
#endif
    CloseRangeByListing(first, last);
}

}  // namespace

void CloseRangeByListing(unsigned first, unsigned last) noexcept {
    if (first > last) return;
    // The open descriptors as the kernel lists them: a descriptor above a lowered soft
    // RLIMIT_NOFILE is still open and still listed. getdents64 straight, since readdir allocates.
    const int folder = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        alignas(8) char buffer[4096];
        for (;;) {
            const long got = ::syscall(SYS_getdents64, folder, buffer, sizeof(buffer));
            if (got <= 0) break;
            for (long at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const SDirent64*>(buffer + at);
                at += entry->d_reclen;
                unsigned fd = 0;
                bool number = entry->d_name[0] != '\0';
                for (const char* c = entry->d_name; *c && number; ++c) {
                    number = *c >= '0' && *c <= '9' && fd <= (UINT_MAX - 9) / 10;
                    fd = fd * 10 + static_cast<unsigned>(*c - '0');
                }
                if (number && fd >= first && fd <= last && static_cast<int>(fd) != folder)
                    ::close(static_cast<int>(fd));
            }
        }
        ::close(folder);
        return;
    }
    // Without /proc: every number up to the hard limit, which no descriptor can lie above (the
    // soft one may have been lowered below descriptors already open).
    rlimit limit{};
    unsigned top = kNoProcTop;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_max != RLIM_INFINITY)
        top = static_cast<unsigned>(std::min<rlim_t>(limit.rlim_max, INT_MAX));
    for (unsigned fd = first; fd <= last && fd < top; ++fd)
        ::close(static_cast<int>(fd));
}

int ResetSignalHandlersNoThrow(int& failedSignal) noexcept {
    failedSignal = kMaskFailure;
    sigset_t empty;
    if (::sigemptyset(&empty) != 0) return errno;
    if (::sigprocmask(SIG_SETMASK, &empty, nullptr) != 0) return errno;
    for (int number = 1; number <= 31; ++number) {
        if (number == SIGKILL || number == SIGSTOP) continue;
        if (::signal(number, SIG_DFL) == SIG_ERR) {
            failedSignal = number;
            return errno;
        }
    }
    failedSignal = 0;
    return 0;
}

void ResetSignalHandlers() {
    try {
        sigset_t empty;
        if (::sigemptyset(&empty) != 0) throw errno_exc_t("Failed to creat empty sigset.", errno);
        if (::sigprocmask(SIG_SETMASK, &empty, nullptr) != 0)
            throw errno_exc_t("Failed to clear sigprocmask.", errno);
        for (int number = 1; number <= 31; ++number) {
            if (number == SIGKILL || number == SIGSTOP) continue;
            if (::signal(number, SIG_DFL) == SIG_ERR) {
                const int error = errno;
                throw errno_exc_t("Failed to set default handler for signal: %1.", std::to_string(number),
                                  error);
            }
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to clear signal handlers.", e);
    }
}

void CloseDescriptorsExcept(const int* keep, size_t count) noexcept {
    // A fixed array: no allocation between fork and exec.
    int sorted[kMaxKept];
    size_t used = 0;
    for (size_t i = 0; i < count && used < kMaxKept; ++i)
        if (keep[i] > 2) sorted[used++] = keep[i];
    std::sort(sorted, sorted + used);
    unsigned next = 3;
    for (size_t i = 0; i < used; ++i) {
        const auto kept = static_cast<unsigned>(sorted[i]);
        if (kept > next) CloseRange(next, kept - 1);
        if (kept >= next) next = kept + 1;
    }
    CloseRange(next, UINT_MAX);
}

int DecodeExitStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        throw exc::runtime_exc_t("Child process has been terminated by signal [%1].", WTERMSIG(status));
    throw exc::runtime_exc_t("Unexpected status: [" + std::to_string(status) + "].", status);
}

}  // namespace posix
