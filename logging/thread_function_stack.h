#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

namespace logging {

// What a scope trace tells the thread-state registry: the operation the thread is in. The
// registry lives in a higher layer, which installs a provider at start-up; until then (and for
// threads it does not know) traces register nowhere.
//
// A stack is used only by its own thread.
class IThreadFunctionStack {
public:
    virtual ~IThreadFunctionStack() = default;
    virtual void PushFunction(const std::string& name) = 0;
    virtual void PopFunction() = 0;
};

// Returns the calling thread's stack, or an empty pointer. Must not throw.
using thread_function_stack_provider_t = boost::shared_ptr<IThreadFunctionStack> (*)();

// Installs the provider (nullptr removes it). Any thread.
void SetThreadFunctionStackProvider(thread_function_stack_provider_t provider) noexcept;

// The calling thread's stack from the installed provider; empty without one.
boost::shared_ptr<IThreadFunctionStack> GetCurrentThreadFunctionStack() noexcept;

}  // namespace logging
