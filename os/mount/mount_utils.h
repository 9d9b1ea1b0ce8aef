#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "logging/log_section.h"
#include "os/mount/mount_point_info.h"
#include "os/system/device_number.h"

namespace mountutils {

using mount_points_t = std::list<CMountPointInfo>;

// The log section of the mount utilities.
extern constinit logging::log_section_t mountutils_section;

// Questions about the mounted file systems. Stateless: every reading opens the table afresh; any
// thread. The queries that take a list answer from it, so one reading serves many questions.
class IMountUtils {
public:
    virtual ~IMountUtils() = default;

    // Mounts the device on the folder with the options its file system needs (nilfs2 "nogc", xfs
    // "nouuid", FAT and NTFS "uid=0,gid=0,umask=077"), which are appended to the caller's options
    // text. Mounts never execute programs, honour set-id bits or open device nodes of the mounted
    // content. FAT and NTFS files, which have no owners of their own, are root's and closed to
    // everyone else: the agent is their only reader, and no other user may change what it reads.
    // Failures carry "Mounting device [<device>] on mount point [<dir>] failed.".
    virtual void Mount(const std::string& devicePath, const std::string& mountPoint, bool readOnly,
                       bool viaSyscall, std::string& options) = 0;
    // Read-write with the caller's options alone.
    virtual void MountAsIs(const std::string& devicePath, const std::string& mountPoint, bool viaSyscall,
                           const std::string& options) = 0;
    // Unmount on every mount point of the device, in table order; stops at the first failure
    // ("Umounting device [<device>] failed.").
    virtual void UnmountDevice(const std::string& devicePath, bool viaSyscall);
    virtual void UnmountDeviceLazy(const std::string& devicePath, bool viaSyscall);
    // An empty mount point is only warned about. Failures log the folder's users and carry
    // "Unmounting device has failed.".
    virtual void Unmount(const std::string& mountPoint, bool viaSyscall) = 0;
    // Detaches the mount point now and lets it go once unused; refused unless a platform offers it.
    virtual void UnmountLazy(const std::string& mountPoint, bool viaSyscall);

    // The mount table in its order: autofs entries left out, system mounts too when skipSystem,
    // entries whose folder is gone or not a folder left out with a warning. With oneEntryPerDir a
    // folder mounted several times keeps one entry (see the warnings) at the winner's position.
    // Failures carry the trace "Unable to get mount points.".
    virtual mount_points_t GetMountPoints(bool skipSystem, bool oneEntryPerDir) = 0;
    // A block device's own number, or the number of the file system that holds a directory;
    // anything else fails ("Path [..] neither block device nor directory."), all under
    // "CLinuxMountUtils: Failed to to get device number of [<path>].".
    virtual SDeviceNumber GetDeviceNumber(const std::string& path) = 0;
    // Pseudo and runtime mounts (proc, sys, dev, run, tmpfs, overlay, ...).
    virtual bool IsSystemMountPoint(const CMountPointInfo& info) = 0;

    // Some entry's Dir equals the path byte for byte.
    bool IsMountPoint(const std::string& path, mount_points_t list);
    // Entries strictly below the path (letter case ignored), in list order.
    mount_points_t GetMountPointsInsidePath(std::string path, const mount_points_t& list);
    mount_points_t GetMountPointsByDeviceNumber(const SDeviceNumber& number, mount_points_t list);
    // The entry of the path's file system whose Dir is the longest prefix of the path (the first
    // entry when none is); an empty record when the file system has no entry.
    CMountPointInfo FindMountPointInfo(const std::string& path, mount_points_t list);
    // FindMountPointInfo, failing with "Cannot get mount point info for path [<path>]."
    CMountPointInfo GetMountPointInfo(const std::string& path, mount_points_t list);
    std::string GetCurrentMountPoint(const std::string& path, mount_points_t list);
    // FsType of GetMountPointInfo.
    std::string GetFsType(const std::string& path, mount_points_t list);

    // The first entry with the number, or an empty record.
    CMountPointInfo FindMountPointInfoByDeviceNumber(const SDeviceNumber& number, mount_points_t list);
    // ... failing with "Cannot find the mountpoint information for device number [<n>]."
    CMountPointInfo GetMountPointInfoByDeviceNumber(const SDeviceNumber& number, mount_points_t list);
    // FsType of the first entry with the number, or the empty text.
    std::string FindFsTypeByDeviceNumber(const SDeviceNumber& number, mount_points_t list);
    // ... failing with "Unable find filesystem type for device with number: [<n>]."
    std::string GetFsTypeByDeviceNumber(const SDeviceNumber& number, mount_points_t list);

    // These read the table on every call.
    // Dir of the first entry on the device's number, or the empty text.
    std::string FindCurrentMountPoint(const std::string& devicePath);
    // ... failing with "Device [<device>] is not mounted."
    std::string GetCurrentMountPointOfDevice(const std::string& devicePath);
    // Dir of every entry with the number (of the device), in table order.
    std::vector<std::string> GetMountPointDirsByDeviceNumber(const SDeviceNumber& number);
    std::vector<std::string> GetMountPointDirs(const std::string& devicePath);
    // The mount point of the path's nearest existing ancestor.
    std::string GetMountPointOfExistingPath(const std::string& path, mount_points_t list);

protected:
    mount_points_t ListOrTable(mount_points_t list);

private:
    void UnmountAll(const std::string& devicePath, bool viaSyscall, bool lazy);
};

class CLinuxMountUtils : public IMountUtils {
public:
    void Mount(const std::string& devicePath, const std::string& mountPoint, bool readOnly, bool viaSyscall,
               std::string& options) override;
    void MountAsIs(const std::string& devicePath, const std::string& mountPoint, bool viaSyscall,
                   const std::string& options) override;
    // Through the system call a busy file system is expired (ten tries, 333 ms apart while busy),
    // then detached, then forced.
    void Unmount(const std::string& mountPoint, bool viaSyscall) override;
    void UnmountLazy(const std::string& mountPoint, bool viaSyscall) override;
    mount_points_t GetMountPoints(bool skipSystem, bool oneEntryPerDir) override;
    SDeviceNumber GetDeviceNumber(const std::string& path) override;
    bool IsSystemMountPoint(const CMountPointInfo& info) override;

private:
    // TYPE of a full probe: "Failed to get filesystem of device [<device>]." when there is none.
    std::string GetDeviceFsType(const std::string& devicePath);
    void MountViaSyscall(const std::string& devicePath, const std::string& mountPoint,
                         const std::string& fsType, bool readOnly, const std::string& options);
    void MountViaCommand(const std::string& devicePath, const std::string& mountPoint,
                         const std::string& fsType, bool readOnly, const std::string& options);
    void UnmountMountPoint(const std::string& mountPoint, bool viaSyscall, bool lazy);
};

// The flags every mount through the system call gets: no programs, no set-id bits, no device
// nodes, no access times (MS_RDONLY is added for read-only mounts).
constexpr unsigned long kMountFlags = 0xC0ED0C0EUL;
// The options text a mount needs for its file system type: options plus "nogc" (nilfs2), "nouuid"
// (xfs) or "uid=0,gid=0,umask=077" (ntfs, fat, vfat, msdos), joined by ",". Types compare exactly.
std::string AddFsTypeOptions(const std::string& fsType, const std::string& options);

// The process-wide instance, made on first use.
std::shared_ptr<IMountUtils> GetMountUtils();

// The mount table that GetMountPoints reads, "/proc/mounts" unless set; returns the previous one.
// For tests, which read tables of their own.
std::string SetMountTablePath(const std::string& path);

}  // namespace mountutils
