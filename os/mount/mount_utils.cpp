#include "os/mount/mount_utils.h"

#include <mntent.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <map>
#include <mutex>
#include <utility>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/text/no_case.h"
#include "logging/trace.h"
#include "os/mount/blkid_probe.h"
#include "os/paths/fs_functions.h"
#include "os/paths/path_text.h"
#include "os/paths/path_utils.h"
#include "posix/system/fs_stat.h"
#include "posix/system/fs_types.h"

namespace mountutils {

constinit logging::log_section_t mountutils_section{logging::bind_on_first_use, "mountutils"};

namespace {

const std::string kLinuxClass = "CLinuxMountUtils";

std::mutex g_tableLock;  // guards g_tablePath
std::string g_tablePath = "/proc/mounts";

std::string TablePath() {
    std::lock_guard lock(g_tableLock);
    return g_tablePath;
}

struct STableCloser {
    void operator()(FILE* table) const { ::endmntent(table); }
};

std::string DevicePathOf(const SDeviceNumber& number) {
    try {
        return DevNoToDevName(MakeDevNumber(number));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to get device path for device [%2].",
                              std::string("CRealBlkidAccessor"), number.ToString(), e);
    }
}

// "/dev/root" names the root file system's device only where no such node exists.
bool ApplyRootDeviceRule(CMountPointInfo& info) {
    try {
        if (info.Device != "/dev/root" || CPathUtils::Exists(info.Device)) return false;
        info.Device = DevicePathOf(info.DevNo);
        return true;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "%1: Failed to resolve [%2] to real device path for [%3] mountpoint, fsType [%4].", kLinuxClass,
            std::string("/dev/root"), info.Dir, info.FsType, e);
    }
}

void ApplyMapperRule(CMountPointInfo& info) {
    try {
        if (!StartsWithNoCase(info.Device, "/dev/mapper/") || CPathUtils::Exists(info.Device)) return;
        info.Device = DevicePathOf(info.DevNo);
    } catch (const std::exception& e) {
        mountutils_section.WarningFmt(
            "%1: Failed to resolve mapper device [%2] to device path for mountpoint [%3], fsType [%4].",
            kLinuxClass, info.DevNo.ToString(), info.Dir, info.FsType, e);
    }
}

bool StartsWithEither(const CMountPointInfo& info, const char* prefix) {
    return StartsWithNoCase(info.Device, prefix) || StartsWithNoCase(info.FsType, prefix);
}

bool IsUnderOrAt(const std::string& dir, const std::string& root) {
    return dir == root || StartsWithNoCase(dir, root + "/");
}

}  // namespace

std::string SetMountTablePath(const std::string& path) {
    std::lock_guard lock(g_tableLock);
    return std::exchange(g_tablePath, path);
}

std::shared_ptr<IMountUtils> GetMountUtils() {
    static const std::shared_ptr<IMountUtils> instance = std::make_shared<CLinuxMountUtils>();
    return instance;
}

mount_points_t CLinuxMountUtils::GetMountPoints(bool skipSystem, bool oneEntryPerDir) {
    try {
        const std::string tablePath = TablePath();
        std::unique_ptr<FILE, STableCloser> table(::setmntent(tablePath.c_str(), "r"));
        if (!table)
            throw exc::runtime_exc_t("Unable to open file [%1]: %2.", tablePath, posix::GetErrnoText(errno));
        mount_points_t result;
        std::map<std::string, std::pair<size_t, CMountPointInfo>> byDir;
        mntent entry{};
        char line[4096];
        for (size_t number = 0; ::getmntent_r(table.get(), &entry, line, sizeof(line)) != nullptr; ++number) {
            CMountPointInfo info;
            info.Device = entry.mnt_fsname;
            info.Dir = entry.mnt_dir;
            info.FsType = entry.mnt_type;
            info.Opts = entry.mnt_opts;
            info.Freq = entry.mnt_freq;
            info.PassNo = entry.mnt_passno;
            if (::strcasecmp(info.FsType.c_str(), "autofs") == 0) continue;
            if (skipSystem && IsSystemMountPoint(info)) continue;
            struct stat st {};
            if (::stat(info.Dir.c_str(), &st) != 0) {
                mountutils_section.WarningFmt("Failed to get stat on [%1]. Errno: %2.", info.Dir,
                                              std::to_string(errno));
                continue;
            }
            if (!S_ISDIR(st.st_mode)) {
                mountutils_section.WarningFmt("Mount point [%1] is not a directory.", info.Dir);
                continue;
            }
            info.DevNo = SDeviceNumber::FromDevT(st.st_dev);
            if (!ApplyRootDeviceRule(info)) ApplyMapperRule(info);
            if (!oneEntryPerDir) {
                result.push_back(std::move(info));
                continue;
            }
            auto found = byDir.find(info.Dir);
            if (found == byDir.end()) {
                std::string dir = info.Dir;
                byDir.emplace(std::move(dir), std::make_pair(number, std::move(info)));
                continue;
            }
            CMountPointInfo& stored = found->second.second;
            mountutils_section.WarningFmt(
                "Mount point [%1] of device [%2] is already assigned to the device [%3].", info.Dir,
                info.Device, stored.Device);
            if (info.Device == stored.Device) continue;
            mountutils_section.WarningFmt("Device [%1] mounted over [%2].", info.Device, stored.Device);
            found->second = std::make_pair(number, std::move(info));
        }
        if (oneEntryPerDir) {
            std::map<size_t, CMountPointInfo> ordered;
            for (auto& [dir, numbered] : byDir)
                ordered.emplace(numbered.first, std::move(numbered.second));
            for (auto& [number, info] : ordered)
                result.push_back(std::move(info));
        }
        return result;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Unable to get mount points.", e);
    }
}

