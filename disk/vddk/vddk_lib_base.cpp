#include "disk/vddk/vddk_lib_base.h"

#include <boost/make_shared.hpp>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "core/util/secure_zero.h"
#include "disk/vddk/vddk_callbacks.h"
#include "disk/vddk/vddk_log.h"
#include "logging/trace.h"
#include "perf/perf_events.h"

namespace disklib::vddk::api::impl {

namespace {

constexpr int kVddkCommandEnter = 0x703;
constexpr int kVddkCommandExit = 0x704;
constexpr uint64_t kSectorSize = 512;

// Call codes of the performance events.
enum : int32_t {
    kCodeInitEx = 1,
    kCodeListTransportModes = 2,
    kCodeExit = 3,
    kCodePrepareForAccess = 4,
    kCodeConnectEx = 5,
    kCodeDisconnect = 6,
    kCodeEndAccess = 7,
    kCodeCleanup = 8,
    kCodeOpen = 9,
    kCodeGetInfo = 10,
    kCodeFreeInfo = 11,
    kCodeGetTransportMode = 12,
    kCodeClose = 13,
    kCodeRead = 14,
    kCodeWrite = 15,
    kCodeGetErrorText = 16,
    kCodeFreeErrorText = 17,
};

template <class F>
void Resolve(const lin::lin_module_t& module, const char* name, F& function) {
    function = reinterpret_cast<F>(module.GetProc(name));
}

}  // namespace

std::string MakeVddkErrorText(vix_error_t error, vix_get_error_text_t getText,
                              vix_free_error_text_t freeText) {
    std::string text = "VDDK error: " + std::to_string(error & 0xFFFF);
    VixCallEnter(kCodeGetErrorText);
    char* libraryText = getText ? getText(error, nullptr) : nullptr;
    VixCallExit(kCodeGetErrorText);
    if (libraryText) {
        std::string copy(libraryText);
        VixCallEnter(kCodeFreeErrorText);
        if (freeText) freeText(libraryText);
        VixCallExit(kCodeFreeErrorText);
        if (!copy.empty()) text += " (" + copy + ")";
    }
    char value[32];
    std::snprintf(value, sizeof value, ". Value: 0x%016" PRIx64, static_cast<uint64_t>(error));
    return text + value;
}

std::string MakeVddkVersionText(unsigned major, unsigned minor) {
    return std::to_string(major) + "." + std::to_string(minor);
}

void FillVixRecord(SVixConnectParamsRecord& record, const SVixRecordLayout& layout,
                   const SVddkConnectParams& params, bool withThumbprint) {
    record.PutPointer(layout.vmSpec, VixText(params.vmSpec));
    record.PutPointer(layout.serverName, VixText(params.serverName));
    if (withThumbprint) record.PutPointer(layout.thumbprint, VixText(params.thumbprint));
    record.PutInt32(layout.credentialType, kVixCredentialsUserName);
    record.PutPointer(layout.userName, VixText(params.userName));
    record.PutPointer(layout.password, VixText(params.password));
    record.PutInt32(layout.port, params.port);
}

void VixCallEnter(int32_t code) {
    perf::PerfEvent(kVddkCommandEnter, code);
}
void VixCallExit(int32_t code) {
    perf::PerfEvent(kVddkCommandExit, code);
}

void VixTransferEnter(int32_t code, uint64_t sectorCount, uint64_t startSector) {
    if (!perf::IsPerfEventEnabled(kVddkCommandEnter)) return;
    perf::PerfEvent(kVddkCommandEnter, perf::CPerfEventArg(code), perf::CPerfEventArg(sectorCount),
                    perf::CPerfEventArg(startSector));
}

void VixTransferExit(int32_t code, uint64_t sectorCount, uint64_t startSector) {
    if (!perf::IsPerfEventEnabled(kVddkCommandExit)) return;
    perf::PerfEvent(kVddkCommandExit, perf::CPerfEventArg(code), perf::CPerfEventArg(sectorCount),
                    perf::CPerfEventArg(startSector));
}

CVixRecordScope::~CVixRecordScope() {
    util::SecureZero(m_record.bytes, sizeof m_record.bytes);
}

template <unsigned Major, unsigned Minor>
CVddkLibBase<Major, Minor>::CVddkLibBase(const std::wstring& libDir, const std::wstring& modulePath,
                                         bool quiet, const std::wstring& configPath) {
    const std::string module = WideToUtf8NoThrow(modulePath);
    std::string dir;
    std::string config;
    try {
        dir = WideToUtf8(libDir);
        config = WideToUtf8(configPath);
        logging::trace_t trace(
            vdl_section, FormatMessage("Loading VDDK library, compatible with version: %1, directory: '%2', "
                                       "module: '%3', configuration file: '%4'",
                                       VersionText(), dir, module, config));
        m_module = boost::make_shared<lin::lin_module_t>(modulePath);
        const lin::lin_module_t& lib = *m_module;
        Resolve(lib, "VixDiskLib_InitEx", m_initEx);
        Resolve(lib, "VixDiskLib_Exit", m_exit);
        Resolve(lib, "VixDiskLib_ListTransportModes", m_listTransportModes);
        Resolve(lib, "VixDiskLib_Cleanup", m_cleanup);
        Resolve(lib, "VixDiskLib_PrepareForAccess", m_prepareForAccess);
        Resolve(lib, "VixDiskLib_ConnectEx", m_connectEx);
        Resolve(lib, "VixDiskLib_Disconnect", m_disconnect);
        Resolve(lib, "VixDiskLib_EndAccess", m_endAccess);
        Resolve(lib, "VixDiskLib_Open", m_open);
        Resolve(lib, "VixDiskLib_GetInfo", m_getInfo);
        Resolve(lib, "VixDiskLib_FreeInfo", m_freeInfo);
        Resolve(lib, "VixDiskLib_GetTransportMode", m_getTransportMode);
        Resolve(lib, "VixDiskLib_Close", m_close);
        Resolve(lib, "VixDiskLib_Read", m_read);
        Resolve(lib, "VixDiskLib_Write", m_write);
        Resolve(lib, "VixDiskLib_GetErrorText", m_getErrorText);
        Resolve(lib, "VixDiskLib_FreeErrorText", m_freeErrorText);

        const vix_message_fn_t log = quiet ? &VddkSilentLogFunc : &VddkLogFunc;
        const vix_message_fn_t warn = quiet ? &VddkSilentLogFunc : &VddkWarnFunc;
        const vix_message_fn_t panic = quiet ? &VddkSilentLogFunc : &VddkPanicFunc;
        VixCallEnter(kCodeInitEx);
        const vix_error_t error = m_initEx(Major, Minor, log, warn, panic, VixText(dir), VixText(config));
        VixCallExit(kCodeInitEx);
        CheckVix(error);

        VixCallEnter(kCodeListTransportModes);
        const char* modes = m_listTransportModes();
        VixCallExit(kCodeListTransportModes);
        vdl_section.Info(FormatMessage("Available transport modes: %1", modes));
        trace.Ok();
    } catch (const std::exception& e) {
        m_module.reset();
        exc::RethrowWithTrace(
            "Failed to load VDDK library. Version: %1, directory: '%2', module: '%3', config file: '%4'",
            VersionText(), dir, module, config, e);
    }
}

template <unsigned Major, unsigned Minor>
CVddkLibBase<Major, Minor>::~CVddkLibBase() {
    try {
        logging::trace_t trace(vdl_section, FormatMessage("Shutting down VDDK %1", VersionText()));
        VixCallEnter(kCodeExit);
        m_exit();
        VixCallExit(kCodeExit);
        trace.Ok();
    } catch (const std::exception& e) {
        vdl_section.Error("Failed to shut down the virtual disk library", e);
    }
}

template <unsigned Major, unsigned Minor>
void CVddkLibBase<Major, Minor>::CheckVix(vix_error_t error) const {
    if (error != 0) throw exc::runtime_exc_t(ErrorText(error));
}

template <unsigned Major, unsigned Minor>
std::string CVddkLibBase<Major, Minor>::ErrorText(vix_error_t error) const {
    return MakeVddkErrorText(error, m_getErrorText, m_freeErrorText);
}

template <unsigned Major, unsigned Minor>
SVixConnectParamsRecord CVddkLibBase<Major, Minor>::GetVixConnectParams(const SVddkConnectParams& params) {
    SVixConnectParamsRecord record;
    FillVixRecord(record, Major == 5 && Minor == 0 ? kVixLayout50 : kVixLayout55, params, false);
    return record;
}

template <unsigned Major, unsigned Minor>
void* CVddkLibBase<Major, Minor>::ToVixConnection(SVddkConnHandle connection) {
    return connection.handle;
}

template <unsigned Major, unsigned Minor>
void* CVddkLibBase<Major, Minor>::ToVixDisk(SVddkDiskHandle disk) {
    return disk.handle;
}

template <unsigned Major, unsigned Minor>
SVddkConnHandle CVddkLibBase<Major, Minor>::FromVixConnection(void* connection) {
    return SVddkConnHandle{connection};
}

template <unsigned Major, unsigned Minor>
SVddkDiskHandle CVddkLibBase<Major, Minor>::FromVixDisk(void* disk) {
    return SVddkDiskHandle{disk};
}

template <unsigned Major, unsigned Minor>
void CVddkLibBase<Major, Minor>::AfterDisconnect(SVddkConnHandle) {}

template <unsigned Major, unsigned Minor>
void CVddkLibBase<Major, Minor>::AfterClose(SVddkDiskHandle) {}

template <unsigned Major, unsigned Minor>
void CVddkLibBase<Major, Minor>::PrepareForAccess(const SVddkConnectParams& params,
                                                  const std::string& identity, int32_t) {
    try {
        CVixRecordScope record(GetVixConnectParams(params));
        VixCallEnter(kCodePrepareForAccess);
        const vix_error_t error = m_prepareForAccess(record.Get(), VixText(identity));
        VixCallExit(kCodePrepareForAccess);
        CheckVix(error);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to prepare object '%1' for access", identity, e);
    }
}

template <unsigned Major, unsigned Minor>
SVddkConnHandle CVddkLibBase<Major, Minor>::ConnectEx(const SVddkConnectParams& params, bool readOnly,
                                                      const std::string& snapshotRef,
                                                      const std::string& transportModes) {
    try {
        CVixRecordScope record(GetVixConnectParams(params));
        void* connection = nullptr;
        VixCallEnter(kCodeConnectEx);
        const vix_error_t error = m_connectEx(record.Get(), readOnly ? 1 : 0, VixText(snapshotRef),
                                              VixText(transportModes), &connection);
        VixCallExit(kCodeConnectEx);
        CheckVix(error);
        return FromVixConnection(connection);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to connect to the virtual disk library", e);
    }
}

template <unsigned Major, unsigned Minor>
SVddkDiskHandle CVddkLibBase<Major, Minor>::Open(SVddkConnHandle connection, const std::string& path,
                                                 uint32_t flags) {
    try {
        void* vixConnection = ToVixConnection(connection);
        void* disk = nullptr;
        VixCallEnter(kCodeOpen);
        const vix_error_t error = m_open(vixConnection, VixText(path), flags, &disk);
        VixCallExit(kCodeOpen);
        CheckVix(error);
        return FromVixDisk(disk);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to open virtual disk %1 (flags: %2)", path, flags, e);
    }
}

template <unsigned Major, unsigned Minor>
uint64_t CVddkLibBase<Major, Minor>::GetDiskSize(SVddkDiskHandle disk) {
    try {
        void* vixDisk = ToVixDisk(disk);
        void* info = nullptr;
        VixCallEnter(kCodeGetInfo);
        const vix_error_t error = m_getInfo(vixDisk, &info);
        VixCallExit(kCodeGetInfo);
        CheckVix(error);
        if (!info)
            throw exc::runtime_exc_t("The virtual disk library returned no information about the disk");
        uint64_t capacity = 0;
        std::memcpy(&capacity, static_cast<const unsigned char*>(info) + kVixInfoCapacityOffset,
                    sizeof capacity);
        VixCallEnter(kCodeFreeInfo);
        m_freeInfo(info);
        VixCallExit(kCodeFreeInfo);
        if (capacity > UINT64_MAX / kSectorSize)
            throw exc::runtime_exc_t("The virtual disk's capacity is out of range: %1 sectors", capacity);
        return capacity * kSectorSize;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to retrieve information about a virtual disk", e);
    }
}

template <unsigned Major, unsigned Minor>
std::vector<SVddkBlock> CVddkLibBase<Major, Minor>::GetAllocatedBlocks(SVddkDiskHandle, uint64_t, uint64_t,
                                                                       uint64_t) {
    throw exc::runtime_exc_t("GetAllocatedBlocks is not supported for VDDK %1", VersionText());
}

template <unsigned Major, unsigned Minor>
std::string CVddkLibBase<Major, Minor>::GetTransportMode(SVddkDiskHandle disk) {
    try {
        void* vixDisk = ToVixDisk(disk);
        VixCallEnter(kCodeGetTransportMode);
        const char* mode = m_getTransportMode(vixDisk);
        VixCallExit(kCodeGetTransportMode);
        return mode ? std::string(mode) : std::string();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to retrieve a virtual disk's transport mode", e);
    }
}

template <unsigned Major, unsigned Minor>
void CVddkLibBase<Major, Minor>::Read(SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount,
                                      void* buffer) {
    try {
        void* vixDisk = ToVixDisk(disk);
        VixTransferEnter(kCodeRead, sectorCount, startSector);
        const vix_error_t error =
            m_read(vixDisk, startSector, sectorCount, static_cast<unsigned char*>(buffer));
        VixTransferExit(kCodeRead, sectorCount, startSector);
        CheckVix(error);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to read from a virtual disk. Start sector: %1, length: %2", startSector,
                              sectorCount, e);
    }
}

