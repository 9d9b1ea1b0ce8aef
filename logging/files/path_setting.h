#pragma once

#include <mutex>
#include <string>

namespace logging::files {

// A fixed path of the system that a test (or another host layout) may replace: the default until
// set, and again after an empty text is set. Any thread; m_mutex guards the value.
class path_setting_t {
public:
    explicit path_setting_t(const char* defaultPath) : m_default(defaultPath), m_value(defaultPath) {}

    std::string Get() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    void Set(const std::string& path) {
        std::lock_guard lock(m_mutex);
        m_value = path.empty() ? m_default : path;
    }

private:
    const char* m_default;
    mutable std::mutex m_mutex;
    std::string m_value;
};

}  // namespace logging::files