SDeviceNumber CLinuxMountUtils::GetDeviceNumber(const std::string& path) {
    try {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) throw posix::errno_exc_t(errno);
        if (S_ISBLK(st.st_mode)) return SDeviceNumber::FromDevT(st.st_rdev);
        if (S_ISDIR(st.st_mode)) return SDeviceNumber::FromDevT(st.st_dev);
        throw exc::runtime_exc_t("Path [%1] neither block device nor directory.", path);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to to get device number of [%2].", kLinuxClass, path, e);
    }
}

bool CLinuxMountUtils::IsSystemMountPoint(const CMountPointInfo& info) {
    if (info.Device == "rootfs") return true;
    if (StartsWithNoCase(info.Device, "systemd") || StartsWithNoCase(info.Device, "none")) return true;
    if (StartsWithEither(info, "tmpfs") || StartsWithEither(info, "overlay")) return true;
    for (const char* root : {"/proc", "/dev", "/run", "/sys"})
        if (IsUnderOrAt(info.Dir, root)) return true;
    try {
        return lin::IsPseudoFsType(lin::CFsStat(info.Dir).GetFsType());
    } catch (const std::exception& e) {
        mountutils_section.WarningFmt("Failed to get statfs on [%1].", info.Dir, e);
        return lin::IsPseudoFsName(info.FsType);
    }
}

mount_points_t IMountUtils::ListOrTable(mount_points_t list) {
    return list.empty() ? GetMountPoints(true, true) : list;
}

bool IMountUtils::IsMountPoint(const std::string& path, mount_points_t list) {
    for (const CMountPointInfo& info : ListOrTable(std::move(list)))
        if (info.Dir == path) return true;
    return false;
}

mount_points_t IMountUtils::GetMountPointsInsidePath(std::string path, const mount_points_t& list) {
    try {
        CPathUtils::EnsureTrailingSeparator(path);
        mount_points_t inside;
        for (const CMountPointInfo& info : list) {
            std::string dir = info.Dir;
            CPathUtils::EnsureTrailingSeparator(dir);
            if (dir != path && StartsWithNoCase(dir, path)) inside.push_back(info);
        }
        return inside;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Unable to get mount points inside path [%1].", path, e);
    }
}

mount_points_t IMountUtils::GetMountPointsByDeviceNumber(const SDeviceNumber& number, mount_points_t list) {
    try {
        mount_points_t found;
        for (const CMountPointInfo& info : ListOrTable(std::move(list)))
            if (info.DevNo == number) found.push_back(info);
        return found;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Unable to get all mount points for device number [%1].", number.ToString(), e);
    }
}

CMountPointInfo IMountUtils::FindMountPointInfo(const std::string& path, mount_points_t list) {
    try {
        const mount_points_t candidates =
            GetMountPointsByDeviceNumber(GetDeviceNumber(path), std::move(list));
        if (candidates.empty()) return CMountPointInfo();
        const CMountPointInfo* best = &candidates.front();
        for (const CMountPointInfo& info : candidates) {
            if (StartsWithNoCase(path, info.Dir) &&
                (!StartsWithNoCase(path, best->Dir) || best->Dir.size() < info.Dir.size()))
                best = &info;
        }
        return *best;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Unable to find mount point info for path [%1].", path, e);
    }
}