template <unsigned Major, unsigned Minor>
void CVddkLibBase<Major, Minor>::Write(SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount,
                                       const void* buffer) {
    try {
        void* vixDisk = ToVixDisk(disk);
        VixTransferEnter(kCodeWrite, sectorCount, startSector);
        const vix_error_t error =
            m_write(vixDisk, startSector, sectorCount, static_cast<const unsigned char*>(buffer));
        VixTransferExit(kCodeWrite, sectorCount, startSector);
        CheckVix(error);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to write to a virtual disk. Start sector: %1, length: %2", startSector,
                              sectorCount, e);
    }
}

template <unsigned Major, unsigned Minor>
void CVddkLibBase<Major, Minor>::ReadAsync(SVddkDiskHandle, uint64_t, uint64_t, void*,
                                           const io::disk::IAsyncIoTask::ptr_t&) {
    throw exc::runtime_exc_t("Async Read is not supported for VDDK %1", VersionText());
}

template <unsigned Major, unsigned Minor>
void CVddkLibBase<Major, Minor>::WriteAsync(SVddkDiskHandle, uint64_t, uint64_t, const void*,
                                            const io::disk::IAsyncIoTask::ptr_t&) {
    throw exc::runtime_exc_t("Async Write is not supported for VDDK %1", VersionText());
}

