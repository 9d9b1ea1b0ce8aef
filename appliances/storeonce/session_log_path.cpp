/*
 * Finds a usable log file by trying candidates in order: beside the process log, then in a private
 * directory under the agent's temporary folder, and finally a device that discards what is
 * written. EnsureFileExists reports a refused candidate as false instead of throwing, which lets
 * GetSessionLogFilePath move on to the next.
 */
#include "appliances/storeonce/session_log_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "appliances/storeonce/store_once_log.h"
#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "logging/files/agent_paths.h"
#include "logging/files/log_file_open.h"
#include "logging/log.h"
#include "os/paths/path_text.h"
#include "os/paths/path_utils.h"

namespace storeonce {

namespace {

const char kLastResort[] = "/dev/null";

// Expects the result of lstat, not stat: a symbolic link then fails the first test, whatever it
// points to.
void CheckOwnRegularFile(const std::string& path, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) throw exc::runtime_exc_t("[%1] is not a regular file.", path);
    if (st.st_uid != ::geteuid()) throw exc::runtime_exc_t("[%1] belongs to another user.", path);
}

// The order matters: the agent's folder is checked before anything is created inside it. An
// exception from any step ends in the catch of GetSessionLogFilePath.
std::string MakeFallbackPath(const std::string& fileName) {
    const std::string tempFolder = posix::GetAgentTempFolder();
    CPathUtils::CreateDirectory(tempFolder, true, logging::kAlternativeLogFolderMode);
    posix::CheckAgentTempFolder(tempFolder);
    const std::string folder = util::PathCombine(tempFolder, std::string("StoreOnceLog"));
    CPathUtils::CreatePrivateDirectory(folder, false);
    return util::PathCombine(folder, fileName);
}

}  // namespace

bool EnsureFileExists(const std::string& path) {
    try {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            CheckOwnRegularFile(path, st);
            return true;
        }
        // errno is copied at once, because building the exception may change it. ENOENT is the one
        // error that leads on to creating the file.
        if (const int error = errno; error != ENOENT)
            throw posix::errno_exc_t("Cannot examine [%1].", path, error);
        // O_EXCL fails if anything already has the name, even a dangling link, so a descriptor
        // returned here belongs to a newly made file.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int error = errno;
            throw posix::errno_exc_t("Cannot create [%1].", path, error);
        }
        ::close(fd);
        return true;
    } catch (const std::exception& e) {
        // Both placeholders filled: with the path alone the line would be a format error.
        logging::nfs_section.Error(FormatMessage("EnsureFileExists failed for file [{}] with error [{}].",
                                                 path, std::string(e.what())));
        return false;
    }
}

std::string GetSessionLogFilePath(const std::wstring& sessionName) {
    const std::string logPath = logging::storeonce_section.GetLog()->GetPath();
    const std::wstring extension = sessionName + L".log";
    const std::string primary = WideToMultiByte(util::ReplaceExtension(MultiByteToWide(logPath), extension));
    if (EnsureFileExists(primary)) return primary;

    // Replaced only once the fallback is accepted, so a refusal and an exception both leave the
    // last resort in place.
    std::string path = kLastResort;
    try {
        const std::string fileName = WideToMultiByte(
            util::ReplaceExtension(MultiByteToWide(util::GetFileNamePart(logPath)), extension));
        const std::string fallback = MakeFallbackPath(fileName);
        if (EnsureFileExists(fallback)) path = fallback;
    } catch (const std::exception& e) {
        logging::nfs_section.Error("The agent's temporary folder cannot hold the StoreOnce session log.", e);
    }
    logging::nfs_section.MessageFmt("StoreOnce log file will be located on %1", path);
    return path;
}

}  // namespace storeonce
