/*
 * Turns caught exceptions into error lines of the process log, into frames for a replaceable sink,
 * or both. The LogError forms build their text inside ReportNoThrow, so a failure there is
 * swallowed and errno survives. The OutputError forms run outside it and pass the text to the
 * function held in g_outputSink. LogAndOutputError logs first and then sends the frame; its
 * placeholder forms fill the format once and hand the result to the form that takes a text.
 */
#include "logging/error_reports.h"

#include <atomic>
#include <cstdio>

#include "core/exc/stack_trace.h"
#include "core/format/format_message.h"
#include "core/text/encoding.h"
#include "core/util/errno_keeper.h"
#include "logging/log_section.h"

namespace logging {
namespace {

// The unnamed section the reports write through (prefix of 9 blanks).
constinit log_section_t g_reportSection{bind_on_first_use, ""};

// A null what() is replaced, since a std::string must not be built from a null pointer.
std::string WhatText(const std::exception& e) {
    const char* what = e.what();
    return what ? what : "Exception message is not available.";
}

std::string ToMultiByte(const std::wstring& text) {
    try {
        return WideToMultiByte(text);
    } catch (const std::exception&) {
        return WideToUtf8NoThrow(text);  // a text the locale cannot show is still worth reading
    }
}

// Runs one report with errno kept. Reports never fail their caller: only composing the text can
// throw (short of memory), and the log swallows its own failures.
template <class Report>
void ReportNoThrow(Report&& report) noexcept {
    util::errno_keeper_t keepErrno;
    try {
        report();
    } catch (...) {
        // nothing left to report to
    }
}

// Two separate calls make two entries, each with its own error tag; joined by a line end, what()
// would show as a continuation line of the text.
void LogTwoErrors(const std::string& text, const std::exception& e) {
    g_reportSection.Error(text);
    g_reportSection.Error(WhatText(e));
}

void StandardErrorSink(const std::string& text) {
    // Written by length, so a null byte inside the text does not cut it short.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Initialized at compile time, so a report made while other static objects are still being
// constructed finds a sink.
constinit std::atomic<output_error_sink_t> g_outputSink{&StandardErrorSink};

// Keeps errno itself because the LogAndOutputError forms call it outside ReportNoThrow.
std::string Placeholders(const std::string& format, std::initializer_list<std::string_view> args) {
    util::errno_keeper_t keepErrno;
    return FormatPlaceholders(format, args);
}

}  // namespace

void LogError(const std::exception& e) noexcept {
    ReportNoThrow([&] { g_reportSection.Error(WhatText(e)); });
}

void LogError(const std::string& text, const std::exception& e) noexcept {
    ReportNoThrow([&] { LogTwoErrors(text, e); });
}

void LogError(const std::string& format, const std::string& arg1, const std::exception& e) noexcept {
    ReportNoThrow([&] { LogTwoErrors(Placeholders(format, {arg1}), e); });
}

void LogError(const std::string& format, const std::string& arg1, const std::string& arg2,
              const std::exception& e) noexcept {
    ReportNoThrow([&] { LogTwoErrors(Placeholders(format, {arg1, arg2}), e); });
}

void LogError(const std::string& format, const std::string& arg1, const std::string& arg2,
              const std::string& arg3, const std::exception& e) noexcept {
    ReportNoThrow([&] { LogTwoErrors(Placeholders(format, {arg1, arg2, arg3}), e); });
}

void LogError(const std::wstring& text, const std::exception& e) noexcept {
    ReportNoThrow([&] { LogTwoErrors(ToMultiByte(text), e); });
}

void LogError(const std::wstring& format, const std::wstring& arg1, const std::exception& e) noexcept {
    // The format is filled while everything is wide and converted once at the end, so the fallback
    // to UTF-8 applies to the whole text and encodings are not mixed within it.
    ReportNoThrow([&] { LogTwoErrors(ToMultiByte(FormatMessageW(format, {arg1})), e); });
}

void LogError(const std::wstring& format, const std::wstring& arg1, const std::wstring& arg2,
              const std::exception& e) noexcept {
    ReportNoThrow([&] { LogTwoErrors(ToMultiByte(FormatMessageW(format, {arg1, arg2})), e); });
}

void LogError(const std::wstring& format, const std::wstring& arg1, const std::wstring& arg2,
              const std::wstring& arg3, const std::exception& e) noexcept {
    ReportNoThrow([&] { LogTwoErrors(ToMultiByte(FormatMessageW(format, {arg1, arg2, arg3})), e); });
}

void LogErrorWithStackTrace(const std::string& text) noexcept {
    ReportNoThrow([&] {
        // Gathered into one string and logged by one call, so "Stack:" and the frames follow the
        // text as continuation lines of the same error.
        std::string full = text;
        full += "\nStack:";
        for (const auto& frame : exc::CaptureStackTrace())
            full.append("\n").append(frame);
        g_reportSection.Error(full);
    });
}

void SetOutputErrorSink(output_error_sink_t sink) noexcept {
    g_outputSink.store(sink ? sink : &StandardErrorSink, std::memory_order_release);
}

void OutputError(const std::string& text) {
    g_outputSink.load(std::memory_order_acquire)(text);
}

void OutputError(const std::exception& e) {
    OutputError(WhatText(e));
}

void OutputError(const std::string& text, const std::exception& e) {
    // No separator is added: "text:" and "cause" give "text:cause", while LogAndOutputError puts a
    // line end between them.
    OutputError(text + WhatText(e));
}

void LogAndOutputError(const std::exception& e) {
    // Logged first, because the sink may throw and the error has to be in the log by then.
    LogError(e);
    OutputError(WhatText(e));
}

void LogAndOutputError(const std::string& text, const std::exception& e) {
    LogError(text, e);
    OutputError(text + "\n" + WhatText(e));
}

void LogAndOutputError(const std::string& format, const std::string& arg1, const std::exception& e) {
    LogAndOutputError(Placeholders(format, {arg1}), e);
}

void LogAndOutputError(const std::string& format, const std::string& arg1, const std::string& arg2,
                       const std::exception& e) {
    LogAndOutputError(Placeholders(format, {arg1, arg2}), e);
}

void LogAndOutputError(const std::string& format, const std::string& arg1, const std::string& arg2,
                       const std::string& arg3, const std::exception& e) {
    LogAndOutputError(Placeholders(format, {arg1, arg2, arg3}), e);
}

}  // namespace logging
