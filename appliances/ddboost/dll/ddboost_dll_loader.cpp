#include "appliances/ddboost/dll/ddboost_dll_loader.h"

#include <boost/make_shared.hpp>
#include <mutex>

#include "appliances/ddboost/log/ddboost_log_section.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/text/encoding.h"
#include "logging/trace.h"
#include "os/paths/path_text.h"
#include "os/system/dynamic_library.h"

namespace ddboost {

namespace {

constexpr int kBindAllAtLoad = 2;  // RTLD_NOW

// The library folder. Guarded by its own mutex, so a folder set while another thread loads is
// seen whole (the folder is meant to be set before the first load).
struct dll_dir_t {
    std::mutex mutex;
    std::wstring dir = util::PathCombine(std::wstring(L"/opt/orsel/transport"), std::wstring(L"ddboost"));
};

dll_dir_t& DllDir() {
    static dll_dir_t dir;
    return dir;
}

[[noreturn]] void ThrowNotFound(const std::wstring& name) {
    throw exc::runtime_exc_t("Function '%1' was not found in DDBoost Library.", WideToMultiByteNoThrow(name));
}

}  // namespace

std::wstring CDDBoostDllLoader::GetDllPath() {
    dll_dir_t& dir = DllDir();
    std::lock_guard<std::mutex> lock(dir.mutex);
    return dir.dir;
}

void CDDBoostDllLoader::SetDllPath(const std::wstring& dir) {
    logging::ddboost_section.Warning(FormatMessage("DDBoost dll path has been changed. New path: [{}]", dir));
    dll_dir_t& held = DllDir();
    std::lock_guard<std::mutex> lock(held.mutex);
    held.dir = dir;
}

std::wstring CDDBoostDllLoader::GetDllName() {
    return L"libDDBoost.so";
}

boost::shared_ptr<CDDBoostDllLoader> CDDBoostDllLoader::Create() {
    return boost::make_shared<CDDBoostDllLoader>(GetDllPath());
}

const std::vector<std::wstring>& CDDBoostDllLoader::GetEntryPointNames() {
    static const std::vector<std::wstring> names = {L"ddp_errstr",
                                                    L"ddp_get_version",
                                                    L"ddp_init",
                                                    L"ddp_shutdown",
                                                    L"ddp_instance_create",
                                                    L"ddp_instance_destroy",
                                                    L"ddp_log_init",
                                                    L"ddp_event_init",
                                                    L"ddp_exception_init",
                                                    L"ddp_connect_with_user_pwd",
                                                    L"ddp_disconnect",
                                                    L"ddp_create_storage_unit",
                                                    L"ddp_rename_storage_unit",
                                                    L"ddp_delete_storage_unit",
                                                    L"ddp_get_storage_units_list",
                                                    L"ddp_get_storage_unit_info",
                                                    L"ddp_get_stream_counts",
                                                    L"ddp_get_system_info",
                                                    L"ddp_ddos_compatible",
                                                    L"ddp_log_to_ddos",
                                                    L"ddp_open_file",
                                                    L"ddp_close_file",
                                                    L"ddp_read",
                                                    L"ddp_get_active_write_stats",
                                                    L"ddp_write",
                                                    L"ddp_access",
                                                    L"ddp_utime",
                                                    L"ddp_fchmod",
                                                    L"ddp_fstat",
                                                    L"ddp_fstat64",
                                                    L"ddp_stat",
                                                    L"ddp_stat64",
                                                    L"ddp_statfs",
                                                    L"ddp_fsync",
                                                    L"ddp_ftruncate",
                                                    L"ddp_unlink",
                                                    L"ddp_rename",
                                                    L"ddp_link",
                                                    L"ddp_mkdir",
                                                    L"ddp_rmdir",
                                                    L"ddp_rmdir_rf",
                                                    L"ddp_rmdir_rf_start",
                                                    L"ddp_rmdir_rf_status",
                                                    L"ddp_open_dir",
                                                    L"ddp_close_dir",
                                                    L"ddp_readdir",
                                                    L"ddp_rewinddir",
                                                    L"ddp_telldir",
                                                    L"ddp_seekdir",
                                                    L"ddp_comp_stat",
                                                    L"ddp_filecopy_start",
                                                    L"ddp_filecopy_stop",
                                                    L"ddp_filecopy_status",
                                                    L"ddp_get_filecopy_stats",
                                                    L"ddp_clone",
                                                    L"ddp_clone_start",
                                                    L"ddp_clone_status",
                                                    L"ddp_synthesize_file",
                                                    L"ddp_checksum_file",
                                                    L"ddp_checksum_alloc",
                                                    L"ddp_checksum_init",
                                                    L"ddp_checksum_update",
                                                    L"ddp_checksum_combine",
                                                    L"ddp_checksum_final",
                                                    L"ddp_checksum_free",
                                                    L"ddp_checksum_buf",
                                                    L"ddp_get_error_info",
                                                    L"ddp_snapshot_create",
                                                    L"ddp_snapshot_expire",
                                                    L"ddp_snapshot_rename",
                                                    L"ddp_snapshot_list",
                                                    L"ddp_get_dfc_server_name",
                                                    L"ddp_get_capability",
                                                    L"ddp_connect_with_config",
                                                    L"ddp_get_storage_unit_stream_counts",
                                                    L"ddp_reconnect_cancel",
                                                    L"ddp_get_token",
                                                    L"ddp_diff_start",
                                                    L"ddp_diff_status",
                                                    L"ddp_diff_stop",
                                                    L"ddp_set_params",
                                                    L"ddp_get_params",
                                                    L"ddp_set_retention_time",
                                                    L"ddp_get_ha_info",
                                                    L"ddp_get_retention_info",
                                                    L"ddp_get_retention_time_ext"};
    return names;
}

CDDBoostDllLoader::CDDBoostDllLoader(const std::wstring& dir) {
    logging::trace_t trace(
        logging::ddboost_section,
        FormatMessage("Loading DDBoost Dll library from directory '%1'", WideToUtf8NoThrow(dir)));
    m_libraryPath = util::PathCombine(dir, GetDllName());
    m_module = lin::DlOpen(WideToMultiByte(m_libraryPath), kBindAllAtLoad);
    try {
        for (const std::wstring& name : GetEntryPointNames())
            m_table[name] = lin::DlSym(m_module, WideToMultiByte(name));
    } catch (...) {
        // A library that lacks an entry point is not kept loaded behind the failure.
        try {
            lin::DlClose(m_module);
        } catch (const std::exception& e) {
            logging::ddboost_section.Error("Failed to unload DDBoost Dll library.", e);
        }
        throw;
    }
    trace.Leave();
}

CDDBoostDllLoader::~CDDBoostDllLoader() {
    logging::ddboost_section.Message("Destroying DDBoost Dll library instance.");
    try {
        lin::DlClose(m_module);
    } catch (const std::exception& e) {
        logging::ddboost_section.Error("Failed to unload DDBoost Dll library.", e);
    }
}

void* CDDBoostDllLoader::GetFunction(const std::wstring& name) const {
    const auto it = m_table.find(name);
    if (it == m_table.end()) ThrowNotFound(name);
    return it->second;
}

void* CDDBoostDllLoader::ResolveFunction(const std::wstring& name) const {
    try {
        return lin::DlSym(m_module, WideToMultiByte(name));
    } catch (const std::exception&) {
        ThrowNotFound(name);
    }
}

}  // namespace ddboost
