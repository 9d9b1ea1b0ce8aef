#include "logging/log_section.h"

#include <boost/make_shared.hpp>
#include <mutex>

#include "core/exc/exception_info.h"
#include "logging/log.h"
#include "logging/log_kind.h"

namespace logging {
namespace {

constexpr const char* kNoExceptionText = "Exception message is not available.";

// Guards the first-use binding of sections with static storage.
constinit std::mutex g_bindMutex;

// The line that names the thread on which an exception was made ("n/a" for foreign ones).
std::string ThreadLine(const std::exception& e) {
    util::errno_keeper_t keepErrno;
    const std::uint64_t id = exc::GetThrowingThreadId(e);
    if (id == 0) return FormatMessage("\nAn exception was thrown from thread [%1].", "n/a");
    return FormatMessage("\nAn exception was thrown from thread [%1].", id);
}

}  // namespace

log_section_t::log_section_t()
    : m_format(boost::make_shared<format::line_format_t>()), m_log(log_t::Instance()), m_bound(true) {}

log_section_t::log_section_t(const std::string& name)
    : m_format(boost::make_shared<format::line_format_t>(name)), m_log(log_t::Instance()), m_bound(true) {}

log_section_t::log_section_t(const std::string& name, boost::shared_ptr<log_t> log)
    : m_format(boost::make_shared<format::line_format_t>(name)), m_log(std::move(log)), m_bound(true) {}

log_section_t::log_section_t(const log_section_t& other) : ILogSection(other), m_bound(true) {
    other.EnsureBound();
    m_format = other.m_format;
    m_log = other.m_log;
}

log_section_t::~log_section_t() {
    m_closed.store(true, std::memory_order_release);
    m_log.reset();
    m_format.reset();
}

void log_section_t::Bind() const {
    std::lock_guard lock(g_bindMutex);
    if (m_bound.load(std::memory_order_relaxed)) return;
    m_format = boost::make_shared<format::line_format_t>(m_lazyName ? m_lazyName : "");
    m_log = m_makeLog ? m_makeLog() : log_t::Instance();
    m_bound.store(true, std::memory_order_release);
}

void log_section_t::Write(int kind, int indent, const std::string& text) const {
    EnsureBound();
    if (m_log) m_log->Write(kind, indent, m_format, text);
}

void log_section_t::Message(const std::string& text) const {
    Message(GetIndent(GetIndentCounter()), text);
}

void log_section_t::Message(int indent, const std::string& text) const {
    Write(LK_MESSAGE, indent, text);
}

void log_section_t::Info(const std::string& text) const {
    Info(GetIndent(GetIndentCounter()), text);
}

void log_section_t::Info(int indent, const std::string& text) const {
    Write(LK_INFO, indent, text);
}

void log_section_t::Debug(const std::string& text) const {
    Debug(GetIndent(GetIndentCounter()), text);
}

void log_section_t::Debug(int, const std::string&) const {}

void log_section_t::Warning(const std::string& text) const {
    Write(LK_WARNING, 0, text);
}

void log_section_t::Warning(const std::exception& e) const {
    const char* what = e.what();
    if (what)
        Warning(std::string(what));
    else
        Error(std::string(kNoExceptionText));
}

void log_section_t::Warning(const std::string& text, const std::exception& e) const {
    try {
        const char* what = e.what();
        Warning(what ? text + "\n" + what : text);
    } catch (...) {
        // no memory to compose the text: as any failed write, it is dropped
    }
}

void log_section_t::Error(const std::string& text) const {
    Write(LK_ERROR, 0, text);
}

void log_section_t::Error(const std::string& text, const std::exception& e) const {
    try {
        const char* what = e.what();
        std::string full = text;
        if (what) full.append("\n").append(what);
        full += ThreadLine(e);
        Error(full);
    } catch (...) {
        // no memory to compose the text: as any failed write, it is dropped
    }
}

void log_section_t::Error(const std::exception& e) const {
    try {
        const char* what = e.what();
        Error(std::string(what ? what : kNoExceptionText) + ThreadLine(e));
    } catch (...) {
        // no memory to compose the text: as any failed write, it is dropped
    }
}

bool log_section_t::IsSensitiveHidden() const {
    EnsureBound();
    return m_log && m_log->IsSensitiveHidden();
}

std::string log_section_t::HideSensitive(const std::string& text) const {
    return IsSensitiveHidden() ? std::string("****") : text;
}

bool log_section_t::IsClosed() const {
    EnsureBound();
    return m_closed.load(std::memory_order_acquire) || !m_log;
}

const indent_counter_t& log_section_t::GetIndentCounter() const {
    EnsureBound();
    if (m_log) return m_log->GetIndentCounter();
    static const indent_counter_t detached;  // a closed section indents nothing
    return detached;
}

boost::shared_ptr<log_t> log_section_t::GetLog() const {
    EnsureBound();
    return m_log;
}

void log_section_t::SetName(const std::string& name) {
    EnsureBound();
    if (m_log)
        m_log->SetFormatName(*m_format, name);
    else
        m_format->SetName(name);
}

}  // namespace logging
