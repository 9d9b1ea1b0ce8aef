#include <sys/stat.h>

#include <boost/make_shared.hpp>
#include <cerrno>
#include <sstream>

#include "core/exc/errno_exc.h"
#include "core/util/read_file_text.h"
#include "os/paths/path_text.h"
#include "os/proc/find_processes.h"
#include "os/proc/process_walk.h"
#include "os/proc/self_maps.h"
#include "posix/files/directory_reader.h"
#include "posix/files/link_paths.h"

namespace posix::proc {

namespace {

// The canonical path, or the path and everything below it when it is a directory.
class used_path_t {
public:
    used_path_t(std::string canonical, bool isDirectory)
        : m_path(std::move(canonical)), m_isDirectory(isDirectory) {
        m_prefix = m_path.back() == '/' ? m_path : m_path + "/";
    }

    bool Matches(const std::string& target) const {
        if (target == m_path) return true;
        return m_isDirectory && target.size() > m_prefix.size() &&
               target.compare(0, m_prefix.size(), m_prefix) == 0;
    }

private:
    std::string m_path;
    std::string m_prefix;
    bool m_isDirectory;
};

// A missing entry is an answer, not a failure: the process ended, a kernel thread has no
// executable, a descriptor was closed meanwhile.
bool IsGone(const errno_exc_t& e) {
    return e.GetErrno() == ENOENT || e.GetErrno() == ESRCH;
}

bool ReadProcLink(const std::string& link, std::string& target) {
    try {
        target = ReadLink(link);
        return true;
    } catch (const errno_exc_t& e) {
        if (IsGone(e)) return false;
        throw;
    }
}

bool UsesDescriptor(const std::string& processDirectory, const used_path_t& used) {
    const std::string fdDirectory = util::PathCombine(processDirectory, "fd");
    try {
        std::string target;
        for (CDirectoryReader reader(fdDirectory); !reader.IsEnd();) {
            const std::string name = reader.Next();
            if (name == "." || name == "..") continue;
            if (ReadProcLink(util::PathCombine(fdDirectory, name), target) && used.Matches(target))
                return true;
        }
    } catch (const errno_exc_t& e) {
        if (!IsGone(e)) throw;
    }
    return false;
}

bool UsesPath(const std::string& processDirectory, const used_path_t& used) {
    std::string target;
    for (const char* link : {"exe", "cwd", "root"}) {
        if (ReadProcLink(util::PathCombine(processDirectory, link), target) && used.Matches(target))
            return true;
    }
    if (UsesDescriptor(processDirectory, used)) return true;
    std::string text;
    util::ReadFileText(util::PathCombine(processDirectory, "maps"), text);
    std::istringstream maps(text);
    for (const SMapsEntry& entry : ReadMaps(maps)) {
        if (used.Matches(entry.path)) return true;
    }
    return false;
}

}  // namespace

std::vector<process_info_ptr_t> FindProcessesUsingPath(const std::string& path) {
    std::string canonical;
    try {
        canonical = RealPath(path);
    } catch (const errno_exc_t& e) {
        if (e.GetErrno() == ENOENT || e.GetErrno() == ENOTDIR) return {};
        throw;
    }
    struct stat st {};
    const used_path_t used(canonical, ::stat(canonical.c_str(), &st) == 0 && S_ISDIR(st.st_mode));

    std::vector<process_info_ptr_t> found;
    ForEachProcess([&](int pid, const std::string& directory) {
        if (!UsesPath(directory, used)) return;
        auto info = boost::make_shared<SProcessInfo>();
        info->pid = pid;
        info->commandLine = ReadCommandLine(directory);
        ReadExeLink(directory, info->executable);
        found.push_back(info);
    });
    return found;
}

}  // namespace posix::proc
