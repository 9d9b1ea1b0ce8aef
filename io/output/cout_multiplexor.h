#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <cstdint>
#include <map>
#include <string>

namespace io {

// A target of the service lines a process writes for its controller: one complete message per call
// (no line end is added).
class IStdInOutRedirector {
public:
    virtual ~IStdInOutRedirector() = default;
    virtual void WriteMessage(const std::string& message) = 0;
};

// The one place the process's service lines go through (asynchronous notifications, errors): every
// message goes to each registered redirector, in the order of their addresses; an error that no
// redirector takes goes to the log section "cli" instead. A redirector whose write fails counts as
// having taken the message (the failure is logged as a warning).
//
// Any thread. m_lock guards the registry and is held only to copy or change it and for the final log
// step, never while a redirector writes. Each record's own mutex makes the writes to its redirector one
// at a time and makes Remove wait for a write in progress.
class CCoutMultiplexor {
public:
    using redirector_ptr = boost::shared_ptr<IStdInOutRedirector>;

    CCoutMultiplexor() = default;
    CCoutMultiplexor(const CCoutMultiplexor&) = delete;
    CCoutMultiplexor& operator=(const CCoutMultiplexor&) = delete;

    // Registers the redirector under its address; a second registration replaces the first.
    void Register(const redirector_ptr& redirector);
    // Once it returns, no write to the redirector runs and none will start.
    void Remove(const redirector_ptr& redirector);
    // Drops every record ("Clearing collection of cout multiplexors." when there were some).
    void Clear();

    // Kind 2 is an asynchronous notification ("--asyncNtf:" before the text); any other kind is the
    // text unchanged. Nothing is logged when no redirector takes it.
    void WriteOutput(const std::string& text, int kind);
    static std::string MakeOutputText(const std::string& text, int kind);
    // "--asyncNtf:--named_wn:<name>:<text>".
    void WriteNamedNotification(const std::string& name, const std::string& text);
    // "--err:\n<text>\n:err--", logged as an error on "cli" when no redirector takes it.
    void WriteError(const std::string& text);
    void Broadcast(const std::string& message, bool logIfUnclaimed);

private:
    struct SInOutRec {
        boost::mutex lock;
        redirector_ptr redirector;  // guarded by lock; null once removed
    };
    using record_ptr = boost::shared_ptr<SInOutRec>;

    static uint64_t KeyOf(const redirector_ptr& redirector);

    boost::recursive_mutex m_lock;
    std::map<uint64_t, record_ptr> m_registry;  // guarded by m_lock
};

}  // namespace io
