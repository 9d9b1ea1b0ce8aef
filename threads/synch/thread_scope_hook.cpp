/*
 * Keeps the opener in one process-wide atomic pointer, so that installing it does not race with
 * threads opening their scopes.
 */
#include "threads/synch/thread_scope_hook.h"

#include <atomic>

namespace synch {

namespace {

std::atomic<thread_scope_opener_t> g_opener{nullptr};

}  // namespace

void SetThreadScopeOpener(thread_scope_opener_t opener) {
    g_opener.store(opener);
}

std::shared_ptr<void> OpenThreadScope(const std::string& role, uint64_t parentThreadId) {
    // Loaded once, so the null test and the call use the same pointer.
    const thread_scope_opener_t opener = g_opener.load();
    return opener ? opener(role, parentThreadId) : std::shared_ptr<void>();
}

}  // namespace synch
