/*
 * Manages one temporary directory for the process and writes the library's configuration file. The
 * directory is made on first demand, handed out by path, and removed on request or at process
 * exit; a mutex guards the path, and every caller shares the same one. Writing the configuration
 * is independent of that state: it works in whatever directory it is given, so the caller has to
 * obtain that first.
 */
#include "disk/vddk/vddk_temp_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "core/util/read_file_text.h"
#include "logging/log_section.h"
#include "os/paths/fs_functions.h"
#include "os/paths/path_text.h"
#include "os/paths/path_utils.h"
#include "threads/synch/stack_lock.h"

namespace disklib::vddk::api::impl {

namespace {

// The held path; removed by its destructor at process exit when still held.
class CVddkTempDirectory {
public:
    // Runs when the function-local static is destroyed. The exception is logged here because one
    // leaving a destructor would end the process.
    ~CVddkTempDirectory() {
        const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
        if (m_path.empty()) return;
        try {
            CPathUtils::Remove(m_path, true);
        } catch (const std::exception& e) {
            logging::dsk_section.Error(FormatMessage("Failed to delete temporary VDDK directory: %1", m_path),
                                       e);
        }
    }

    std::string Get() {
        const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
        // Creation happens under the lock, so two threads making the first call get the same
        // directory. If Create throws, the path stays empty and the next call tries again.
        if (m_path.empty()) m_path = Create();
        return m_path;
    }

    void Remove() {
        const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
        if (m_path.empty()) return;
        try {
            CPathUtils::Remove(m_path, true);
            // Cleared only after the removal succeeded. After a failure the path is kept, so Get
            // still returns it and a later Remove or the destructor tries again.
            m_path.clear();
        } catch (const std::exception& e) {
            logging::dsk_section.Warning(
                FormatMessage("Couldn't delete temporary directory for VDDK: '%1'", e.what()));
        }
    }

private:
    static std::string Create() {
        try {
            // A fresh name of mkdtemp's (0700, made here or not at all): a name fixed in advance could
            // be made first by another user, and the library's every VDDK operation would then fail.
            std::string path = util::PathCombine(WideToUtf8(util::GetTempDirectory()),
                                                 "orselagent_" + std::to_string(::getpid()) + "_XXXXXX");
            // mkdtemp replaces the six X characters in place, so path then holds the real name:
            // for process 4321, "orselagent_4321_XXXXXX" might become "orselagent_4321_a1B2c3".
            if (::mkdtemp(path.data()) == nullptr) {
                // Saved at once, since building the exception may make calls that change errno.
                const int error = errno;
                throw posix::errno_exc_t("Failed to create a private directory in %1", path, error);
            }
            logging::dsk_section.Info(FormatMessage("Created new temporary directory for VDDK: %1", path));
            return path;
        } catch (const std::exception& e) {
            exc::RethrowWithTrace("Failed to create temporary directory for VDDK", e);
        }
    }

    // Held over the folder's making and removal, calls of this thread's own.
    synch::stack_mutex_t m_mutex{"VDDK temporary folder"};
    // Empty means that no directory is held.
    std::string m_path;  // guarded by m_mutex
};

// Built at the first call, by one thread even when several arrive together, and destroyed at exit,
// which triggers the final removal.
CVddkTempDirectory& TempDirectory() {
    static CVddkTempDirectory directory;
    return directory;
}

// Loops because write may take only part of the data: of 100 bytes it might accept 60, and the
// next turn then sends the remaining 40 from offset 60. A call interrupted by a signal is
// repeated, and an empty text writes nothing.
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
        // Holds a reference, so it closes the descriptor opened further down, on success and on
        // every exception. While fd is still -1 there is nothing to close.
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
            // The old file has to go first, because O_EXCL below refuses a name that exists. That
            // flag also makes the open fail if something takes the name in between.
            CPathUtils::Remove(target, true);
            fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) throw exc::runtime_exc_t("Cannot open VDDK config target file: '%1'", target);
            struct stat st {};
            // An empty path or a failing stat is no error: the file then gets only the
            // tmpDirectory setting. A source that can be found but not read does throw.
            if (!source.empty() && ::stat(source.c_str(), &st) == 0) {
                // Read through a descriptor that closes on exec: a child another thread starts
                // meanwhile takes nothing of root's along.
                std::string text;
                if (!util::ReadFileText(source, text))
                    throw exc::runtime_exc_t("Cannot open VDDK config source file: '%1'", source);
                // Every line ends with a newline, the last one too.
                if (!text.empty() && text.back() != '\n') text += '\n';
                WriteAll(fd, text, target);
            }
        } catch (const std::exception& e) {
            exc::RethrowWithTrace("Failed to create hooked VDDK config. Source path: '%1', target path: '%2'",
                                  source, target, e);
        }
        // Relies on the copied text ending in a newline. A source of "a=1" gives "a=1", an empty
        // line and then the tmpDirectory line; without that newline the setting would follow
        // directly, with no empty line between.
        WriteAll(fd, "\ntmpDirectory = " + directory + "\n", target);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to create hooked VDDK config. Source path: '%1'", source, e);
    }
    return target;
}

}  // namespace disklib::vddk::api::impl
