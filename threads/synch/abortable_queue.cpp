/*
 * Wires a queue's mutex and condition to its port's completed event, and holds the code that does
 * not depend on the item type.
 */
#include "threads/synch/abortable_queue.h"

#include <boost/make_shared.hpp>

#include "core/exc/runtime_exc.h"

namespace synch {

CAbortableQueueBase::CAbortableQueueBase(const boost::shared_ptr<i_completion_port>& port)
    : m_mutex(boost::make_shared<boost::mutex>()),
      m_condition(boost::make_shared<boost::condition_variable>()),
      m_port(port),
      m_sink(boost_condvar_trigger_sink::AttachToCompletionPort(m_condition, m_mutex, port, true)) {}

void CAbortableQueueBase::RethrowPortFailure(boost::unique_lock<boost::mutex>& lock) const {
    lock.unlock();
    // A throw here leaves lock released; after a normal return the items may have changed, so
    // callers look at them again.
    m_port->RethrowIfFailed();
    lock.lock();
}

void CAbortableQueueBase::ThrowNotEmpty() {
    throw exc::runtime_exc_t("Queue is not empty after waiting.");
}

void CAbortableQueueBase::ThrowZeroCapacity() {
    throw exc::runtime_exc_t("A queue needs a capacity of at least one item.");
}

}  // namespace synch
