#pragma once

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "core/exc/trace_data.h"

// The binary buffer classes live in the I/O layer; exceptions only name them.
namespace cnt {
class CBufWriter;
class CBufReader;
}  // namespace cnt

namespace exc {

// One part of an exception's message. Trace parts record where a failure passed (context added
// on the way up); they show in what() with the "--tr:" mark and are left out of user texts.
struct message_part_t {
    std::string text;
    bool isTrace = false;

    bool operator==(const message_part_t&) const = default;
};

// Base of every exception of the system. It keeps the message parts in order, the trace data,
// and the id of the thread that made it; what() is the parts joined by "\n" with trace parts
// prefixed "--tr:", followed by one "--tr:event:<id>:<text>" line per trace event.
//
// Every constructor keeps errno unchanged. An exception object is used by one thread at a time;
// Clone makes an independent copy for another thread.
class exc_base_t : public std::exception {
public:
    exc_base_t();
    explicit exc_base_t(const std::string& message);
    exc_base_t(const exc_base_t& other);
    exc_base_t& operator=(const exc_base_t& other);
    ~exc_base_t() override;

    // The virtual operations, in this order.
    const char* what() const noexcept override;
    // A new copy of the object's own dynamic type.
    virtual boost::shared_ptr<exc_base_t> Clone() const;
    // Throws a copy of the object as its own dynamic type.
    [[noreturn]] virtual void Throw() const;
    // Binary form: the message parts with their flags and the trace data; derived classes
    // append their own fields after the base's.
    virtual void Deserialize(cnt::CBufReader& reader);
    virtual void Serialize(cnt::CBufWriter& writer) const;
    // Replaces the text of every message part (plain and trace) by transform(text) and
    // recomposes what(). Trace events are left as they are.
    virtual void TransformMessages(const std::function<std::string(const std::string&)>& transform);

    void AddMessage(const std::string& message);
    void AddTrace(const std::string& trace);
    // Appends several trace parts at once (one recomposition).
    void AddTraces(const std::vector<std::string>& traces);

    trace_data_t& GetTraceData() { return m_traceData; }
    const trace_data_t& GetTraceData() const { return m_traceData; }
    const std::vector<message_part_t>& GetMessageParts() const { return m_parts; }
    // The parts joined by "\n" without marks, trace parts included.
    std::string GetPlainText() const;
    // The plain (non-trace) parts joined by "\n".
    std::string GetUserText() const;
    // The id (util::GetCurrentThreadId) of the thread that made the exception.
    uint64_t GetThreadId() const { return m_threadId; }

private:
    friend class trace_data_t;
    void Recompose();

    std::vector<message_part_t> m_parts;
    trace_data_t m_traceData;
    uint64_t m_threadId = 0;
    std::string m_what;
};

}  // namespace exc

// Declares the Clone and Throw overrides that keep a derived exception's own type.
// Every class of the hierarchy puts it in its public section.
#define ZU_EXC_CLONEABLE(Class)                                   \
    boost::shared_ptr<::exc::exc_base_t> Clone() const override { \
        return boost::make_shared<Class>(*this);                  \
    }                                                             \
    [[noreturn]] void Throw() const override {                    \
        throw Class(*this);                                       \
    }
