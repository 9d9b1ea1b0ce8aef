#pragma once

#include <boost/function.hpp>
#include <string>

#include "disk/vddk/vddk_api.h"
#include "disk/vddk/vddk_hooks.h"

namespace disklib::vddk::api::impl {

// Prepares the process around the library for the binding's lifetime: the library's modules call
// our open64 and dlopen (see CVddkLibHooks), and the library gets a private directory for its
// temporary files through a copy of its configuration file, which is what the binding is built
// with. Every operation goes to the binding unchanged. Made, called and destroyed on the
// apartment's thread.
class CHookedVddkApiLinux : public IVddkApi {
public:
    // Builds the binding from the configuration copy's path.
    using creator_t = boost::function<IVddkApi::ptr_t(const std::wstring& configPath)>;

    // libDir: the chosen version's folder, whose "lib64" holds the modules to hook.
    CHookedVddkApiLinux(const creator_t& creator, const std::wstring& configPath, const std::string& libDir);
    // Removes the directory, puts the real functions back, then releases the binding.
    ~CHookedVddkApiLinux() override;
    CHookedVddkApiLinux(const CHookedVddkApiLinux&) = delete;
    CHookedVddkApiLinux& operator=(const CHookedVddkApiLinux&) = delete;

    void PrepareForAccess(const SVddkConnectParams& params, const std::string& identity,
                          int32_t timeoutSec) override;
    SVddkConnHandle ConnectEx(const SVddkConnectParams& params, bool readOnly, const std::string& snapshotRef,
                              const std::string& transportModes) override;
    SVddkDiskHandle Open(SVddkConnHandle connection, const std::string& path, uint32_t flags) override;
    uint64_t GetDiskSize(SVddkDiskHandle disk) override;
    std::vector<SVddkBlock> GetAllocatedBlocks(SVddkDiskHandle disk, uint64_t startSector,
                                               uint64_t sectorCount, uint64_t chunkSize) override;
    std::string GetTransportMode(SVddkDiskHandle disk) override;
    void Read(SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount, void* buffer) override;
    void Write(SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount, const void* buffer) override;
    void ReadAsync(SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount, void* buffer,
                   const io::disk::IAsyncIoTask::ptr_t& task) override;
    void WriteAsync(SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount, const void* buffer,
                    const io::disk::IAsyncIoTask::ptr_t& task) override;
    bool IsAsyncIoEnabled(SVddkDiskHandle disk) override;
    void Close(SVddkDiskHandle disk) override;
    void Disconnect(SVddkConnHandle connection) override;
    void EndAccess(const SVddkConnectParams& params, const std::string& identity) override;
    void Cleanup(const SVddkConnectParams& params) override;

private:
    IVddkApi::ptr_t m_binding;
    CVddkLibHooks m_hooks;
};

IVddkApi::ptr_t CreateHookedVddkApiLinux(const CHookedVddkApiLinux::creator_t& creator,
                                         const std::wstring& configPath, const std::string& libDir);

}  // namespace disklib::vddk::api::impl