template <unsigned Major, unsigned Minor>
bool CVddkLibBase<Major, Minor>::IsAsyncIoEnabled(SVddkDiskHandle) {
    return false;
}

template <unsigned Major, unsigned Minor>
void CVddkLibBase<Major, Minor>::Close(SVddkDiskHandle disk) {
    try {
        void* vixDisk = ToVixDisk(disk);
        VixCallEnter(kCodeClose);
        const vix_error_t error = m_close(vixDisk);
        VixCallExit(kCodeClose);
        CheckVix(error);
        AfterClose(disk);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to close virtual disk", e);
    }
}

template <unsigned Major, unsigned Minor>
void CVddkLibBase<Major, Minor>::Disconnect(SVddkConnHandle connection) {
    try {
        void* vixConnection = ToVixConnection(connection);
        VixCallEnter(kCodeDisconnect);
        const vix_error_t error = m_disconnect(vixConnection);
        VixCallExit(kCodeDisconnect);
        CheckVix(error);
        AfterDisconnect(connection);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to disconnect from the virtual disk library", e);
    }
}

template <unsigned Major, unsigned Minor>
void CVddkLibBase<Major, Minor>::EndAccess(const SVddkConnectParams& params, const std::string& identity) {
    try {
        CVixRecordScope record(GetVixConnectParams(params));
        VixCallEnter(kCodeEndAccess);
        const vix_error_t error = m_endAccess(record.Get(), VixText(identity));
        VixCallExit(kCodeEndAccess);
        CheckVix(error);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to end access to VM '%1'", identity, e);
    }
}

