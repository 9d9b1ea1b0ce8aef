#include "disk/vddk/vddk_temp_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "logging/log_section.h"
#include "os/paths/fs_functions.h"
#include "os/paths/path_text.h"
#include "os/paths/path_utils.h"

namespace disklib::vddk::api::impl {

namespace {

// The held path; removed by its destructor at process exit when still held.
class CVddkTempDirectory {
public:
    ~CVddkTempDirectory() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_path.empty()) return;
        try {
            CPathUtils::Remove(m_path, true);
        } catch (const std::exception& e) {
            logging::dsk_section.Error(FormatMessage("Failed to delete temporary VDDK directory: %1", m_path),
                                       e);
        }
    }

    std::string Get() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_path.empty()) m_path = Create();
        return m_path;
    }

    void Remove() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_path.empty()) return;
        try {
            CPathUtils::Remove(m_path, true);
            m_path.clear();
        } catch (const std::exception& e) {
            logging::dsk_section.Warning(
                FormatMessage("Couldn't delete temporary directory for VDDK: '%1'", e.what()));
        }
    }

private:
    static std::string Create() {
        try {
            const std::string path = util::PathCombine(WideToUtf8(util::GetTempDirectory()),
                                                       "orselagent_" + std::to_string(::getpid()));
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0) {
                // Another user, or a link planted there, must not receive the library's files.
                if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
                    throw exc::runtime_exc_t("The path is not a private directory of this user: %1", path);
            } else {
                CPathUtils::CreatePrivateDirectory(path, false);
            }
            logging::dsk_section.Info(FormatMessage("Created new temporary directory for VDDK: %1", path));
            return path;
        } catch (const std::exception& e) {
            exc::RethrowWithTrace("Failed to create temporary directory for VDDK", e);
        }
    }

    std::mutex m_mutex;
    std::string m_path;  // guarded by m_mutex
};

CVddkTempDirectory& TempDirectory() {
    static CVddkTempDirectory directory;
    return directory;
}

void WriteAll(int fd, const std::string& text, const std::string& target) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw posix::errno_exc_t("Cannot write VDDK config target file: '%1'", target, errno);
        }
        done += static_cast<size_t>(written);
    }
}

}  // namespace

std::string GetVddkTempDirectory() {
    return TempDirectory().Get();
}

void RemoveVddkTempDirectory() {
    TempDirectory().Remove();
}

std::string CreateHookedVddkConfig(const std::string& directory, const std::string& source) {
    const std::string target = util::PathCombine(directory, "tmpconfig.ini");
    try {
        int fd = -1;
        struct SCloser {
            int& fd;
            ~SCloser() {
                if (fd >= 0) ::close(fd);
            }
        } closer{fd};
        try {
            logging::dsk_section.Info(
                FormatMessage("Creating new VDDK configuration file: [{}], original configuration file: [{}]",
                              target, source));
            CPathUtils::Remove(target, true);
            fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) throw exc::runtime_exc_t("Cannot open VDDK config target file: '%1'", target);
            struct stat st {};
            if (!source.empty() && ::stat(source.c_str(), &st) == 0) {
                std::ifstream in(source);
                if (!in) throw exc::runtime_exc_t("Cannot open VDDK config source file: '%1'", source);
                std::string line;
                while (std::getline(in, line))
                    WriteAll(fd, line + "\n", target);
            }
        } catch (const std::exception& e) {
            exc::RethrowWithTrace("Failed to create hooked VDDK config. Source path: '%1', target path: '%2'",
                                  source, target, e);
        }
        WriteAll(fd, "\ntmpDirectory = " + directory + "\n", target);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to create hooked VDDK config. Source path: '%1'", source, e);
    }
    return target;
}

}  // namespace disklib::vddk::api::impl
