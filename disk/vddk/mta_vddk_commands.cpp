#include "disk/vddk/mta_vddk_commands.h"

#include <cstring>

namespace disklib::vddk::api::impl {

namespace {
constexpr uint64_t kSectorBytes = 512;
}  // namespace

CMtaVddkTransferCommand::CMtaVddkTransferCommand(bool write, SVddkDiskHandle disk, uint64_t startSector,
                                                 uint64_t sectorCount, const void* data,
                                                 IVddkApi::ptr_t wrapped)
    : m_write(write),
      m_disk(disk),
      m_startSector(startSector),
      m_sectorCount(sectorCount),
      m_wrapped(std::move(wrapped)) {
    if (sectorCount > SIZE_MAX / kSectorBytes)
        throw exc::runtime_exc_t("Too many sectors for one transfer: %1", sectorCount);
    m_buffer.resize(sectorCount * kSectorBytes);
    if (write && !m_buffer.empty()) std::memcpy(m_buffer.data(), data, m_buffer.size());
}

void CMtaVddkTransferCommand::Execute() {
    if (m_write)
        m_wrapped->Write(m_disk, m_startSector, m_sectorCount, m_buffer.data());
    else
        m_wrapped->Read(m_disk, m_startSector, m_sectorCount, m_buffer.data());
}

}  // namespace disklib::vddk::api::impl
