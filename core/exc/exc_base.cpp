/*
 * Keeps an exception's message parts and trace events, and a ready-made full text composed from
 * them. The members that change parts end in Recompose, so what() only hands out the stored string
 * and can be noexcept. Members that build text hold an errno keeper, because allocation may change
 * errno. The trace data points back to its exception, and that link must be set for each new
 * object.
 */
#include "core/exc/exc_base.h"

#include "core/util/errno_keeper.h"
#include "core/util/thread_id.h"

namespace exc {

namespace {
constexpr const char* kTraceMark = "--tr:";
}

exc_base_t::exc_base_t() : m_threadId(util::GetCurrentThreadId()) {
    m_traceData.m_owner = this;
}

exc_base_t::exc_base_t(const std::string& message) : exc_base_t() {
    util::errno_keeper_t keepErrno;
    AddMessage(message);
}

exc_base_t::exc_base_t(const exc_base_t& other)
    : std::exception(other),
      m_parts(other.m_parts),
      m_traceData(other.m_traceData),
      m_threadId(other.m_threadId),
      m_what(other.m_what) {
    // The trace data was just copied from the other object, so its owner is set to this one.
    // Otherwise an event added to the copy could refresh the wrong exception's text.
    m_traceData.m_owner = this;
}

exc_base_t& exc_base_t::operator=(const exc_base_t& other) {
    if (this != &other) {
        m_parts = other.m_parts;
        // Only the events are assigned; the owner must stay this object.
        m_traceData.m_events = other.m_traceData.m_events;
        m_threadId = other.m_threadId;
        m_what = other.m_what;
    }
    return *this;
}

exc_base_t::~exc_base_t() = default;

const char* exc_base_t::what() const noexcept {
    return m_what.c_str();
}

boost::shared_ptr<exc_base_t> exc_base_t::Clone() const {
    // Copies as exc_base_t, so a derived class without its own override would be cut down to the
    // base here, and likewise in Throw.
    return boost::make_shared<exc_base_t>(*this);
}

void exc_base_t::Throw() const {
    throw exc_base_t(*this);
}

void exc_base_t::TransformMessages(const std::function<std::string(const std::string&)>& transform) {
    util::errno_keeper_t keepErrno;
    for (message_part_t& part : m_parts)
        part.text = transform(part.text);
    Recompose();
}

void exc_base_t::AddMessage(const std::string& message) {
    util::errno_keeper_t keepErrno;
    m_parts.push_back(message_part_t{message, false});
    Recompose();
}

void exc_base_t::AddTrace(const std::string& trace) {
    util::errno_keeper_t keepErrno;
    m_parts.push_back(message_part_t{trace, true});
    Recompose();
}

void exc_base_t::AddTraces(const std::vector<std::string>& traces) {
    util::errno_keeper_t keepErrno;
    for (const std::string& trace : traces)
        m_parts.push_back(message_part_t{trace, true});
    // Composing once after the loop avoids rebuilding the whole text for each trace.
    Recompose();
}

std::string exc_base_t::GetPlainText() const {
    std::string text;
    // A flag is used instead of testing for empty text, because an empty first part still needs
    // its line break: "" and "a" give "\na".
    bool first = true;
    for (const message_part_t& part : m_parts) {
        if (!first) text += '\n';
        text += part.text;
        first = false;
    }
    return text;
}

std::string exc_base_t::GetUserText() const {
    std::string text;
    bool first = true;
    for (const message_part_t& part : m_parts) {
        if (part.isTrace) continue;
        if (!first) text += '\n';
        text += part.text;
        first = false;
    }
    return text;
}

// Builds the text aside and swaps it in at the end, so a failed allocation leaves the old one
// whole. A pointer taken earlier from what() must not be used after this.
void exc_base_t::Recompose() {
    std::string text;
    bool first = true;
    auto addLine = [&](const std::string& line, bool trace) {
        if (!first) text += '\n';
        if (trace) text += kTraceMark;
        text += line;
        first = false;
    };
    for (const message_part_t& part : m_parts)
        addLine(part.text, part.isTrace);
    // Events follow all parts, whenever they were added. Id 7 with "late" gives
    // "--tr:event:7:late"; an empty text leaves the last colon, as in "--tr:event:4:".
    for (const trace_event_t& event : m_traceData.m_events)
        addLine("event:" + std::to_string(event.id) + ":" + event.text, true);
    m_what.swap(text);
}

}  // namespace exc
