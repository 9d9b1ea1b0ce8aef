/*
 * Ties a thread's entry in the registry to the life of a scope object: the constructor builds the
 * state and registers it, the destructor takes it out again, and either can write a log line.
 */
#include "logging/files/thread_states/thread_state_scope.h"

#include <boost/make_shared.hpp>

#include "core/format/format_message.h"
#include "logging/log_section.h"

namespace monitoring {

CThreadStateScope::CThreadStateScope(const std::string& role, uint64_t parentThreadId)
    : m_state(boost::make_shared<CThreadState>(role)), m_registry(CThreadStatesCollection::Instance()) {
    if (m_registry->IsLogThreadEvents())
        logging::default_section.Info(
            FormatMessage("Thread started.  Role: '%1', thread id: %2, parent id: %3.", role,
                          m_state->GetThreadId(), parentThreadId));
    m_registry->Register(m_state);
}

CThreadStateScope::~CThreadStateScope() {
    try {
        // A destructor must not let an exception out; catching it here also lets the finish line
        // below be reached.
        m_registry->Unregister(m_state);
    } catch (...) {
        // only a broken lock gets here; the state goes with the scope all the same
    }
    if (m_registry->IsLogThreadEvents())
        logging::default_section.Info(FormatMessage("Thread finished. Role: '%1'.", m_state->GetRole()));
}

}  // namespace monitoring
