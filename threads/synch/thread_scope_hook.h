#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace synch {

// A scope that a higher layer (the thread-state registry) opens on every worker thread before the
// thread's function runs, with the thread's role (its name) and the id of the thread that started it;
// it is released when the function has ended. Installed once at start-up; none is installed by default.
using thread_scope_opener_t = std::shared_ptr<void> (*)(const std::string& role, uint64_t parentThreadId);

void SetThreadScopeOpener(thread_scope_opener_t opener);
// Opens the installed scope, or returns an empty pointer.
std::shared_ptr<void> OpenThreadScope(const std::string& role, uint64_t parentThreadId);

}  // namespace synch
