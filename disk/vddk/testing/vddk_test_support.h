// Helpers of the virtual disk library tests: calling a message callback as the library does, the
// host's message conversion and the log level for the length of a test, the "vdl" lines of a log
// capture, and a completion task that records what it was told.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "disk/core/disklib_context.h"
#include "disk/vddk/vddk_log.h"
#include "io/devices/disk_async_io_task.h"
#include "logging/log_capture.h"

namespace vddktest {

using message_fn_t = void (*)(const char* format, va_list args);

inline void CallMessageFn(message_fn_t fn, const char* format, ...) {
    va_list args;
    va_start(args, format);
    fn(format, args);
    va_end(args);
}

inline uint64_t ThreadId() {
    return static_cast<uint64_t>(::syscall(SYS_gettid));
}

// The host's conversion of the library's messages registered with the process's disk library
// context for the length of a test (the text unchanged by default; an empty function registers no
// provider at all).
class ScopedMessageConverter {
public:
    using converter_t = std::function<std::string(const std::string&)>;

    explicit ScopedMessageConverter(converter_t converter = [](const std::string& text) { return text; })
        : m_previous(disklib::CDiskLibContext::Instance()->TryGetVddkOperations()) {
        disklib::CDiskLibContext::Instance()->SetVddkOperations(
            converter ? boost::make_shared<CConvertingOperations>(std::move(converter))
                      : disklib::IVddkOperations::ptr_t());
    }
    ~ScopedMessageConverter() { disklib::CDiskLibContext::Instance()->SetVddkOperations(m_previous); }
    ScopedMessageConverter(const ScopedMessageConverter&) = delete;
    ScopedMessageConverter& operator=(const ScopedMessageConverter&) = delete;

private:
    class CConvertingOperations : public disklib::IVddkOperations {
    public:
        explicit CConvertingOperations(converter_t converter) : m_converter(std::move(converter)) {}
        void OperationA(uint64_t, bool, bool) override {}
        void OperationB(uint64_t) override {}
        void OperationC() override {}
        void OperationD(const std::string&, const boost::shared_ptr<void>&) override {}
        void OperationE() override {}
        std::string FormatLogCall(const char* format, va_list args) override {
            char text[8192];
            std::vsnprintf(text, sizeof text, format, args);
            return m_converter(text);
        }

    private:
        converter_t m_converter;
    };

    disklib::IVddkOperations::ptr_t m_previous;
};

class ScopedVddkLogLevel {
public:
    explicit ScopedVddkLogLevel(int32_t level) : m_previous(disklib::vddk::GetVddkLogLevel()) {
        disklib::vddk::SetVddkLogLevel(level);
    }
    ~ScopedVddkLogLevel() { disklib::vddk::SetVddkLogLevel(m_previous); }
    ScopedVddkLogLevel(const ScopedVddkLogLevel&) = delete;
    ScopedVddkLogLevel& operator=(const ScopedVddkLogLevel&) = delete;

private:
    int32_t m_previous;
};

// The captured lines of a section with the time stamp, thread and section name taken off: the tag
// ("WARN|", "ERR |") and the text.
inline std::vector<std::string> SectionLines(const logging::log_capture_t& capture,
                                             const std::string& section) {
    std::string prefix = section;
    prefix.resize(9, ' ');
    prefix += "| ";
    std::vector<std::string> lines;
    for (const std::string& line : capture.GetLines()) {
        const size_t at = line.find(prefix);
        if (at != std::string::npos) lines.push_back(line.substr(at + prefix.size()));
    }
    return lines;
}

// Records what a completion task was told; Wait blocks until it was told.
class CRecordingTask : public io::disk::IAsyncIoTask {
public:
    void Complete() override { Record(true, std::string()); }
    void Failed(const std::exception& e) override { Record(false, e.what()); }

    void Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_told.wait(lock, [&] { return m_calls > 0; });
    }
    int Calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    bool Completed() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_completed;
    }
    std::string Failure() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failure;
    }
    uint64_t Thread() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_thread;
    }
    // The next Complete or Failed throws (after being recorded).
    void ThrowWhenTold() { m_throw = true; }

private:
    void Record(bool completed, const std::string& failure) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_calls;
            m_completed = completed;
            m_failure = failure;
            m_thread = ThreadId();
            m_told.notify_all();
        }
        if (m_throw) throw std::runtime_error("task refuses");
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_told;
    int m_calls = 0;
    bool m_completed = false;
    std::string m_failure;
    uint64_t m_thread = 0;
    bool m_throw = false;
};

}  // namespace vddktest
