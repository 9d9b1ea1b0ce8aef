#include "logging/trace.h"

#include <boost/make_shared.hpp>

namespace logging {
namespace {

// Registers the trace's text as the thread's current operation, when the thread has a state.
boost::shared_ptr<IThreadFunctionStack> PushThreadFunction(const std::string& text) noexcept {
    auto state = GetCurrentThreadFunctionStack();
    if (!state) return state;
    try {
        state->PushFunction(text);
    } catch (...) {
        return {};  // not pushed, so not popped either
    }
    return state;
}

void PopThreadFunction(const boost::shared_ptr<IThreadFunctionStack>& state) noexcept {
    if (!state) return;
    try {
        state->PopFunction();
    } catch (...) {
        // the registry's own failure; the trace still ends
    }
}

}  // namespace

trace_t::trace_t(const ILogSection& section, const std::string& text) : trace_t(false, section, text) {}

trace_t::trace_t(bool quiet, const ILogSection& section, const std::string& text)
    : m_quiet(quiet), m_section(section), m_text(text) {
    Start();
}

void trace_t::Start() {
    if (!m_quiet) m_section.Info(m_text);
    IncIndent(m_section.GetIndentCounter());
    m_threadState = PushThreadFunction(m_text);
}

trace_t::~trace_t() {
    PopThreadFunction(m_threadState);
    try {
        Fail();
    } catch (...) {
        // a destructor never throws; the section drops failed writes anyway
    }
    m_threadState.reset();
}

bool trace_t::Finish() {
    if (m_done) return false;
    m_done = true;
    DecIndent(m_section.GetIndentCounter());
    return true;
}

void trace_t::Leave() {
    Finish();
}

void trace_t::Ok() {
    if (Finish() && !m_quiet) m_section.Info(m_text + " ok.");
}

void trace_t::Fail() {
    if (Finish() && !m_quiet) m_section.Message(m_text + " Failed.");
}

void trace_t::Done(const std::string& message) {
    if (Finish() && !m_quiet) m_section.Info(message);
}

trace_fail_t::trace_fail_t(const ILogSection& section, const std::string& text)
    : m_section(section), m_text(text), m_threadState(PushThreadFunction(m_text)) {}

trace_fail_t::~trace_fail_t() {
    PopThreadFunction(m_threadState);
    try {
        Fail();
    } catch (...) {
        // a destructor never throws; the section drops failed writes anyway
    }
}

void trace_fail_t::Fail() {
    if (m_finished) return;
    m_finished = true;
    m_section.Message(m_text + " Failed.");
}

void trace_fail_t::Done(const std::string& message) {
    if (m_finished) return;
    m_finished = true;
    m_section.Info(message);
}

boost::shared_ptr<i_trace_t> CreateTrace(bool failOnly, const ILogSection& section, const std::string& text) {
    if (failOnly) return boost::make_shared<trace_fail_t>(section, text);
    return boost::make_shared<trace_t>(section, text);
}

}  // namespace logging
