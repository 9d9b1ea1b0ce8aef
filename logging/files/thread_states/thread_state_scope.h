#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "logging/files/thread_states/thread_state.h"
#include "logging/files/thread_states/thread_states_collection.h"

namespace monitoring {

// Registers the calling thread's state for the life of the thread body, and writes the thread's
// start and finish lines when the registry asks for them. Lives on the stack of the thread it
// describes; it keeps the registry alive until it ends.
class CThreadStateScope {
public:
    CThreadStateScope(const std::string& role, uint64_t parentThreadId);
    ~CThreadStateScope();
    CThreadStateScope(const CThreadStateScope&) = delete;
    CThreadStateScope& operator=(const CThreadStateScope&) = delete;

    const boost::shared_ptr<CThreadState>& GetState() const { return m_state; }

private:
    boost::shared_ptr<CThreadState> m_state;
    boost::shared_ptr<CThreadStatesCollection> m_registry;
};

}  // namespace monitoring
