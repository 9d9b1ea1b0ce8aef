#include "plugin/mongo/connection/temp_instance_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/guid/guid.h"
#include "core/util/secure_zero.h"
#include "logging/trace.h"
#include "os/paths/path_utils.h"
#include "plugin/mongo/mongo_lib_section.h"
#include "posix/files/sys_calls.h"

namespace mongo {
namespace {

constexpr uint32_t kPrivateDirMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

// The temporary folder may sit in a world-writable parent such as /tmp, where anyone could have
// made it first: only a real directory of our own that nobody else may write to is used.
void EnsurePrivateFolder(const std::string& folder) {
    CPathUtils::CreateDirectory(folder, true, kPrivateDirMode);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        throw posix::errno_exc_t(FormatMessage("Unable to examine temporary folder [%1].", folder), errno);
    if (S_ISLNK(st.st_mode))
        throw exc::runtime_exc_t("Temporary folder [%1] is a symbolic link, not a directory.", folder);
    if (!S_ISDIR(st.st_mode)) throw exc::runtime_exc_t("Temporary folder [%1] is not a directory.", folder);
    const uid_t euid = ::geteuid();
    if (st.st_uid != euid) {
        throw exc::runtime_exc_t("Temporary folder [%1] is owned by user %2, not by the effective user %3.",
                                 folder, static_cast<uint32_t>(st.st_uid), static_cast<uint32_t>(euid));
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw exc::runtime_exc_t("Temporary folder [%1] is writable by group or others.", folder);
    }
}

void WriteAll(posix::ISysCalls& calls, int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = calls.write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw posix::errno_exc_t("Unable to write file.", errno);
        }
        if (n == 0) throw exc::runtime_exc_t("Unable to write file: no byte was written.");
        done += static_cast<size_t>(n);
    }
}

// Clears a copy of a secret when it goes out of scope.
struct secret_copy_t {
    std::string text;
    ~secret_copy_t() { util::SecureZero(text.data(), text.size()); }
};

}  // namespace

CTempInstanceDir::CTempInstanceDir(const std::string& folder) : m_path(CreateTempInstanceDir(folder)) {}

CTempInstanceDir::~CTempInstanceDir() {
    try {
        CPathUtils::Remove(m_path, true);
    } catch (const std::exception& e) {
        mongo_lib_section.ErrorFmt("Failed to delete temporary directory [%1].", m_path, e);
    }
}

std::string CreateTempInstanceDir(const std::string& folder) {
    return CreateTempInstanceDir(folder, guid::guid_t::Create().ToString());
}

std::string CreateTempInstanceDir(const std::string& folder, const std::string& name) {
    const std::string path = CPathUtils::JoinPath(folder, name);
    try {
        logging::trace_t trace(mongo_lib_section,
                               FormatMessage("Creating temp instance directory [%1].", path));
        EnsurePrivateFolder(folder);
        if (CPathUtils::Exists(path)) throw exc::runtime_exc_t("Directory already exists.");
        CPathUtils::CreatePrivateDirectory(path, false);
        trace.Leave();
        return path;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to initialize temporary directory.", e);
    }
}

std::string WriteTextFile(const std::string& directory, const std::string& name, const std::string& text) {
    const std::string path = CPathUtils::JoinPath(directory, name);
    try {
        posix::ISysCalls& calls = posix::SysCalls();
        const int fd =
            calls.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
        if (fd < 0) throw posix::errno_exc_t(FormatMessage("Unable to create file [%1].", path), errno);
        try {
            // The creation mode went through the umask; the file gets exactly owner read and write.
            if (::fchmod(fd, kPrivateFileMode) != 0)
                throw posix::errno_exc_t(FormatMessage("Unable to set permissions of file [%1].", path),
                                         errno);
            WriteAll(calls, fd, text);
        } catch (...) {
            calls.close(fd);
            ::unlink(path.c_str());
            throw;
        }
        // A failed close may mean that the text never reached the disk.
        if (calls.close(fd) != 0) {
            const int error = errno;
            ::unlink(path.c_str());
            throw posix::errno_exc_t(FormatMessage("Unable to close file [%1].", path), error);
        }
        return path;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to create temporary file [%1].", name, e);
    }
}

std::string WriteCertificateFile(temp_dir_slot_t& slot, const std::string& name, const std::string& pemText) {
    if (!slot) slot = std::make_shared<CTempInstanceDir>();
    secret_copy_t text;
    text.text.reserve(pemText.size());
    for (size_t i = 0; i < pemText.size(); ++i) {
        if (pemText[i] == '\\' && i + 1 < pemText.size() && pemText[i + 1] == 'n') {
            text.text.push_back('\n');
            ++i;
        } else {
            text.text.push_back(pemText[i]);
        }
    }
    return WriteTextFile(slot->GetPath(), name, text.text);
}

}  // namespace mongo
