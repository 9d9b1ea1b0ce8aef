#include "disk/emulation/lvm/pv_label.h"

#include <boost/endian/conversion.hpp>
#include <boost/make_shared.hpp>
#include <cstring>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "disk/emulation/lvm/lvm_checksum.h"
#include "logging/log_section.h"

namespace disklib::lin::lvm::detail {
namespace {

constexpr char kLabelId[8] = {'L', 'A', 'B', 'E', 'L', 'O', 'N', 'E'};
constexpr char kLabelType[8] = {'L', 'V', 'M', '2', ' ', '0', '0', '1'};
constexpr size_t kLabelSectorNumberField = 8;
constexpr size_t kLabelChecksumField = 16;
constexpr size_t kLabelChecked = 20;  // the checksum covers bytes 20 to 511
constexpr size_t kLabelHeaderOffsetField = 20;
constexpr size_t kLabelTypeField = 24;
constexpr uint32_t kStoredPvHeaderOffset = 32;
constexpr size_t kPvHeaderFixedSize = 40;  // the UUID and the device size
constexpr size_t kLocationEntrySize = 16;
constexpr size_t kExtensionFixedSize = 8;  // version and flags

uint32_t LabelChecksum(const CPvLabel::sector_t& sector) {
    return CalcLvmChecksum(sector.data() + kLabelChecked,
                           static_cast<uint32_t>(sector.size() - kLabelChecked));
}

[[noreturn]] void ThrowPastSector(const char* what) {
    throw exc::runtime_exc_t("Unsupported physical volume label: %1 runs past the end of the label sector.",
                             std::string(what));
}

void PutLocations(CPvLabel::sector_t& sector, size_t& position, const std::vector<SDiskLocation>& list) {
    for (const SDiskLocation& location : list) {
        boost::endian::store_little_u64(sector.data() + position, location.offset);
        boost::endian::store_little_u64(sector.data() + position + 8, location.size);
        position += kLocationEntrySize;
    }
    position += kLocationEntrySize;  // the zero entry that ends the list
}

std::string LocationsText(const std::vector<SDiskLocation>& list, const char* entryFormat) {
    std::string text;
    for (size_t i = 0; i < list.size(); ++i)
        text += FormatMessage(entryFormat, i, list[i].offset, list[i].size);
    return text;
}

}  // namespace

CPvLabel::CPvLabel(const SLvmUuid& uuid, std::vector<SDiskLocation> dataAreas,
                   std::vector<SDiskLocation> metadataAreas, SPvHeaderExtension extension)
    : m_uuid(uuid),
      m_dataAreas(std::move(dataAreas)),
      m_metadataAreas(std::move(metadataAreas)),
      m_extension(std::move(extension)) {}

CPvLabel::ptr_t CPvLabel::Create(const SLvmUuid& uuid, uint64_t deviceSize,
                                 const SPvHeaderExtension& extension) {
    try {
        if (deviceSize < kDataOffset)
            throw exc::runtime_exc_t("Device size is too small. Size: [%1].", deviceSize);
        return boost::make_shared<CPvLabel>(
            uuid, std::vector<SDiskLocation>{{kDataOffset, deviceSize - kDataOffset}},
            std::vector<SDiskLocation>{{kMetadataOffset, kMetadataSize}}, extension);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to create new LVM physical volume label. Volume UUID: [%1].",
                              LvmUuidToString(uuid), e);
    }
}

