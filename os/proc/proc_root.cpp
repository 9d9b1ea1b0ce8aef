#include "os/proc/proc_root.h"

#include "os/paths/path_text.h"

namespace posix::proc {

namespace {

const std::string kProcRoot = "/proc";

// Written only by SetProcRoot, which its contract keeps away from running readers.
std::string g_procRoot = kProcRoot;

}  // namespace

const std::string& GetProcRoot() {
    return g_procRoot;
}

std::string SetProcRoot(const std::string& root) {
    std::string previous = g_procRoot;
    g_procRoot = root.empty() ? kProcRoot : root;
    return previous;
}

std::string GetProcessDirectory(int pid) {
    return util::PathCombine(g_procRoot, std::to_string(pid));
}

}  // namespace posix::proc
