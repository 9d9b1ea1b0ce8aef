#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "disk/vddk/vddk_api.h"
#include "disk/vddk/vix_disk_lib.h"
#include "os/system/lin_module.h"

namespace disklib::vddk::api::impl {

// The text of a library error E: "VDDK error: <low 16 bits of E>", the library's own text in
// parentheses when it has one (freed through freeText), ". Value: 0x<E in 16 hex digits>".
std::string MakeVddkErrorText(vix_error_t error, vix_get_error_text_t getText,
                              vix_free_error_text_t freeText);
// "<major>.<minor>".
std::string MakeVddkVersionText(unsigned major, unsigned minor);
// An empty text goes to the library as a null pointer.
inline const char* VixText(const std::string& text) {
    return text.empty() ? nullptr : text.c_str();
}
// Writes the fields of params at the layout's offsets; the thumbprint only when asked.
void FillVixRecord(SVixConnectParamsRecord& record, const SVixRecordLayout& layout,
                   const SVddkConnectParams& params, bool withThumbprint);
// Performance events around one library call, with its code.
void VixCallEnter(int32_t code);
void VixCallExit(int32_t code);
void VixTransferEnter(int32_t code, uint64_t sectorCount, uint64_t startSector);
void VixTransferExit(int32_t code, uint64_t sectorCount, uint64_t startSector);

// A connection-parameter record filled for one call and wiped when the call is over: it holds the
// address of the password.
class CVixRecordScope {
public:
    explicit CVixRecordScope(const SVixConnectParamsRecord& record) : m_record(record) {}
    ~CVixRecordScope();
    CVixRecordScope(const CVixRecordScope&) = delete;
    CVixRecordScope& operator=(const CVixRecordScope&) = delete;
    const void* Get() const { return m_record.bytes; }

private:
    SVixConnectParamsRecord m_record;
};

// The binding of one version of the library: loads it from its directory and initialises it at
// construction, implements IVddkApi by calling its entry points, and shuts it down and unloads it
// at destruction. A library error becomes an exc::runtime_exc_t with the library's text and the
// operation's context. No lock: construction, every call and destruction run on one thread (the
// apartment's); the library's message callbacks may run on its own threads and only log.
template <unsigned Major, unsigned Minor>
class CVddkLibBase : public IVddkApi {
public:
    // The paths as given; the configuration file is handed to the library as its configuration.
    // quiet hands the library a callback that drops all its messages.
    CVddkLibBase(const std::wstring& libDir, const std::wstring& modulePath, bool quiet,
                 const std::wstring& configPath);
    ~CVddkLibBase() override;
    CVddkLibBase(const CVddkLibBase&) = delete;
    CVddkLibBase& operator=(const CVddkLibBase&) = delete;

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

    static std::string VersionText() { return MakeVddkVersionText(Major, Minor); }

protected:
    // The library's record for params. This layer writes no thumbprint; 5.5 and later add it.
    virtual SVixConnectParamsRecord GetVixConnectParams(const SVddkConnectParams& params);
    // Between our handles and the library's: unchanged here.
    virtual void* ToVixConnection(SVddkConnHandle connection);
    virtual void* ToVixDisk(SVddkDiskHandle disk);
    virtual SVddkConnHandle FromVixConnection(void* connection);
    virtual SVddkDiskHandle FromVixDisk(void* disk);
    // After a successful Disconnect or Close: nothing here.
    virtual void AfterDisconnect(SVddkConnHandle connection);
    virtual void AfterClose(SVddkDiskHandle disk);

    // Throws the library error's text when error is not 0.
    void CheckVix(vix_error_t error) const;
    std::string ErrorText(vix_error_t error) const;
    const lin::lin_module_t& Module() const { return *m_module; }

private:
    vix_init_ex_t m_initEx = nullptr;
    vix_exit_t m_exit = nullptr;
    vix_list_transport_modes_t m_listTransportModes = nullptr;
    vix_access_t m_prepareForAccess = nullptr;
    vix_connect_ex_t m_connectEx = nullptr;
    vix_disconnect_t m_disconnect = nullptr;
    vix_access_t m_endAccess = nullptr;
    vix_cleanup_t m_cleanup = nullptr;
    vix_open_t m_open = nullptr;
    vix_get_info_t m_getInfo = nullptr;
    vix_free_info_t m_freeInfo = nullptr;
    vix_get_transport_mode_t m_getTransportMode = nullptr;
    vix_close_t m_close = nullptr;
    vix_read_t m_read = nullptr;
    vix_write_t m_write = nullptr;
    vix_get_error_text_t m_getErrorText = nullptr;
    vix_free_error_text_t m_freeErrorText = nullptr;
    boost::shared_ptr<lin::lin_module_t> m_module;
};

// 5.5 and later: the record carries the server's certificate thumbprint.
template <unsigned Major, unsigned Minor>
class CVddkLib55Base : public CVddkLibBase<Major, Minor> {
public:
    using CVddkLibBase<Major, Minor>::CVddkLibBase;

protected:
    SVixConnectParamsRecord GetVixConnectParams(const SVddkConnectParams& params) override;
};

extern template class CVddkLibBase<5, 0>;
extern template class CVddkLibBase<5, 5>;
extern template class CVddkLibBase<6, 0>;
extern template class CVddkLibBase<6, 5>;
extern template class CVddkLibBase<6, 7>;
extern template class CVddkLibBase<7, 0>;
extern template class CVddkLibBase<8, 0>;
extern template class CVddkLib55Base<5, 5>;
extern template class CVddkLib55Base<6, 0>;
extern template class CVddkLib55Base<6, 5>;
extern template class CVddkLib55Base<6, 7>;
extern template class CVddkLib55Base<7, 0>;
extern template class CVddkLib55Base<8, 0>;

}  // namespace disklib::vddk::api::impl
