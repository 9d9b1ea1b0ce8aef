#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "os/mount/blkid_values.h"

struct blkid_struct_probe;
struct blkid_struct_partlist;
struct blkid_struct_partition;

namespace mountutils {

// One partition of a probe's partition table; valid while its probe lives.
class CBlkidPartition {
public:
    explicit CBlkidPartition(blkid_struct_partition* partition) : m_partition(partition) {}
    int64_t GetStartBytes() const { return GetStart() << 9; }
    int64_t GetSizeBytes() const { return GetSize() << 9; }
    int64_t GetStart() const;  // in 512-byte sectors
    int64_t GetSize() const;
    int32_t GetPartNo() const;
    std::string GetTypeString() const;  // "Failed to get partition type." when there is none
    std::string GetUuid() const;
    int32_t GetType() const;
    std::string GetName() const;  // empty when the partition has none

private:
    blkid_struct_partition* m_partition;
};

// The partition table a probe found; valid while its probe lives.
class CBlkidPartList {
public:
    explicit CBlkidPartList(blkid_struct_partlist* list) : m_list(list) {}
    int32_t GetPartitionsCount() const;
    // The index must fit an int (else the cast failure), then "Failed to get partition #<n>.".
    CBlkidPartition GetPartition(uint64_t index) const;

private:
    blkid_struct_partlist* m_list;
};

// A libblkid probe of a block device or an image file, opened by path. Library failures are
// posix::errno_exc_t with errno as the library left it. One thread at a time.
class CBlkidProbe {
public:
    // "Failed to probe device [<path>]." when the library cannot open it.
    explicit CBlkidProbe(const std::string& devicePath);
    ~CBlkidProbe();
    CBlkidProbe(CBlkidProbe&& other) noexcept;
    CBlkidProbe& operator=(CBlkidProbe&& other) noexcept;
    CBlkidProbe(const CBlkidProbe&) = delete;
    CBlkidProbe& operator=(const CBlkidProbe&) = delete;

    std::string GetPath() const { return m_path; }
    dev_t GetDevNo() const;
    int64_t GetSize() const;
    uint32_t GetSectorSize() const;
    // Label, UUID, type, secondary type and usage.
    void SetSuperblocksFlags();
    // Partitions with their entry details.
    void EnablePartitions();
    // 0 when the probe found something unambiguous; non-zero otherwise. Never throws.
    int SafeProbe();
    // True when something was found, false when nothing was.
    bool FullProbe();
    CBlkidPartList GetPartitions();
    CBlkidValues GetValues();

private:
    blkid_struct_probe* m_probe = nullptr;
    std::string m_path;
};

// The kernel's device path of a device number.
std::string DevNoToDevName(dev_t devNo);
// The device number of the whole disk that holds the device.
dev_t DevNoToWholeDisk(dev_t devNo);

}  // namespace mountutils
