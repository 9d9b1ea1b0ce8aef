#include "core/util/log_hook.h"

#include <unistd.h>

#include <atomic>

#include "core/util/errno_keeper.h"

namespace util {
namespace {

std::atomic<error_log_hook_t> g_errorLogHook{nullptr};

void WriteAll(int fd, const char* data, size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

error_log_hook_t SetErrorLogHook(error_log_hook_t hook) noexcept {
    return g_errorLogHook.exchange(hook);
}

void WriteErrorLog(const std::string& text) noexcept {
    errno_keeper_t keepErrno;
    if (const error_log_hook_t hook = g_errorLogHook.load()) {
        hook(text);
        return;
    }
    WriteAll(STDERR_FILENO, text.data(), text.size());
    WriteAll(STDERR_FILENO, "\n", 1);
}

}  // namespace util
