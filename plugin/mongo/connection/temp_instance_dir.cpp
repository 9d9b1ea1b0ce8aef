#include "plugin/mongo/connection/temp_instance_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/guid/guid.h"
#include "core/util/read_file_text.h"
#include "core/util/secure_zero.h"
#include "logging/trace.h"
#include "os/paths/path_utils.h"
#include "os/paths/remove_tree.h"
#include "os/proc/proc_root.h"
#include "plugin/mongo/mongo_lib_section.h"
#include "posix/files/posix_file.h"
#include "posix/files/sys_calls.h"

namespace mongo {
namespace {

constexpr uint32_t kPrivateDirMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

// Why the folder cannot hold private files: anything but a real directory of our own that nobody
// else may write to. Empty when it can.
std::string WhyNotPrivate(const std::string& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        throw posix::errno_exc_t(FormatMessage("Unable to examine temporary folder [%1].", folder), errno);
    if (S_ISLNK(st.st_mode))
        return FormatMessage("Temporary folder [%1] is a symbolic link, not a directory.", folder);
    if (!S_ISDIR(st.st_mode)) return FormatMessage("Temporary folder [%1] is not a directory.", folder);
    const uid_t euid = ::geteuid();
    if (st.st_uid != euid) {
        return FormatMessage("Temporary folder [%1] is owned by user %2, not by the effective user %3.",
                             folder, static_cast<uint32_t>(st.st_uid), static_cast<uint32_t>(euid));
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return FormatMessage("Temporary folder [%1] is writable by group or others.", folder);
    return {};
}

// The temporary folder may sit in a world-writable parent such as /tmp, where anyone could have
// made it first. Only a real directory of our own that nobody else may write to is used; in place
// of any other, a private folder made with mkdtemp beside it, kept for the process's later
// instance directories and announced once in the log.
std::string PrivateFolder(const std::string& folder) {
    CPathUtils::CreateDirectory(folder, true, kPrivateDirMode);
    const std::string refusal = WhyNotPrivate(folder);
    if (refusal.empty()) return folder;
    // Guarded by its mutex: connections are made on any host thread.
    static std::mutex mutex;
    static std::map<std::string, std::string> replacements;
    const std::lock_guard lock(mutex);
    const auto known = replacements.find(folder);
    if (known != replacements.end() && WhyNotPrivate(known->second).empty()) return known->second;
    std::string replacement = folder;
    while (replacement.size() > 1 && replacement.back() == '/')
        replacement.pop_back();
    replacement += ".XXXXXX";
    if (::mkdtemp(replacement.data()) == nullptr) {
        throw posix::errno_exc_t(FormatMessage("%1 Unable to make a private folder beside it.", refusal),
                                 errno);
    }
    mongo_lib_section.Warning(
        FormatMessage("%1 Using the private folder [%2] instead.", refusal, replacement));
    replacements[folder] = replacement;
    return replacement;
}

// The file of an instance directory that names the process it belongs to.
constexpr char kOwnerFileName[] = ".owner";

// "<pid> <start time>" of a process from the kernel's process file system (the start time tells a
// process apart from a later one that got the same id); empty when it does not run.
std::string ProcessStamp(int pid) {
    std::string text;
    util::ReadFileText(posix::proc::GetProcessDirectory(pid) + "/stat", text);
    std::istringstream in(text);
    std::string stat;
    if (!std::getline(in, stat)) return {};
    // The command name in parentheses may hold spaces; the fields after it are plain numbers, the
    // start time being the 20th of them.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 0; i < 20 && fields >> field; ++i) {
    }
    if (!fields) return {};
    return std::to_string(pid) + " " + field;
}

// Whether the entry of the folder is an instance directory of ours whose process has ended: a
// real directory owned by us holding an owner file of ours that names a process no longer running.
bool IsStaleInstanceDir(const std::string& path) {
    const uid_t euid = ::geteuid();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != euid) return false;
    const std::string owner = CPathUtils::JoinPath(path, kOwnerFileName);
    if (::lstat(owner.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != euid) return false;
    std::string text;
    util::ReadFileText(owner, text);
    std::istringstream in(text);
    std::string recorded;
    if (!std::getline(in, recorded)) return false;
    std::istringstream fields(recorded);
    int pid = 0;
    std::string start;
    if (!(fields >> pid >> start) || pid <= 0) return false;
    return ProcessStamp(pid) != recorded;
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
    try {
        logging::trace_t trace(mongo_lib_section, FormatMessage("Creating temp instance directory [%1].",
                                                                CPathUtils::JoinPath(folder, name)));
        const std::string path = CPathUtils::JoinPath(PrivateFolder(folder), name);
        if (CPathUtils::Exists(path)) throw exc::runtime_exc_t("Directory already exists.");
        CPathUtils::CreatePrivateDirectory(path, false);
        // Names this process, so that a later start can remove what a killed one left behind.
        WriteTextFile(path, kOwnerFileName, ProcessStamp(::getpid()));
        trace.Leave();
        return path;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to initialize temporary directory.", e);
    }
}

void RemoveStaleInstanceDirs(const std::string& folder) {
    try {
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) return;
        // Only a folder of our own is looked into; a replacement made for another process's is not.
        const std::string refusal = WhyNotPrivate(folder);
        if (!refusal.empty()) throw exc::runtime_exc_t(refusal);
        for (const std::string& entry : CPathUtils::ListDirectory(folder, false)) {
            if (!IsStaleInstanceDir(entry)) continue;
            util::RemoveTree(entry, [](const std::string& path, const std::exception& e) {
                exc::RethrowWithMessage("Failed to remove [%1]", path, e);
            });
            mongo_lib_section.Info(
                FormatMessage("Removed the instance directory [%1] of an ended process.", entry));
        }
    } catch (const std::exception& e) {
        mongo_lib_section.Warning(
            FormatMessage("Failed to remove the instance directories of ended processes from [%1].", folder),
            e);
    }
}

std::string WriteTextFile(const std::string& directory, const std::string& name, const std::string& text) {
    const std::string path = CPathUtils::JoinPath(directory, name);
    try {
        const int fd = posix::SysCalls().open(
            path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
        if (fd < 0) throw posix::errno_exc_t(FormatMessage("Unable to create file [%1].", path), errno);
        // The file layer writes it all (partial writes, interruptions) and owns the descriptor.
        const posix::posix_file_ptr_t file = posix::posix_file_t::FromDescriptor(fd, path, false, true);
        try {
            // The creation mode went through the umask; the file gets exactly owner read and write.
            if (::fchmod(fd, kPrivateFileMode) != 0)
                throw posix::errno_exc_t(FormatMessage("Unable to set permissions of file [%1].", path),
                                         errno);
            file->Write(text.size(), text.data());
            // A failed close may mean that the text never reached the disk.
            file->Close();
        } catch (...) {
            ::unlink(path.c_str());
            throw;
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
