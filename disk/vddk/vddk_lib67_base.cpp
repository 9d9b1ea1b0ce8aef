#include "disk/vddk/vddk_lib67_base.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "disk/vddk/vddk_log.h"

namespace disklib::vddk::api::impl {

namespace {

constexpr uint32_t kAsyncDataSignature = 0x56644163;  // "VdAc"
constexpr int32_t kCodeReadAsync = 18;
constexpr int32_t kCodeWriteAsync = 19;
constexpr int32_t kCodeQueryAllocatedBlocks = 19;

// The storage-object fields of the library's own record.
constexpr size_t kOffsetServerName = 8;
constexpr size_t kOffsetThumbprint = 16;
constexpr size_t kOffsetCredentialType = 32;
constexpr size_t kOffsetUserName = 40;
constexpr size_t kOffsetPassword = 48;
constexpr size_t kOffsetAfterPassword = 56;
constexpr size_t kOffsetPort = 64;
constexpr size_t kOffsetNfcHostPort = 68;
constexpr size_t kOffsetObjectId = 96;
constexpr size_t kOffsetDatastoreRef = 104;
constexpr size_t kOffsetSnapshotId = 112;
constexpr size_t kOffsetSpecType = 120;
constexpr int32_t kSpecTypeStorageObject = 1;

void PutPointerAt(void* record, size_t offset, const void* value) {
    std::memcpy(static_cast<unsigned char*>(record) + offset, &value, sizeof value);
}
void PutInt32At(void* record, size_t offset, int32_t value) {
    std::memcpy(static_cast<unsigned char*>(record) + offset, &value, sizeof value);
}

std::string AsyncErrorText(vix_error_t error) {
    char value[32];
    std::snprintf(value, sizeof value, "0x%016" PRIx64, static_cast<uint64_t>(error));
    return "VDDK async operation error: " + std::to_string(error & 0xFFFF) + ". Value: " + value;
}

}  // namespace

void VddkAsyncIoCallback(void* data, vix_error_t error) noexcept {
    auto* record = static_cast<SVddkAsyncIoCallbackData*>(data);
    if (!record || record->signature != kAsyncDataSignature) {
        vdl_section.Error(FormatMessage("Invalid VDDK async io callback data signature: %1",
                                        record ? record->signature : 0u));
        return;
    }
    io::disk::IAsyncIoTask::ptr_t task = std::move(record->task);
    record->signature = 0;
    delete record;
    try {
        if (error == 0) {
            task->Complete();
        } else {
            const exc::runtime_exc_t failure(AsyncErrorText(error));
            task->Failed(failure);
        }
    } catch (const std::exception& e) {
        vdl_section.Error("Exception in VDDK async io callback", e);
    } catch (...) {
        vdl_section.Error("Exception in VDDK async io callback");
    }
}

template <unsigned Major, unsigned Minor>
CVddkLib67Base<Major, Minor>::CVddkLib67Base(const std::wstring& libDir, const std::wstring& modulePath,
                                             bool quiet, const std::wstring& configPath)
    : CVddkLib55Base<Major, Minor>(libDir, modulePath, quiet, configPath) {
    try {
        const lin::lin_module_t& lib = this->Module();
        m_readAsync = reinterpret_cast<vix_read_async_t>(lib.GetProc("VixDiskLib_ReadAsync"));
        m_writeAsync = reinterpret_cast<vix_write_async_t>(lib.GetProc("VixDiskLib_WriteAsync"));
        m_queryAllocatedBlocks =
            reinterpret_cast<vix_query_allocated_blocks_t>(lib.GetProc("VixDiskLib_QueryAllocatedBlocks"));
        m_freeBlockList = reinterpret_cast<vix_free_block_list_t>(lib.GetProc("VixDiskLib_FreeBlockList"));
        m_allocateConnectParams =
            reinterpret_cast<vix_allocate_connect_params_t>(lib.GetProc("VixDiskLib_AllocateConnectParams"));
        m_freeConnectParams =
            reinterpret_cast<vix_free_connect_params_t>(lib.GetProc("VixDiskLib_FreeConnectParams"));
    } catch (const std::exception& e) {
        // The base shuts the library down and unloads it as the exception leaves.
        exc::RethrowWithTrace("Failed to initialize VDDK %1 (async I/O)", this->VersionText(), e);
    }
}

template <unsigned Major, unsigned Minor>
CVddkLib67Base<Major, Minor>::~CVddkLib67Base() {
    m_currentParams.reset();
}

template <unsigned Major, unsigned Minor>
SVixConnectParamsRecord CVddkLib67Base<Major, Minor>::GetVixConnectParams(const SVddkConnectParams& params) {
    if (params.kind == kVddkConnectNotInitialized)
        throw exc::runtime_exc_t("CVddkLib67Base<%1,%2>::GetVixConnectParams connectParams isn't initialized",
                                 Major, Minor);
    SVixConnectParamsRecord record;
    if (params.kind == kVddkConnectVm) {
        FillVixRecord(record, kVixLayout55, params, true);
        return record;
    }
    void* allocated = m_allocateConnectParams();
    if (!allocated)
        throw exc::runtime_exc_t(
            "VixDiskLib_AllocateConnectParams() failed to allocate connection parameters");
    m_currentParams = boost::shared_ptr<void>(allocated, m_freeConnectParams);
    PutPointerAt(allocated, kOffsetServerName, VixText(params.serverName));
    PutPointerAt(allocated, kOffsetThumbprint, VixText(params.thumbprint));
    PutInt32At(allocated, kOffsetCredentialType, kVixCredentialsUserName);
    PutPointerAt(allocated, kOffsetUserName, VixText(params.userName));
    PutPointerAt(allocated, kOffsetPassword, VixText(params.password));
    PutPointerAt(allocated, kOffsetAfterPassword, nullptr);
    PutInt32At(allocated, kOffsetPort, params.port);
    PutInt32At(allocated, kOffsetNfcHostPort, 0);
    PutPointerAt(allocated, kOffsetObjectId, VixText(params.objectId));
    PutPointerAt(allocated, kOffsetDatastoreRef, VixText(params.datastoreRef));
    PutPointerAt(allocated, kOffsetSnapshotId, VixText(params.snapshotId));
    PutInt32At(allocated, kOffsetSpecType, kSpecTypeStorageObject);
    std::memcpy(record.bytes, allocated, SVixConnectParamsRecord::kSize);
    return record;
}

template <unsigned Major, unsigned Minor>
std::vector<SVddkBlock> CVddkLib67Base<Major, Minor>::GetAllocatedBlocks(SVddkDiskHandle disk,
                                                                         uint64_t startSector,
                                                                         uint64_t sectorCount,
                                                                         uint64_t chunkSize) {
    try {
        void* vixDisk = this->ToVixDisk(disk);
        void* list = nullptr;
        VixCallEnter(kCodeQueryAllocatedBlocks);
        const vix_error_t error = m_queryAllocatedBlocks(vixDisk, startSector, sectorCount, chunkSize, &list);
        VixCallExit(kCodeQueryAllocatedBlocks);
        this->CheckVix(error);
        std::vector<SVddkBlock> blocks;
        if (!list) return blocks;
        // Freed whatever happens below; its result tells nothing we could act on.
        std::unique_ptr<void, vix_free_block_list_t> owned(list, m_freeBlockList);
        const auto* bytes = static_cast<const unsigned char*>(list);
        uint32_t count = 0;
        std::memcpy(&count, bytes, sizeof count);
        blocks.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            SVddkBlock block;
            const unsigned char* entry =
                bytes + kVixBlockListEntriesOffset + kVixBlockListEntrySize * size_t{i};
            std::memcpy(&block.offset, entry, sizeof block.offset);
            std::memcpy(&block.length, entry + 8, sizeof block.length);
            blocks.push_back(block);
        }
        return blocks;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to get allocated blocks list for a virtual disk", e);
    }
}

