#pragma once

#include <exception>
#include <string>

namespace logging {

// Report a caught exception and return: the exception is only read (what()), never rethrown,
// and a failure of the log itself is swallowed by the log. All write error lines through an
// unnamed section of the process log.

// what().
void LogError(const std::exception& e) noexcept;
// The text, then what() as a second error line.
void LogError(const std::string& text, const std::exception& e) noexcept;
// The format's "%N" filled with the texts (FormatPlaceholders), then what().
void LogError(const std::string& format, const std::string& arg1, const std::exception& e) noexcept;
void LogError(const std::string& format, const std::string& arg1, const std::string& arg2,
              const std::exception& e) noexcept;
void LogError(const std::string& format, const std::string& arg1, const std::string& arg2,
              const std::string& arg3, const std::exception& e) noexcept;
// Wide forms: converted to the process locale's multibyte text (UTF-8 when that fails).
void LogError(const std::wstring& text, const std::exception& e) noexcept;
void LogError(const std::wstring& format, const std::wstring& arg1, const std::exception& e) noexcept;
void LogError(const std::wstring& format, const std::wstring& arg1, const std::wstring& arg2,
              const std::exception& e) noexcept;
void LogError(const std::wstring& format, const std::wstring& arg1, const std::wstring& arg2,
              const std::wstring& arg3, const std::exception& e) noexcept;

// The text as an error, followed by "Stack:" and the calling thread's stack, one frame a line.
void LogErrorWithStackTrace(const std::string& text) noexcept;

// Error frames for a controlling process that reads this process's standard output: the
// process context installs the sink of its standard-output multiplexor. Until one is installed
// a frame goes to standard error, so that it is not lost.
using output_error_sink_t = void (*)(const std::string& text);
void SetOutputErrorSink(output_error_sink_t sink) noexcept;  // nullptr restores standard error

// Sink failures reach the caller.
void OutputError(const std::string& text);
void OutputError(const std::exception& e);
// The text immediately followed by what().
void OutputError(const std::string& text, const std::exception& e);
// LogError, then the frame what().
void LogAndOutputError(const std::exception& e);
// LogError(text, e), then the frame text + "\n" + what().
void LogAndOutputError(const std::string& text, const std::exception& e);
void LogAndOutputError(const std::string& format, const std::string& arg1, const std::exception& e);
void LogAndOutputError(const std::string& format, const std::string& arg1, const std::string& arg2,
                       const std::exception& e);
void LogAndOutputError(const std::string& format, const std::string& arg1, const std::string& arg2,
                       const std::string& arg3, const std::exception& e);

}  // namespace logging
