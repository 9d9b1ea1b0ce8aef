#include "io/message/message_deserialization_context.h"

#include <boost/thread/lock_guard.hpp>

#include "core/exc/runtime_exc.h"
#include "io/message/generic_message_factory.h"
#include "io/message/message_class.h"

namespace io::message {

namespace {
using context_lock_t = boost::lock_guard<boost::mutex>;
}

CMessageDeserializationContext::CMessageDeserializationContext() {
    const boost::shared_ptr<IMessageFactory> generic = CreateGenericMessageFactory();
    m_factoriesByClass.emplace(kGenericMessageClass, generic);
    m_factoriesByClass.emplace(kExceptionMessageClass, generic);
}

void CMessageDeserializationContext::RegisterFactory(uint32_t messageClass,
                                                     const boost::shared_ptr<IMessageFactory>& factory) {
    // An empty entry would be refused as registered by RegisterFactory and as missing by GetFactory.
    if (!factory) {
        throw exc::runtime_exc_t("Message factory for message class [%1] is not specified.",
                                 MessageClassToString(messageClass));
    }
    context_lock_t lock(m_lock);
    if (!m_factoriesByClass.emplace(messageClass, factory).second) {
        throw exc::runtime_exc_t("Message factory is already registered for message type [%1]",
                                 MessageClassToString(messageClass));
    }
}

boost::shared_ptr<IMessageFactory> CMessageDeserializationContext::FindFactory(uint32_t messageClass) const {
    context_lock_t lock(m_lock);
    const auto it = m_factoriesByClass.find(messageClass);
    return it == m_factoriesByClass.end() ? boost::shared_ptr<IMessageFactory>() : it->second;
}

boost::shared_ptr<IMessageFactory> CMessageDeserializationContext::GetFactory(uint32_t messageClass) const {
    boost::shared_ptr<IMessageFactory> factory = FindFactory(messageClass);
    if (!factory) {
        throw exc::runtime_exc_t("Message factory is not registered for message class [%1]",
                                 MessageClassToString(messageClass));
    }
    return factory;
}

}  // namespace io::message