void CPvLabel::Store(IDevice& device) const {
    try {
        const size_t areas = m_dataAreas.size() + m_metadataAreas.size();
        // Both lists with their zero entries must fit after the PV header; the extension needs
        // its version, flags and the zero entry of its (empty) bootloader list as well.
        const size_t room = (kSectorSize - kStoredPvHeaderOffset - kPvHeaderFixedSize) / kLocationEntrySize;
        if (areas + 2 > room)
            throw exc::runtime_exc_t("Unable to store disk data location metadata: exceeds header limits.");
        const bool withExtension = m_extension.version != 0 || m_extension.flags != 0;
        if (withExtension && kStoredPvHeaderOffset + kPvHeaderFixedSize + (areas + 2) * kLocationEntrySize +
                                     kExtensionFixedSize + kLocationEntrySize >
                                 kSectorSize)
            throw exc::runtime_exc_t("Unable to store pv header extension");

        sector_t sector{};
        std::memcpy(sector.data(), kLabelId, sizeof(kLabelId));
        boost::endian::store_little_u64(sector.data() + kLabelSectorNumberField, kLabelSector);
        boost::endian::store_little_u32(sector.data() + kLabelHeaderOffsetField, kStoredPvHeaderOffset);
        std::memcpy(sector.data() + kLabelTypeField, kLabelType, sizeof(kLabelType));
        std::memcpy(sector.data() + kStoredPvHeaderOffset, m_uuid.chars.data(), SLvmUuid::kLength);
        boost::endian::store_little_u64(sector.data() + kStoredPvHeaderOffset + SLvmUuid::kLength,
                                        device.GetSize());
        size_t position = kStoredPvHeaderOffset + kPvHeaderFixedSize;
        PutLocations(sector, position, m_dataAreas);
        PutLocations(sector, position, m_metadataAreas);
        if (withExtension) {
            boost::endian::store_little_u32(sector.data() + position, m_extension.version);
            boost::endian::store_little_u32(sector.data() + position + 4, m_extension.flags);
        }
        boost::endian::store_little_u32(sector.data() + kLabelChecksumField, LabelChecksum(sector));
        device.Write(sector.data(), kLabelSector * kSectorSize, kSectorSize);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to store LVM physical volume label to device. Volume UUID: [%1].",
                              LvmUuidToString(m_uuid), e);
    }
}

bool CPvLabel::FindLabelSector(IDevice& device, sector_t& sector) {
    const uint64_t deviceSize = device.GetSize();
    for (uint64_t i = 0; i < kScanSectors; ++i) {
        if (deviceSize < (i + 1) * kSectorSize) continue;
        device.Read(sector.data(), i * kSectorSize, kSectorSize);
        if (std::memcmp(sector.data(), kLabelId, sizeof(kLabelId)) != 0) continue;
        const uint64_t stored = boost::endian::load_little_u64(sector.data() + kLabelSectorNumberField);
        if (stored != i) {
            logging::dsk_section.WarningFmt("Label for sector %1 found at sector %2 - will be ignored.",
                                            stored, i);
            continue;
        }
        if (boost::endian::load_little_u32(sector.data() + kLabelChecksumField) == LabelChecksum(sector))
            return true;
        logging::dsk_section.WarningFmt("Label checksum incorrect at sector %1 - will be ignored.", i);
    }
    return false;
}

void CPvLabel::CheckLabelType(const sector_t& sector) {
    if (std::memcmp(sector.data() + kLabelTypeField, kLabelType, sizeof(kLabelType)) != 0)
        throw exc::runtime_exc_t(
            "Unsupported LVM version: [%1].",
            std::string(reinterpret_cast<const char*>(sector.data() + kLabelTypeField), sizeof(kLabelType)));
}

size_t CPvLabel::GetPvHeader(const sector_t& sector) {
    CheckLabelType(sector);
    const uint32_t offset = boost::endian::load_little_u32(sector.data() + kLabelHeaderOffsetField);
    if (offset > kSectorSize - kPvHeaderFixedSize) ThrowPastSector("the PV header");
    return offset;
}

void CPvLabel::ReadLocations(const sector_t& sector, size_t& position, std::vector<SDiskLocation>& list,
                             uint64_t deviceSize) {
    while (true) {
        if (position > kSectorSize - kLocationEntrySize) ThrowPastSector("an area list");
        SDiskLocation location;
        location.offset = boost::endian::load_little_u64(sector.data() + position);
        location.size = boost::endian::load_little_u64(sector.data() + position + 8);
        position += kLocationEntrySize;
        if (location.offset == 0) return;
        if (location.size == 0) {
            // "To the end of the device": a start past the stored end would wrap around.
            if (location.offset > deviceSize)
                throw exc::runtime_exc_t(
                    "Unsupported physical volume label: the area at offset [%1] lies beyond the stored "
                    "device "
                    "size [%2].",
                    location.offset, deviceSize);
            location.size = deviceSize - location.offset;
        }
        list.push_back(location);
    }
}

