#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "logging/log_section_interface.h"
#include "logging/thread_function_stack.h"

namespace logging {

// A scope trace: marks an operation on its thread's stack. Used by one thread only: it is made,
// finished and destroyed on the thread whose indent it moves.
class i_trace_t {
public:
    virtual ~i_trace_t() = default;
    // Ends the scope without a line.
    virtual void Leave() = 0;
    virtual void Ok() = 0;
    virtual void Fail() = 0;
};

// Writes its text when made and indents the thread's later lines on the section's log by one
// level; ends with the text and " ok." (Ok), " Failed." (Fail, or destroyed without an end,
// as when an exception leaves the scope), another text (Done) or nothing (Leave). Only the first
// end counts; each trace takes back exactly one level. A quiet trace writes no lines but still
// indents.
class trace_t : public i_trace_t {
public:
    // The section must outlive the trace.
    trace_t(const ILogSection& section, const std::string& text);
    trace_t(bool quiet, const ILogSection& section, const std::string& text);
    ~trace_t() override;
    trace_t(const trace_t&) = delete;
    trace_t& operator=(const trace_t&) = delete;

    void Leave() override;
    void Ok() override;
    void Fail() override;
    // Ends the scope with the given information line instead of " ok.".
    void Done(const std::string& message);

private:
    void Start();
    bool Finish();  // false when already done

    bool m_quiet;
    bool m_done = false;
    const ILogSection& m_section;
    std::string m_text;
    boost::shared_ptr<IThreadFunctionStack> m_threadState;
};

// A trace that writes only on failure: its text and " Failed." when destroyed without SetOk or
// Done (or on Fail). It never moves the indent.
class trace_fail_t : public i_trace_t {
public:
    trace_fail_t(const ILogSection& section, const std::string& text);
    ~trace_fail_t() override;
    trace_fail_t(const trace_fail_t&) = delete;
    trace_fail_t& operator=(const trace_fail_t&) = delete;

    void SetOk() { m_finished = true; }
    void Leave() override { SetOk(); }
    void Ok() override { SetOk(); }
    void Fail() override;
    // Marks success with one information line.
    void Done(const std::string& message);

private:
    bool m_finished = false;
    const ILogSection& m_section;
    std::string m_text;
    boost::shared_ptr<IThreadFunctionStack> m_threadState;
};

// A trace_fail_t when failOnly is set, else a trace_t. Release it on the thread that made it.
boost::shared_ptr<i_trace_t> CreateTrace(bool failOnly, const ILogSection& section, const std::string& text);

}  // namespace logging
