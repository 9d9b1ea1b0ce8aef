#include "disk/vddk/hooked_vddk_api.h"

#include <boost/make_shared.hpp>

#include "core/exc/rethrow.h"
#include "core/text/encoding.h"
#include "disk/vddk/vddk_temp_directory.h"

namespace disklib::vddk::api::impl {

CHookedVddkApiLinux::CHookedVddkApiLinux(const creator_t& creator, const std::wstring& configPath,
                                         const std::string& libDir)
    : m_hooks(libDir) {
    try {
        const std::string directory = GetVddkTempDirectory();
        const std::string copy = CreateHookedVddkConfig(directory, WideToUtf8(configPath));
        if (!creator) throw boost::bad_function_call();
        m_binding = creator(Utf8ToWide(copy));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to create hooked VDDK API", e);
    }
}

CHookedVddkApiLinux::~CHookedVddkApiLinux() {
    RemoveVddkTempDirectory();
    // The hooks go with m_hooks, then the binding with m_binding (declared first, released last).
}

void CHookedVddkApiLinux::PrepareForAccess(const SVddkConnectParams& params, const std::string& identity,
                                           int32_t timeoutSec) {
    m_binding->PrepareForAccess(params, identity, timeoutSec);
}

SVddkConnHandle CHookedVddkApiLinux::ConnectEx(const SVddkConnectParams& params, bool readOnly,
                                               const std::string& snapshotRef,
                                               const std::string& transportModes) {
    return m_binding->ConnectEx(params, readOnly, snapshotRef, transportModes);
}

SVddkDiskHandle CHookedVddkApiLinux::Open(SVddkConnHandle connection, const std::string& path,
                                          uint32_t flags) {
    return m_binding->Open(connection, path, flags);
}

uint64_t CHookedVddkApiLinux::GetDiskSize(SVddkDiskHandle disk) {
    return m_binding->GetDiskSize(disk);
}

std::vector<SVddkBlock> CHookedVddkApiLinux::GetAllocatedBlocks(SVddkDiskHandle disk, uint64_t startSector,
                                                                uint64_t sectorCount, uint64_t chunkSize) {
    return m_binding->GetAllocatedBlocks(disk, startSector, sectorCount, chunkSize);
}

std::string CHookedVddkApiLinux::GetTransportMode(SVddkDiskHandle disk) {
    return m_binding->GetTransportMode(disk);
}

void CHookedVddkApiLinux::Read(SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount,
                               void* buffer) {
    m_binding->Read(disk, startSector, sectorCount, buffer);
}

void CHookedVddkApiLinux::Write(SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount,
                                const void* buffer) {
    m_binding->Write(disk, startSector, sectorCount, buffer);
}

void CHookedVddkApiLinux::ReadAsync(SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount,
                                    void* buffer, const io::disk::IAsyncIoTask::ptr_t& task) {
    m_binding->ReadAsync(disk, startSector, sectorCount, buffer, task);
}

void CHookedVddkApiLinux::WriteAsync(SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount,
                                     const void* buffer, const io::disk::IAsyncIoTask::ptr_t& task) {
    m_binding->WriteAsync(disk, startSector, sectorCount, buffer, task);
}

bool CHookedVddkApiLinux::IsAsyncIoEnabled(SVddkDiskHandle disk) {
    return m_binding->IsAsyncIoEnabled(disk);
}

void CHookedVddkApiLinux::Close(SVddkDiskHandle disk) {
    m_binding->Close(disk);
}

void CHookedVddkApiLinux::Disconnect(SVddkConnHandle connection) {
    m_binding->Disconnect(connection);
}

void CHookedVddkApiLinux::EndAccess(const SVddkConnectParams& params, const std::string& identity) {
    m_binding->EndAccess(params, identity);
}

void CHookedVddkApiLinux::Cleanup(const SVddkConnectParams& params) {
    m_binding->Cleanup(params);
}

IVddkApi::ptr_t CreateHookedVddkApiLinux(const CHookedVddkApiLinux::creator_t& creator,
                                         const std::wstring& configPath, const std::string& libDir) {
    return boost::make_shared<CHookedVddkApiLinux>(creator, configPath, libDir);
}

}  // namespace disklib::vddk::api::impl
