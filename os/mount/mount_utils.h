#pragma once

#include <list>
#include <memory>
#include <string>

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
    // The mount point of the path's nearest existing ancestor.
    std::string GetMountPointOfExistingPath(const std::string& path, mount_points_t list);

protected:
    mount_points_t ListOrTable(mount_points_t list);
};

class CLinuxMountUtils : public IMountUtils {
public:
    mount_points_t GetMountPoints(bool skipSystem, bool oneEntryPerDir) override;
    SDeviceNumber GetDeviceNumber(const std::string& path) override;
    bool IsSystemMountPoint(const CMountPointInfo& info) override;
};

// The process-wide instance, made on first use.
std::shared_ptr<IMountUtils> GetMountUtils();

// The mount table that GetMountPoints reads, "/proc/mounts" unless set; returns the previous one.
// For tests, which read tables of their own.
std::string SetMountTablePath(const std::string& path);

}  // namespace mountutils
