#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <exception>
#include <string>

namespace synch::watchdog {
class CWatchdogThread;
}  // namespace synch::watchdog

namespace util {

namespace detail {
// Writes the text of a failed removal as an error line of the default section; never throws.
void LogFailedRemoval(const std::exception& e) noexcept;
}  // namespace detail

// Registers an operation with a watchdog for the lifetime of a block, so that a call which hangs
// longer than its timeout is reported and ends the process; the operation is removed when the block
// ends, also when it ends by an exception. Registering writes no line; a removal that fails is
// logged as an error and never thrown. Keeps the watchdog alive meanwhile. Local to the thread that
// runs the operation (the watchdog signals the registering thread).
template <class Watchdog>
class CScopedRegistrationT {
public:
    CScopedRegistrationT(const boost::shared_ptr<Watchdog>& watchdog, const std::string& name,
                         int timeoutSeconds)
        : m_watchdog(watchdog), m_id(m_watchdog->AddOperation(name, timeoutSeconds)) {}

    ~CScopedRegistrationT() {
        try {
            m_watchdog->RemoveOperation(m_id);
        } catch (const std::exception& e) {
            detail::LogFailedRemoval(e);
        }
    }

    CScopedRegistrationT(const CScopedRegistrationT&) = delete;
    CScopedRegistrationT& operator=(const CScopedRegistrationT&) = delete;

private:
    boost::shared_ptr<Watchdog> m_watchdog;
    uint32_t m_id;
};

// The guard over the process's watchdog thread.
using CScopedRegistration = CScopedRegistrationT<synch::watchdog::CWatchdogThread>;

}  // namespace util