template <unsigned Major, unsigned Minor>
void CVddkLibBase<Major, Minor>::Cleanup(const SVddkConnectParams& params) {
    try {
        CVixRecordScope record(GetVixConnectParams(params));
        VixCallEnter(kCodeCleanup);
        const vix_error_t error = m_cleanup(record.Get(), nullptr, nullptr);
        VixCallExit(kCodeCleanup);
        CheckVix(error);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to clean up", e);
    }
}

template <unsigned Major, unsigned Minor>
SVixConnectParamsRecord CVddkLib55Base<Major, Minor>::GetVixConnectParams(const SVddkConnectParams& params) {
    SVixConnectParamsRecord record = CVddkLibBase<Major, Minor>::GetVixConnectParams(params);
    record.PutPointer(kVixLayout55.thumbprint, VixText(params.thumbprint));
    return record;
}

template class CVddkLibBase<5, 0>;
template class CVddkLibBase<5, 5>;
template class CVddkLibBase<6, 0>;
template class CVddkLibBase<6, 5>;
template class CVddkLibBase<6, 7>;
template class CVddkLibBase<7, 0>;
template class CVddkLibBase<8, 0>;
template class CVddkLib55Base<5, 5>;
template class CVddkLib55Base<6, 0>;
template class CVddkLib55Base<6, 5>;
template class CVddkLib55Base<6, 7>;
template class CVddkLib55Base<7, 0>;
template class CVddkLib55Base<8, 0>;

}  // namespace disklib::vddk::api::impl
