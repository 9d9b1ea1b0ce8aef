#include "io/output/cout_multiplexor.h"

#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>
#include <cstdint>
#include <vector>

#include "core/format/format_message.h"
#include "logging/log_section.h"

namespace io {

namespace {
constexpr int kAsyncNotification = 2;
using registry_lock_t = boost::lock_guard<boost::recursive_mutex>;
}  // namespace

uint64_t CCoutMultiplexor::KeyOf(const redirector_ptr& redirector) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(redirector.get()));
}

void CCoutMultiplexor::Register(const redirector_ptr& redirector) {
    registry_lock_t lock(m_lock);
    logging::cli_section.MessageFmt("Registering stdin/stdout redirector: '%1'.", KeyOf(redirector));
    auto record = boost::make_shared<SInOutRec>();
    record->redirector = redirector;
    m_registry[KeyOf(redirector)] = record;
}

void CCoutMultiplexor::Remove(const redirector_ptr& redirector) {
    logging::cli_section.MessageFmt("Removing stdin/stdout redirector: '%1'.", KeyOf(redirector));
    record_ptr record;
    {
        registry_lock_t lock(m_lock);
        const auto it = m_registry.find(KeyOf(redirector));
        if (it == m_registry.end()) return;
        record = it->second;
    }
    {
        boost::lock_guard<boost::mutex> recordLock(record->lock);  // waits for a write in progress
        record->redirector.reset();
    }
    registry_lock_t lock(m_lock);
    const auto it = m_registry.find(KeyOf(redirector));
    if (it != m_registry.end() && it->second == record) m_registry.erase(it);
}

void CCoutMultiplexor::Clear() {
    registry_lock_t lock(m_lock);
    if (m_registry.empty()) return;
    logging::cli_section.Message("Clearing collection of cout multiplexors.");
    m_registry.clear();
}

std::string CCoutMultiplexor::MakeOutputText(const std::string& text, int kind) {
    return kind == kAsyncNotification ? "--asyncNtf:" + text : text;
}

void CCoutMultiplexor::WriteOutput(const std::string& text, int kind) {
    Broadcast(MakeOutputText(text, kind), false);
}

void CCoutMultiplexor::WriteNamedNotification(const std::string& name, const std::string& text) {
    Broadcast("--asyncNtf:--named_wn:" + name + ":" + text, false);
}

void CCoutMultiplexor::WriteError(const std::string& text) {
    Broadcast("--err:\n" + text + "\n:err--", true);
}

void CCoutMultiplexor::Broadcast(const std::string& message, bool logIfUnclaimed) {
    std::vector<record_ptr> snapshot;
    {
        registry_lock_t lock(m_lock);
        snapshot.reserve(m_registry.size());
        for (const auto& [key, record] : m_registry)
            snapshot.push_back(record);
    }
    for (const auto& record : snapshot) {
        try {
            boost::lock_guard<boost::mutex> recordLock(record->lock);
            if (record->redirector) {
                logIfUnclaimed = false;
                record->redirector->WriteMessage(message);
            }
        } catch (const std::exception& e) {
            logIfUnclaimed = false;
            logging::cli_section.Warning(
                FormatPlaceholders("Cannot write message:\n%1\n... over redirector. Error: [%2]",
                                   {message, std::string(e.what())}));
        }
    }
    registry_lock_t lock(m_lock);
    if (logIfUnclaimed)
        logging::cli_section.Error(FormatPlaceholders(
            "Redirectors are empty. Writing message to log:\n%1\n ...end of message", {message}));
}

}  // namespace io
