#include "core/util/log_hook.h"

#include <unistd.h>

#include <atomic>

#include "core/util/errno_keeper.h"

namespace util {
namespace {

std::atomic<error_log_hook_t> g_errorLogHook{nullptr};
std::atomic<warning_log_hook_t> g_warningLogHook{nullptr};

void WriteAll(int fd, const char* data, size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void WriteThrough(void (*hook)(const std::string&) noexcept, const std::string& text) noexcept {
    errno_keeper_t keepErrno;
    if (hook != nullptr) {
        hook(text);
        return;
    }
    WriteAll(STDERR_FILENO, text.data(), text.size());
    WriteAll(STDERR_FILENO, "\n", 1);
}

}  // namespace

error_log_hook_t SetErrorLogHook(error_log_hook_t hook) noexcept {
    return g_errorLogHook.exchange(hook);
}

void WriteErrorLog(const std::string& text) noexcept {
    WriteThrough(g_errorLogHook.load(), text);
}

warning_log_hook_t SetWarningLogHook(warning_log_hook_t hook) noexcept {
    return g_warningLogHook.exchange(hook);
}

void WriteWarningLog(const std::string& text) noexcept {
    WriteThrough(g_warningLogHook.load(), text);
}

}  // namespace util