SPvHeaderExtension CPvLabel::ReadExtension(const sector_t& sector, size_t position) {
    SPvHeaderExtension extension;
    if (position > kSectorSize - kExtensionFixedSize) ThrowPastSector("the PV header extension");
    extension.version = boost::endian::load_little_u32(sector.data() + position);
    if (extension.version == 0) return extension;
    extension.flags = boost::endian::load_little_u32(sector.data() + position + 4);
    position += kExtensionFixedSize;
    while (true) {
        if (position > kSectorSize - kLocationEntrySize) ThrowPastSector("the bootloader area list");
        SDiskLocation location;
        location.offset = boost::endian::load_little_u64(sector.data() + position);
        location.size = boost::endian::load_little_u64(sector.data() + position + 8);
        position += kLocationEntrySize;
        if (location.offset == 0) return extension;
        extension.bootloaderAreas.push_back(location);
    }
}

CPvLabel::ptr_t CPvLabel::Read(IDevice& device) {
    try {
        sector_t sector{};
        if (!FindLabelSector(device, sector)) return {};
        size_t position = GetPvHeader(sector);
        SLvmUuid uuid;
        std::memcpy(uuid.chars.data(), sector.data() + position, SLvmUuid::kLength);
        const uint64_t deviceSize =
            boost::endian::load_little_u64(sector.data() + position + SLvmUuid::kLength);
        position += kPvHeaderFixedSize;
        std::vector<SDiskLocation> dataAreas;
        ReadLocations(sector, position, dataAreas, deviceSize);
        if (dataAreas.size() != 1)
            throw exc::runtime_exc_t("Unsupported physical volume configuration: [%1] data areas were found.",
                                     dataAreas.size());
        std::vector<SDiskLocation> metadataAreas;
        ReadLocations(sector, position, metadataAreas, deviceSize);
        SPvHeaderExtension extension = ReadExtension(sector, position);
        return boost::make_shared<CPvLabel>(uuid, std::move(dataAreas), std::move(metadataAreas),
                                            std::move(extension));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to parse LVM physical volume label.", e);
    }
}

void CPvLabel::Wipe(IDevice& device) {
    const sector_t zeros{};
    sector_t sector{};
    const uint64_t deviceSize = device.GetSize();
    for (uint64_t s = 0; s < kScanSectors; ++s) {
        if ((s + 1) * kSectorSize > deviceSize) continue;
        device.Read(sector.data(), s * kSectorSize, kSectorSize);
        if (std::memcmp(sector.data(), kLabelId, sizeof(kLabelId)) != 0) continue;
        device.Write(zeros.data(), s * kSectorSize, kSectorSize);
        logging::dsk_section.Message(FormatMessage("Wiped LVM physical volume label at offset [%1] on [%2].",
                                                   s * kSectorSize, device.GetPath4Log()));
    }
}

std::string CPvLabel::ToString() const {
    std::string text = FormatMessage("CPvLabel: id: {}", LvmUuidToString(m_uuid));
    if (!m_dataAreas.empty())
        text += ". Data locations:" + LocationsText(m_dataAreas, " [{}]: offset: [{}], size: [{}]");
    if (!m_metadataAreas.empty())
        text += ". Meta locations:" + LocationsText(m_metadataAreas, " [{}]: offset: [{}], size: [{}]");
    text +=
        FormatMessage(". Extension version: {}, extension flags: {}", m_extension.version, m_extension.flags);
    if (!m_extension.bootloaderAreas.empty())
        text += ". Bootloader areas:" +
                LocationsText(m_extension.bootloaderAreas, " [{}] offset: [{}], size: [{}]");
    return text;
}

}  // namespace disklib::lin::lvm::detail
