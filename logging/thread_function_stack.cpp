/*
 * Holds one process-wide provider in an atomic pointer, through which scope traces find their
 * thread's stack.
 */
#include "logging/thread_function_stack.h"

#include <atomic>

namespace logging {
namespace {

constinit std::atomic<thread_function_stack_provider_t> g_provider{nullptr};

}  // namespace

void SetThreadFunctionStackProvider(thread_function_stack_provider_t provider) noexcept {
    g_provider.store(provider, std::memory_order_release);
}

boost::shared_ptr<IThreadFunctionStack> GetCurrentThreadFunctionStack() noexcept {
    // Loaded once, so a concurrent removal cannot null the pointer between the check and the call.
    const auto provider = g_provider.load(std::memory_order_acquire);
    if (!provider) return {};
    try {
        return provider();
    } catch (...) {
        return {};  // a trace without a registered state still traces
    }
}

}  // namespace logging
