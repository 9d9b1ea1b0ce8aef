/*
 * Wraps libblkid's C calls and turns the failures it checks for into posix::errno_exc_t.
 * CBlkidProbe owns the library's probe and frees it; the partition list and its partitions only
 * borrow pointers that belong to that probe. The flags are set first, then SafeProbe or FullProbe
 * runs, and GetValues reads what it found.
 */
#include "os/mount/blkid_probe.h"

#include <blkid/blkid.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

#include "core/exc/errno_exc.h"
#include "core/util/checked_cast.h"

namespace mountutils {
namespace {

// errno is read only here, so nothing that may change it should come between the failed library
// call and this one. Being noreturn, it can also end a function that returns a value.
[[noreturn]] void Fail(const std::string& message) {
    throw posix::errno_exc_t(message, errno);
}

}  // namespace

// Counted in 512-byte sectors whatever the device's sector size: start 2048 is byte 2048 << 9 =
// 1048576.
int64_t CBlkidPartition::GetStart() const {
    return blkid_partition_get_start(m_partition);
}
int64_t CBlkidPartition::GetSize() const {
    return blkid_partition_get_size(m_partition);
}

int32_t CBlkidPartition::GetPartNo() const {
    const int number = blkid_partition_get_partno(m_partition);
    if (number < 0) Fail("Failed to get partition index.");
    return number;
}

std::string CBlkidPartition::GetTypeString() const {
    const char* type = blkid_partition_get_type_string(m_partition);
    // Checked before the return, because building a std::string from a null pointer is undefined.
    if (!type) Fail("Failed to get partition type.");
    return type;
}

std::string CBlkidPartition::GetUuid() const {
    const char* uuid = blkid_partition_get_uuid(m_partition);
    if (!uuid) Fail("Failed to get partition UUID.");
    return uuid;
}

int32_t CBlkidPartition::GetType() const {
    return blkid_partition_get_type(m_partition);
}

std::string CBlkidPartition::GetName() const {
    const char* name = blkid_partition_get_name(m_partition);
    // A partition need not have a name, so null is a normal result here and not a failure.
    return name ? name : "";
}

int32_t CBlkidPartList::GetPartitionsCount() const {
    const int count = blkid_partlist_numof_partitions(m_list);
    if (count == -1) Fail("Failed to get number of partitions.");
    return count;
}

CBlkidPartition CBlkidPartList::GetPartition(uint64_t index) const {
    // A plain cast could wrap: index 4294967296 would become 0 and give the first partition. The
    // index is a place in the list from 0, not the partition's number.
    const int32_t position = util::checked_cast<int32_t>(index);
    blkid_partition partition = blkid_partlist_get_partition(m_list, position);
    if (!partition) Fail("Failed to get partition #" + std::to_string(index) + ".");
    return CBlkidPartition(partition);
}

CBlkidProbe::CBlkidProbe(const std::string& devicePath) : m_path(devicePath) {
    m_probe = blkid_new_probe_from_filename(devicePath.c_str());
    if (!m_probe) Fail("Failed to probe device [" + devicePath + "].");
}

CBlkidProbe::~CBlkidProbe() {
    if (m_probe) blkid_free_probe(m_probe);
}

// The source is left with a null probe, so its destructor frees nothing; it may only be destroyed
// or assigned to.
CBlkidProbe::CBlkidProbe(CBlkidProbe&& other) noexcept
    : m_probe(std::exchange(other.m_probe, nullptr)), m_path(std::move(other.m_path)) {}

CBlkidProbe& CBlkidProbe::operator=(CBlkidProbe&& other) noexcept {
    // Without this check a self-assignment would free the probe and keep the pointer to it.
    if (this != &other) {
        if (m_probe) blkid_free_probe(m_probe);
        m_probe = std::exchange(other.m_probe, nullptr);
        m_path = std::move(other.m_path);
    }
    return *this;
}

dev_t CBlkidProbe::GetDevNo() const {
    // libblkid gives 0 for a regular file, so a probe of an image file fails here.
    const dev_t number = blkid_probe_get_devno(m_probe);
    if (number == 0) Fail("Failed to get device number.");
    return number;
}

int64_t CBlkidProbe::GetSize() const {
    const blkid_loff_t size = blkid_probe_get_size(m_probe);
    if (size == -1) Fail("Failed to get device size.");
    return size;
}

uint32_t CBlkidProbe::GetSectorSize() const {
    const unsigned size = blkid_probe_get_sectorsize(m_probe);
    if (size == 0xFFFFFFFFu) Fail("Failed to get device sector size.");
    return size;
}

void CBlkidProbe::SetSuperblocksFlags() {
    const int flags = BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE | BLKID_SUBLKS_SECTYPE |
                      BLKID_SUBLKS_USAGE;
    if (blkid_probe_set_superblocks_flags(m_probe, flags) != 0)
        Fail("Failed to set device superblocks flags.");
}

void CBlkidProbe::EnablePartitions() {
    // Partition probing is off in a new libblkid probe, so this must run before the probing that
    // should see the partition table.
    if (blkid_probe_enable_partitions(m_probe, 1) != 0) Fail("Failed to enable device partitions.");
    if (blkid_probe_set_partitions_flags(m_probe, BLKID_PARTS_ENTRY_DETAILS) != 0)
        Fail("Failed to set device partition flags.");
}

int CBlkidProbe::SafeProbe() {
    const int result = blkid_do_safeprobe(m_probe);
    if (result == 0) return 0;
    return result == 1 ? 1 : 2;  // 1: nothing found; 2: ambiguous or failed
}

bool CBlkidProbe::FullProbe() {
    const int result = blkid_do_fullprobe(m_probe);
    if (result == 0) return true;
    if (result == 1) return false;
    Fail("Failed to do full probe.");
}

CBlkidPartList CBlkidProbe::GetPartitions() {
    blkid_partlist list = blkid_probe_get_partitions(m_probe);
    if (!list) Fail("Failed to get device partitions.");
    return CBlkidPartList(list);
}

CBlkidValues CBlkidProbe::GetValues() {
    // Names and values are copied into strings, so the map does not depend on the library's
    // memory.
    std::map<std::string, std::string> values;
    const int count = blkid_probe_numof_values(m_probe);
    for (int index = 0; index < count; ++index) {
        const char* name = nullptr;
        const char* data = nullptr;
        size_t size = 0;
        if (blkid_probe_get_value(m_probe, index, &name, &data, &size) != 0)
            Fail("Failed to retrieve device attribute value.");
        if (name && data) values.emplace(name, data);  // the first of two equal names stays
    }
    return CBlkidValues(values, m_path);
}

std::string DevNoToDevName(dev_t devNo) {
    // The library allocates the name with malloc; the deleter frees it even if copying it into the
    // result throws.
    std::unique_ptr<char, decltype(&std::free)> name(blkid_devno_to_devname(devNo), &std::free);
    if (!name) Fail("Failed to get device name by device number.");
    return name.get();
}

dev_t DevNoToWholeDisk(dev_t devNo) {
    dev_t disk = 0;
    // The null buffer of length 0 skips the disk's name; only its number is wanted.
    if (blkid_devno_to_wholedisk(devNo, nullptr, 0, &disk) != 0)
        Fail("Failed to get whole disk number by device number.");
    return disk;
}

}  // namespace mountutils