template <unsigned Major, unsigned Minor>
void CVddkLib67Base<Major, Minor>::ReadAsync(SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount,
                                             void* buffer, const io::disk::IAsyncIoTask::ptr_t& task) {
    try {
        void* vixDisk = this->ToVixDisk(disk);
        VixCallEnter(kCodeReadAsync);
        // Owned by the library once queued, else by the completion below.
        auto* data = new SVddkAsyncIoCallbackData{task, kAsyncDataSignature};
        const vix_error_t result =
            m_readAsync(vixDisk, startSector, sectorCount, static_cast<unsigned char*>(buffer),
                        &VddkAsyncIoCallback, data);
        // Not queued: the library will never complete it, so it is completed here.
        if (result != kVixAsyncPending) VddkAsyncIoCallback(data, result);
        VixCallExit(kCodeReadAsync);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to read from a virtual disk asynchronously. Start sector: %1, length: %2", startSector,
            sectorCount, e);
    }
}

template <unsigned Major, unsigned Minor>
void CVddkLib67Base<Major, Minor>::WriteAsync(SVddkDiskHandle disk, uint64_t startSector,
                                              uint64_t sectorCount, const void* buffer,
                                              const io::disk::IAsyncIoTask::ptr_t& task) {
    try {
        void* vixDisk = this->ToVixDisk(disk);
        VixCallEnter(kCodeWriteAsync);
        // Owned by the library once queued, else by the completion below.
        auto* data = new SVddkAsyncIoCallbackData{task, kAsyncDataSignature};
        const vix_error_t result =
            m_writeAsync(vixDisk, startSector, sectorCount, static_cast<const unsigned char*>(buffer),
                         &VddkAsyncIoCallback, data);
        if (result != kVixAsyncPending) VddkAsyncIoCallback(data, result);
        VixCallExit(kCodeWriteAsync);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to write to a virtual disk asynchronously. Start sector: %1, length: %2", startSector,
            sectorCount, e);
    }
}

template <unsigned Major, unsigned Minor>
bool CVddkLib67Base<Major, Minor>::IsAsyncIoEnabled(SVddkDiskHandle disk) {
    try {
        const std::string mode = this->GetTransportMode(disk);
        return mode == "nbd" || mode == "nbdssl";
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to check if asynchronous I/O is available for a virtual disk", e);
    }
}

template class CVddkLib67Base<6, 7>;
template class CVddkLib67Base<7, 0>;
template class CVddkLib67Base<8, 0>;

}  // namespace disklib::vddk::api::impl