CMountPointInfo IMountUtils::GetMountPointInfo(const std::string& path, mount_points_t list) {
    try {
        CMountPointInfo info = FindMountPointInfo(path, std::move(list));
        if (!info.IsValid()) throw exc::runtime_exc_t("Cannot get mount point info for path [%1].", path);
        return info;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Unable to get mount point info for path [%1].", path, e);
    }
}

std::string IMountUtils::GetCurrentMountPoint(const std::string& path, mount_points_t list) {
    try {
        return GetMountPointInfo(path, std::move(list)).Dir;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Unable to get current mount point for path [%1].", path, e);
    }
}

std::string IMountUtils::GetFsType(const std::string& path, mount_points_t list) {
    try {
        return GetMountPointInfo(path, std::move(list)).FsType;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Unable to get filesystem type for path [%1].", path, e);
    }
}

CMountPointInfo IMountUtils::FindMountPointInfoByDeviceNumber(const SDeviceNumber& number,
                                                              mount_points_t list) {
    for (CMountPointInfo& info : ListOrTable(std::move(list)))
        if (info.DevNo == number) return std::move(info);
    return CMountPointInfo();
}

CMountPointInfo IMountUtils::GetMountPointInfoByDeviceNumber(const SDeviceNumber& number,
                                                             mount_points_t list) {
    try {
        CMountPointInfo info = FindMountPointInfoByDeviceNumber(number, std::move(list));
        if (!info.IsValid())
            throw exc::runtime_exc_t("Cannot find the mountpoint information for device number [%1].",
                                     number.ToString());
        return info;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to get the mount point by device number [%2].",
                              std::string("IMountUtils"), number.ToString(), e);
    }
}

std::string IMountUtils::FindFsTypeByDeviceNumber(const SDeviceNumber& number, mount_points_t list) {
    return FindMountPointInfoByDeviceNumber(number, std::move(list)).FsType;
}

std::string IMountUtils::GetFsTypeByDeviceNumber(const SDeviceNumber& number, mount_points_t list) {
    std::string fsType = FindFsTypeByDeviceNumber(number, std::move(list));
    if (fsType.empty())
        throw exc::runtime_exc_t("Unable find filesystem type for device with number: [%1].",
                                 number.ToString());
    return fsType;
}

std::string IMountUtils::FindCurrentMountPoint(const std::string& devicePath) {
    try {
        return FindMountPointInfoByDeviceNumber(GetDeviceNumber(devicePath), mount_points_t()).Dir;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to find current mount point for device [%1].", devicePath, e);
    }
}

std::string IMountUtils::GetCurrentMountPointOfDevice(const std::string& devicePath) {
    try {
        std::string dir = FindCurrentMountPoint(devicePath);
        if (dir.empty()) throw exc::runtime_exc_t("Device [%1] is not mounted.", devicePath);
        return dir;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Unable to get current mount point for device [%1].", devicePath, e);
    }
}

std::vector<std::string> IMountUtils::GetMountPointDirsByDeviceNumber(const SDeviceNumber& number) {
    try {
        std::vector<std::string> dirs;
        for (const CMountPointInfo& info : GetMountPointsByDeviceNumber(number, mount_points_t()))
            dirs.push_back(info.Dir);
        return dirs;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Unable to get mount point for device number [%1].", number.ToString(), e);
    }
}

std::vector<std::string> IMountUtils::GetMountPointDirs(const std::string& devicePath) {
    try {
        return GetMountPointDirsByDeviceNumber(GetDeviceNumber(devicePath));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Unable to get mount point for device [%1].", devicePath, e);
    }
}

std::string IMountUtils::GetMountPointOfExistingPath(const std::string& path, mount_points_t list) {
    try {
        logging::trace_t trace(mountutils_section, FormatMessage("Getting mount point for path [%1]", path));
        std::string current = path;
        for (;;) {
            std::string folder, name;
            util::SplitPath(current, folder, name);
            if (current.empty()) throw exc::runtime_exc_t("Failed to find existing parent path.");
            if (util::fs_object_exists(current)) break;
            mountutils_section.Info(FormatMessage(
                "Path does not exist, checking parent. path: [%1] parent: [%2].", current, folder));
            current = folder;
        }
        trace.Leave();
        return GetCurrentMountPoint(current, std::move(list));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Unable to get the current mount point for path [%1].", path, e);
    }
}

}  // namespace mountutils
