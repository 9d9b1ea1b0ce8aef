#include "threads/signals/signal_log_settings.h"

#include <list>

namespace posix {

namespace {

constinit SSignalLogSettings g_settings;

// The texts of every published path; list elements never move. Guarded by the writers' mutex.
// Never destroyed: a crash during process exit may still read the current path.
union published_paths_t {
    std::list<std::string> paths;
    published_paths_t() : paths() {}
    ~published_paths_t() {}
};

std::list<std::string>& PublishedPaths() {
    static published_paths_t published;
    return published.paths;
}

}  // namespace

void SSignalLogSettings::SetPath(const std::string& path) noexcept {
    try {
        std::lock_guard lock(m_setPathMutex);
        const std::string cut = path.substr(0, kMaxPathSize - 1);
        const char* current = m_current.load(std::memory_order_relaxed);
        if (current != nullptr && cut == current) return;
        const char* text = PublishedPaths().emplace_back(cut).c_str();
        m_current.store(text, std::memory_order_seq_cst);
    } catch (const std::exception&) {
        // Without memory (or a broken mutex) the reports keep going to the former path.
    }
}

void SetSignalLogPath(const std::string& path) noexcept {
    g_settings.SetPath(path);
}

SSignalLogSettings& GetSignalLogSettings() noexcept {
    return g_settings;
}

}  // namespace posix
