#pragma once

#include <string>

// Where the readers of posix::proc find the kernel's process file system. Tests point it at a
// fixture tree of the same shape (<root>/locks, <root>/self/maps, <root>/<pid>/cmdline, ...).
namespace posix::proc {

// "/proc" unless a test installed another root.
const std::string& GetProcRoot();
// Installs a root (an empty text puts "/proc" back) and returns the previous one. Install it
// before the threads that read /proc start and put it back after they end.
std::string SetProcRoot(const std::string& root);

// The root followed by "/" and the decimal process id.
std::string GetProcessDirectory(int pid);

// Installs a root for one scope and puts the previous one back.
class CScopedProcRoot {
public:
    explicit CScopedProcRoot(const std::string& root) : m_previous(SetProcRoot(root)) {}
    ~CScopedProcRoot() { SetProcRoot(m_previous); }
    CScopedProcRoot(const CScopedProcRoot&) = delete;
    CScopedProcRoot& operator=(const CScopedProcRoot&) = delete;

private:
    std::string m_previous;
};

}  // namespace posix::proc
