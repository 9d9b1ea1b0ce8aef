#pragma once

#include <array>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "disk/core/device.h"
#include "disk/emulation/lvm/lvm_uuid.h"

namespace disklib::lin::lvm::detail {

// One area of a physical volume, in bytes from the start of the device.
struct SDiskLocation {
    uint64_t offset = 0;
    uint64_t size = 0;

    bool operator==(const SDiskLocation& other) const = default;
};

// The PV header extension. Version 0 means the volume has none: flags 0 and no bootloader areas.
struct SPvHeaderExtension {
    uint32_t version = 0;
    uint32_t flags = 0;
    std::vector<SDiskLocation> bootloaderAreas;
};

// The LVM2 label of a physical volume: the sector among the first four of a device that names the
// volume, its data area and its metadata areas. Everything read here comes from a device that may
// be anything, so each list is read only within its 512-byte sector.
// Never changes after construction; may be shared between threads for reading.
class CPvLabel {
public:
    using ptr_t = boost::shared_ptr<CPvLabel>;
    using sector_t = std::array<uint8_t, 512>;

    static constexpr uint64_t kSectorSize = 512;
    static constexpr uint64_t kLabelSector = 1;
    static constexpr uint64_t kScanSectors = 4;
    static constexpr uint64_t kMetadataOffset = 4096;
    static constexpr uint64_t kMetadataSize = 1044480;
    static constexpr uint64_t kDataOffset = 1048576;

    CPvLabel(const SLvmUuid& uuid, std::vector<SDiskLocation> dataAreas,
             std::vector<SDiskLocation> metadataAreas, SPvHeaderExtension extension);

    // The default layout for a device of deviceSize bytes: one metadata area at 4096 of 1044480
    // bytes and the data from 1 MiB to the end. A device below 1 MiB fails.
    static ptr_t Create(const SLvmUuid& uuid, uint64_t deviceSize, const SPvHeaderExtension& extension);
    // The label of the device, or empty when none of its first four sectors holds a valid one.
    static ptr_t Read(IDevice& device);
    // Writes the label into sector 1.
    void Store(IDevice& device) const;
    // Zeroes every sector among the first four that starts with the label identifier.
    static void Wipe(IDevice& device);
    std::string ToString() const;

    const SLvmUuid& GetUuid() const { return m_uuid; }
    const std::vector<SDiskLocation>& GetDataAreas() const { return m_dataAreas; }
    const std::vector<SDiskLocation>& GetMetadataAreas() const { return m_metadataAreas; }
    const SPvHeaderExtension& GetExtension() const { return m_extension; }

    static uint64_t GetDeviceSizeForDataSize(uint64_t dataSize) { return dataSize + kDataOffset; }
    static uint64_t GetDataSizeForDeviceSize(uint64_t deviceSize) { return deviceSize - kDataOffset; }

    // The steps of Read, each usable alone.
    // The first sector among the first four that holds a label with its own number and checksum.
    static bool FindLabelSector(IDevice& device, sector_t& sector);
    static void CheckLabelType(const sector_t& sector);
    // The position of the PV header within the sector, checked to leave room for its fixed part.
    static size_t GetPvHeader(const sector_t& sector);
    // Appends the entries from `position` up to the zero-offset entry and moves past that entry;
    // size 0 means "to the stored device end". An unterminated list fails.
    static void ReadLocations(const sector_t& sector, size_t& position, std::vector<SDiskLocation>& list,
                              uint64_t deviceSize);
    static SPvHeaderExtension ReadExtension(const sector_t& sector, size_t position);

private:
    SLvmUuid m_uuid;
    std::vector<SDiskLocation> m_dataAreas;
    std::vector<SDiskLocation> m_metadataAreas;
    SPvHeaderExtension m_extension;
};

}  // namespace disklib::lin::lvm::detail
