#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <map>

#include "io/message/message_factory.h"

namespace io::message {

// The factories that turn received messages into objects, by message class. A new context holds
// one generic message factory under the generic and the exception classes; entries are never
// removed. The process context owns the process's one instance.
//
// Any thread: every operation holds m_lock (not recursive) from start to end and calls nothing
// but the table and the name of a class while it holds it.
class CMessageDeserializationContext {
public:
    CMessageDeserializationContext();
    CMessageDeserializationContext(const CMessageDeserializationContext&) = delete;
    CMessageDeserializationContext& operator=(const CMessageDeserializationContext&) = delete;

    // Adds the factory for a class that has none; a class that has one is refused and keeps it.
    void RegisterFactory(uint32_t messageClass, const boost::shared_ptr<IMessageFactory>& factory);
    // The class's factory, or an empty pointer.
    boost::shared_ptr<IMessageFactory> FindFactory(uint32_t messageClass) const;
    // The class's factory; a class without one is refused.
    boost::shared_ptr<IMessageFactory> GetFactory(uint32_t messageClass) const;

private:
    mutable boost::mutex m_lock;
    std::map<uint32_t, boost::shared_ptr<IMessageFactory>> m_factoriesByClass;  // guarded by m_lock
};

}  // namespace io::message
