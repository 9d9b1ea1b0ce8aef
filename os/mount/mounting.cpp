// Mounting and unmounting: the operations of the mount utilities that change the mount table.

#include <sys/mount.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "core/exc/errno_exc.h"
#include "core/exc/not_impl_exc.h"
#include "core/exc/rethrow.h"
#include "core/format/format_message.h"
#include "core/text/number_text.h"
#include "logging/trace.h"
#include "os/mount/blkid_probe.h"
#include "os/mount/mount_calls.h"
#include "os/mount/mount_utils.h"
#include "posix/processes/command_runner.h"
#include "threads/synch/timing.h"

namespace mountutils {
namespace {

// How long a busy file system gets to become idle before it is detached.
constexpr int kExpireAttempts = 10;
constexpr int32_t kBusyPauseMs = 333;

void AddOption(std::string& options, const std::string& option) {
    if (!options.empty()) options += ",";
    options += option;
}

// Images mounted from backups are outside content: their set-id bits and device nodes must not
// take effect on this host, whatever the caller's options say (the last option wins).
std::string ProgramOptions(const std::string& options) {
    return options.empty() ? std::string("nosuid,nodev") : options + ",nosuid,nodev";
}

// The owner and permissions of every file of a file system that has none of its own.
constexpr const char* kOwnerlessOptions = "uid=0,gid=0,umask=077";

std::string HexFlags(unsigned long flags) {
    char text[32];
    std::snprintf(text, sizeof(text), "0x%016" PRIx64, static_cast<uint64_t>(flags));
    return text;
}

}  // namespace

std::string AddFsTypeOptions(const std::string& fsType, const std::string& options) {
    std::string result = options;
    if (fsType == "nilfs2") {
        mountutils_section.Info("Mounting \"nilfs2\" with [nogc] option.");
        AddOption(result, "nogc");
    } else if (fsType == "xfs") {
        // A copy of a mounted file system carries the same UUID, which xfs refuses to mount twice.
        mountutils_section.Info("Mounting XFS with [nouuid] option.");
        AddOption(result, "nouuid");
    } else if (fsType == "ntfs" || fsType == "ntfs3" || fsType == "fat" || fsType == "vfat" ||
               fsType == "msdos" || fsType == "exfat") {
        // These have no owners of their own: the mount gives every file one (blkid names exFAT
        // "exfat", and the kernel's NTFS driver may be named as "ntfs3"; both take these options). The agent
        // (root) is the only reader of what it mounts, so the files are root's and closed to everyone else;
        // open to all, anyone who reaches the mount point could change what a restore then reads.
        mountutils_section.Info(FormatMessage("Mounting %1 with [%2] option.", fsType, kOwnerlessOptions));
        AddOption(result, kOwnerlessOptions);
    }
    return result;
}

void IMountUtils::UnmountLazy(const std::string&, bool) {
    throw exc::CNotImplExc("Lazy unmount is not supported for current platform.");
}

void IMountUtils::UnmountDevice(const std::string& devicePath, bool viaSyscall) {
    UnmountAll(devicePath, viaSyscall, false);
}

void IMountUtils::UnmountDeviceLazy(const std::string& devicePath, bool viaSyscall) {
    UnmountAll(devicePath, viaSyscall, true);
}

void IMountUtils::UnmountAll(const std::string& devicePath, bool viaSyscall, bool lazy) {
    logging::trace_t trace(
        mountutils_section,
        FormatMessage(lazy ? "Unmounting device [%1] lazy." : "Unmounting device [%1]", devicePath));
    try {
        for (const std::string& dir : GetMountPointDirs(devicePath)) {
            if (lazy)
                UnmountLazy(dir, viaSyscall);
            else
                Unmount(dir, viaSyscall);
        }
        trace.Ok();
    } catch (const std::exception& e) {
        try {
            posix::LogPathUsers(FindCurrentMountPoint(devicePath));
        } catch (const std::exception& lookup) {
            // The unmount failure is what the caller needs; this one only costs the diagnostics.
            mountutils_section.Warning(lookup);
        }
        exc::RethrowWithTrace("Umounting device [%1] failed.", devicePath, e);
    }
}

std::string CLinuxMountUtils::GetDeviceFsType(const std::string& devicePath) {
    try {
        CBlkidProbe probe(devicePath);
        probe.FullProbe();
        return probe.GetValues().GetValue(Type);
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Failed to get filesystem of device [%1].", devicePath, e);
    }
}

void CLinuxMountUtils::Mount(const std::string& devicePath, const std::string& mountPoint, bool readOnly,
                             bool viaSyscall, std::string& options) {
    try {
        const std::string fsType = GetDeviceFsType(devicePath);
        options = AddFsTypeOptions(fsType, options);
        if (viaSyscall)
            MountViaSyscall(devicePath, mountPoint, fsType, readOnly, options);
        else
            MountViaCommand(devicePath, mountPoint, fsType, readOnly, options);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Mounting device [%1] on mount point [%2] failed.", devicePath, mountPoint, e);
    }
}

void CLinuxMountUtils::MountAsIs(const std::string& devicePath, const std::string& mountPoint,
                                 bool viaSyscall, const std::string& options) {
    try {
        const std::string fsType = GetDeviceFsType(devicePath);
        if (viaSyscall)
            MountViaSyscall(devicePath, mountPoint, fsType, false, options);
        else
            MountViaCommand(devicePath, mountPoint, fsType, false, options);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Mounting device [%1] on mount point [%2] failed.", devicePath, mountPoint, e);
    }
}

void CLinuxMountUtils::MountViaSyscall(const std::string& devicePath, const std::string& mountPoint,
                                       const std::string& fsType, bool readOnly, const std::string& options) {
    logging::trace_t trace(mountutils_section, "Mount via syscall");
    const unsigned long flags = kMountFlags | (readOnly ? static_cast<unsigned long>(MS_RDONLY) : 0UL);
    mountutils_section.Info(FormatMessage("Mounting [%1] on [%2], fstype=[%3], flags=%4, data=[%5].",
                                          devicePath, mountPoint, fsType, HexFlags(flags), options));
    if (MountSysCalls().Mount(devicePath.c_str(), mountPoint.c_str(), fsType.c_str(), flags,
                              options.empty() ? nullptr : options.c_str()) != 0)
        throw posix::errno_exc_t("Failed to mount file system [%1].", fsType, errno);
    trace.Leave();
}

void CLinuxMountUtils::MountViaCommand(const std::string& devicePath, const std::string& mountPoint,
                                       const std::string& fsType, bool readOnly, const std::string& options) {
    logging::trace_t trace(mountutils_section,
                           FormatMessage("Mount via command with \"readonly\"=[%1]", BoolToText(readOnly)));
    // NTFS is mounted by whichever driver the host has: the FUSE one or the kernel's ntfs3.
    std::vector<std::string> arguments = {"-t", fsType == "ntfs" ? std::string("ntfs,ntfs3") : fsType};
    if (readOnly) arguments.push_back("-r");
    arguments.push_back("-o");
    arguments.push_back(ProgramOptions(options));
    // Paths are never read as options, whatever they begin with.
    arguments.push_back("--");
    arguments.push_back(devicePath);
    arguments.push_back(mountPoint);
    RunMountProgram("mount", arguments);
    trace.Leave();
}

void CLinuxMountUtils::Unmount(const std::string& mountPoint, bool viaSyscall) {
    UnmountMountPoint(mountPoint, viaSyscall, false);
}

void CLinuxMountUtils::UnmountLazy(const std::string& mountPoint, bool viaSyscall) {
    UnmountMountPoint(mountPoint, viaSyscall, true);
}

void CLinuxMountUtils::UnmountMountPoint(const std::string& mountPoint, bool viaSyscall, bool lazy) {
    if (mountPoint.empty()) {
        mountutils_section.Warning("mountpoint is empty");
        return;
    }
    try {
        if (viaSyscall) {
            logging::trace_t trace(mountutils_section, FormatMessage("Umount [%1] via syscall (lazy = [%2])",
                                                                     mountPoint, BoolToText(lazy)));
            IMountSysCalls& calls = MountSysCalls();
            const char* path = mountPoint.c_str();
            if (calls.Umount2(path, lazy ? MNT_DETACH : 0) == 0) return trace.Leave();
            mountutils_section.WarningFmt("Failed to umount mount point %1: %2", mountPoint,
                                          posix::GetErrnoText(errno));
            // A file system that is only briefly busy goes once idle: expiry marks it on the first
            // call and unmounts it on a later one, as long as nobody uses it in between.
            mountutils_section.Warning("Set mount point expire");
            for (int attempt = 0; attempt < kExpireAttempts; ++attempt) {
                if (calls.Umount2(path, MNT_EXPIRE) == 0) return trace.Leave();
                const int error = errno;
                if (error == EAGAIN) {
                    mountutils_section.Warning("Mount point is not currently in use");
                } else if (error == EBUSY) {
                    mountutils_section.Warning("Device is busy, retrying umount");
                    synch::Sleep(kBusyPauseMs);
                } else {
                    mountutils_section.WarningFmt("Failed to set expire for point %1: %2", mountPoint,
                                                  posix::GetErrnoText(error));
                    break;
                }
            }
            mountutils_section.Warning("Try to detach mount point");
            if (calls.Umount2(path, MNT_DETACH) == 0) return trace.Leave();
            if (errno != EBUSY) throw posix::errno_exc_t("Unable to detach", errno);
            mountutils_section.Warning("Device is still busy");
            if (calls.Umount2(path, MNT_FORCE) != 0)
                throw posix::errno_exc_t("Unable to force umount", errno);
            return trace.Leave();
        }
        logging::trace_t trace(mountutils_section,
                               FormatMessage("Umount via command mount point [%1]", mountPoint));
        std::vector<std::string> arguments;
        if (lazy) arguments.push_back("-l");
        arguments.push_back("--");
        arguments.push_back(mountPoint);
        try {
            RunMountProgram("umount", arguments);
        } catch (const posix::errno_exc_t& e) {
            exc::RethrowWithTrace("Failed to umount [%1].", mountPoint, e);
        }
        trace.Leave();
    } catch (const std::exception& e) {
        posix::LogPathUsers(mountPoint);
        exc::RethrowWithTrace("Unmounting device has failed.", e);
    }
}

}  // namespace mountutils
