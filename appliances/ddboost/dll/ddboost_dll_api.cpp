#include "appliances/ddboost/dll/ddboost_dll_api.h"

#include <boost/make_shared.hpp>

namespace ddboost {

boost::shared_ptr<CDDBoostDllApi> CDDBoostDllApi::Create() {
    return boost::make_shared<CDDBoostDllApi>(CDDBoostDllLoader::Create());
}

CDDBoostDllApi::CDDBoostDllApi(boost::shared_ptr<CDDBoostDllLoader> loader)
    : m_loader(std::move(loader)),
      m_write(m_loader->GetFunction(L"ddp_write")),
      m_read(m_loader->GetFunction(L"ddp_read")),
      m_synthesize(m_loader->GetFunction(L"ddp_synthesize_file")) {}

void* CDDBoostDllApi::GetActiveReadStats() const {
    void* address = m_readStats.load(std::memory_order_acquire);
    if (!address) {
        address = m_loader->ResolveFunction(L"ddp_get_active_read_stats");
        m_readStats.store(address, std::memory_order_release);
    }
    return address;
}

const char* CDDBoostDllApi::ddp_errstr(int32_t a0) const {
    return reinterpret_cast<const char* (*)(int32_t)>(m_loader->GetFunction(L"ddp_errstr"))(a0);
}

int32_t CDDBoostDllApi::ddp_get_version(void* a0) const {
    return reinterpret_cast<int32_t (*)(void*)>(m_loader->GetFunction(L"ddp_get_version"))(a0);
}

int32_t CDDBoostDllApi::ddp_init(const char* a0) const {
    return reinterpret_cast<int32_t (*)(const char*)>(m_loader->GetFunction(L"ddp_init"))(a0);
}

int32_t CDDBoostDllApi::ddp_shutdown() const {
    return reinterpret_cast<int32_t (*)()>(m_loader->GetFunction(L"ddp_shutdown"))();
}

int32_t CDDBoostDllApi::ddp_instance_create(int32_t a0, void* a1, void* a2) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*, void*)>(
        m_loader->GetFunction(L"ddp_instance_create"))(a0, a1, a2);
}

int32_t CDDBoostDllApi::ddp_instance_destroy(int32_t a0) const {
    return reinterpret_cast<int32_t (*)(int32_t)>(m_loader->GetFunction(L"ddp_instance_destroy"))(a0);
}

int32_t CDDBoostDllApi::ddp_log_init(int32_t a0, void* a1, void* a2) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*, void*)>(m_loader->GetFunction(L"ddp_log_init"))(
        a0, a1, a2);
}

int32_t CDDBoostDllApi::ddp_event_init(int32_t a0, void* a1, void* a2) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*, void*)>(m_loader->GetFunction(L"ddp_event_init"))(
        a0, a1, a2);
}

int32_t CDDBoostDllApi::ddp_exception_init(int32_t a0, void* a1) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*)>(m_loader->GetFunction(L"ddp_exception_init"))(a0,
                                                                                                       a1);
}

int32_t CDDBoostDllApi::ddp_connect_with_user_pwd(int32_t a0, const char* a1, uint64_t a2, const char* a3,
                                                  const char* a4, void* a5) const {
    return reinterpret_cast<int32_t (*)(int32_t, const char*, uint64_t, const char*, const char*, void*)>(
        m_loader->GetFunction(L"ddp_connect_with_user_pwd"))(a0, a1, a2, a3, a4, a5);
}

int32_t CDDBoostDllApi::ddp_disconnect(int32_t a0) const {
    return reinterpret_cast<int32_t (*)(int32_t)>(m_loader->GetFunction(L"ddp_disconnect"))(a0);
}

int32_t CDDBoostDllApi::ddp_create_storage_unit(int32_t a0, const char* a1) const {
    return reinterpret_cast<int32_t (*)(int32_t, const char*)>(
        m_loader->GetFunction(L"ddp_create_storage_unit"))(a0, a1);
}

int32_t CDDBoostDllApi::ddp_rename_storage_unit(int32_t a0, void* a1, void* a2) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*, void*)>(
        m_loader->GetFunction(L"ddp_rename_storage_unit"))(a0, a1, a2);
}

int32_t CDDBoostDllApi::ddp_delete_storage_unit(int32_t a0, const char* a1) const {
    return reinterpret_cast<int32_t (*)(int32_t, const char*)>(
        m_loader->GetFunction(L"ddp_delete_storage_unit"))(a0, a1);
}

int32_t CDDBoostDllApi::ddp_get_storage_units_list(int32_t a0, void* a1) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*)>(
        m_loader->GetFunction(L"ddp_get_storage_units_list"))(a0, a1);
}

int32_t CDDBoostDllApi::ddp_get_storage_unit_info(int32_t a0, const char* a1, void* a2) const {
    return reinterpret_cast<int32_t (*)(int32_t, const char*, void*)>(
        m_loader->GetFunction(L"ddp_get_storage_unit_info"))(a0, a1, a2);
}

int32_t CDDBoostDllApi::ddp_get_stream_counts(int32_t a0, void* a1) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*)>(m_loader->GetFunction(L"ddp_get_stream_counts"))(a0,
                                                                                                          a1);
}

int32_t CDDBoostDllApi::ddp_get_system_info(int32_t a0, void* a1) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*)>(m_loader->GetFunction(L"ddp_get_system_info"))(a0,
                                                                                                        a1);
}

int32_t CDDBoostDllApi::ddp_ddos_compatible(int32_t a0, void* a1) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*)>(m_loader->GetFunction(L"ddp_ddos_compatible"))(a0,
                                                                                                        a1);
}

int32_t CDDBoostDllApi::ddp_log_to_ddos(int32_t a0, void* a1) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*)>(m_loader->GetFunction(L"ddp_log_to_ddos"))(a0, a1);
}

int32_t CDDBoostDllApi::ddp_open_file(int32_t a0, const void* a1, int32_t a2, int32_t a3, void* a4) const {
    return reinterpret_cast<int32_t (*)(int32_t, const void*, int32_t, int32_t, void*)>(
        m_loader->GetFunction(L"ddp_open_file"))(a0, a1, a2, a3, a4);
}

int32_t CDDBoostDllApi::ddp_close_file(int32_t a0) const {
    return reinterpret_cast<int32_t (*)(int32_t)>(m_loader->GetFunction(L"ddp_close_file"))(a0);
}

int32_t CDDBoostDllApi::ddp_read(int32_t a0, void* a1, uint64_t a2, uint64_t a3, void* a4) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*, uint64_t, uint64_t, void*)>(m_read)(a0, a1, a2, a3,
                                                                                            a4);
}

int32_t CDDBoostDllApi::ddp_get_active_write_stats(int32_t a0, void* a1) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*)>(
        m_loader->GetFunction(L"ddp_get_active_write_stats"))(a0, a1);
}

int32_t CDDBoostDllApi::ddp_write(int32_t a0, const void* a1, uint64_t a2, uint64_t a3, void* a4) const {
    return reinterpret_cast<int32_t (*)(int32_t, const void*, uint64_t, uint64_t, void*)>(m_write)(a0, a1, a2,
                                                                                                   a3, a4);
}

int32_t CDDBoostDllApi::ddp_access(int32_t a0, const void* a1, int32_t a2) const {
    return reinterpret_cast<int32_t (*)(int32_t, const void*, int32_t)>(m_loader->GetFunction(L"ddp_access"))(
        a0, a1, a2);
}

int32_t CDDBoostDllApi::ddp_utime(int32_t a0, const void* a1, void* a2) const {
    return reinterpret_cast<int32_t (*)(int32_t, const void*, void*)>(m_loader->GetFunction(L"ddp_utime"))(
        a0, a1, a2);
}

int32_t CDDBoostDllApi::ddp_fchmod(int32_t a0, int32_t a1) const {
    return reinterpret_cast<int32_t (*)(int32_t, int32_t)>(m_loader->GetFunction(L"ddp_fchmod"))(a0, a1);
}

int32_t CDDBoostDllApi::ddp_fstat(int32_t a0, void* a1) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*)>(m_loader->GetFunction(L"ddp_fstat"))(a0, a1);
}

int32_t CDDBoostDllApi::ddp_fstat64(int32_t a0, void* a1) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*)>(m_loader->GetFunction(L"ddp_fstat64"))(a0, a1);
}

int32_t CDDBoostDllApi::ddp_stat(int32_t a0, const void* a1, void* a2) const {
    return reinterpret_cast<int32_t (*)(int32_t, const void*, void*)>(m_loader->GetFunction(L"ddp_stat"))(
        a0, a1, a2);
}

int32_t CDDBoostDllApi::ddp_stat64(int32_t a0, const void* a1, void* a2) const {
    return reinterpret_cast<int32_t (*)(int32_t, const void*, void*)>(m_loader->GetFunction(L"ddp_stat64"))(
        a0, a1, a2);
}

int32_t CDDBoostDllApi::ddp_statfs(int32_t a0, void* a1) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*)>(m_loader->GetFunction(L"ddp_statfs"))(a0, a1);
}

int32_t CDDBoostDllApi::ddp_fsync(int32_t a0) const {
    return reinterpret_cast<int32_t (*)(int32_t)>(m_loader->GetFunction(L"ddp_fsync"))(a0);
}

int32_t CDDBoostDllApi::ddp_ftruncate(int32_t a0, uint64_t a1) const {
    return reinterpret_cast<int32_t (*)(int32_t, uint64_t)>(m_loader->GetFunction(L"ddp_ftruncate"))(a0, a1);
}

int32_t CDDBoostDllApi::ddp_unlink(int32_t a0, const void* a1) const {
    return reinterpret_cast<int32_t (*)(int32_t, const void*)>(m_loader->GetFunction(L"ddp_unlink"))(a0, a1);
}

int32_t CDDBoostDllApi::ddp_rename(int32_t a0, const void* a1, const void* a2) const {
    return reinterpret_cast<int32_t (*)(int32_t, const void*, const void*)>(
        m_loader->GetFunction(L"ddp_rename"))(a0, a1, a2);
}

int32_t CDDBoostDllApi::ddp_link(int32_t a0, void* a1, void* a2) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*, void*)>(m_loader->GetFunction(L"ddp_link"))(a0, a1,
                                                                                                    a2);
}

int32_t CDDBoostDllApi::ddp_mkdir(int32_t a0, const void* a1, int32_t a2) const {
    return reinterpret_cast<int32_t (*)(int32_t, const void*, int32_t)>(m_loader->GetFunction(L"ddp_mkdir"))(
        a0, a1, a2);
}

int32_t CDDBoostDllApi::ddp_rmdir(int32_t a0, const void* a1) const {
    return reinterpret_cast<int32_t (*)(int32_t, const void*)>(m_loader->GetFunction(L"ddp_rmdir"))(a0, a1);
}

int32_t CDDBoostDllApi::ddp_rmdir_rf(int32_t a0, const void* a1) const {
    return reinterpret_cast<int32_t (*)(int32_t, const void*)>(m_loader->GetFunction(L"ddp_rmdir_rf"))(a0,
                                                                                                       a1);
}

int32_t CDDBoostDllApi::ddp_rmdir_rf_start(int32_t a0, const void* a1, void* a2) const {
    return reinterpret_cast<int32_t (*)(int32_t, const void*, void*)>(
        m_loader->GetFunction(L"ddp_rmdir_rf_start"))(a0, a1, a2);
}

int32_t CDDBoostDllApi::ddp_rmdir_rf_status(int32_t a0, const void* a1, uint64_t a2, int32_t a3,
                                            void* a4) const {
    return reinterpret_cast<int32_t (*)(int32_t, const void*, uint64_t, int32_t, void*)>(
        m_loader->GetFunction(L"ddp_rmdir_rf_status"))(a0, a1, a2, a3, a4);
}

int32_t CDDBoostDllApi::ddp_open_dir(int32_t a0, const void* a1, void* a2) const {
    return reinterpret_cast<int32_t (*)(int32_t, const void*, void*)>(m_loader->GetFunction(L"ddp_open_dir"))(
        a0, a1, a2);
}

int32_t CDDBoostDllApi::ddp_close_dir(int32_t a0) const {
    return reinterpret_cast<int32_t (*)(int32_t)>(m_loader->GetFunction(L"ddp_close_dir"))(a0);
}

int32_t CDDBoostDllApi::ddp_readdir(int32_t a0, void* a1) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*)>(m_loader->GetFunction(L"ddp_readdir"))(a0, a1);
}

int32_t CDDBoostDllApi::ddp_rewinddir(int32_t a0) const {
    return reinterpret_cast<int32_t (*)(int32_t)>(m_loader->GetFunction(L"ddp_rewinddir"))(a0);
}

int32_t CDDBoostDllApi::ddp_telldir(int32_t a0, void* a1) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*)>(m_loader->GetFunction(L"ddp_telldir"))(a0, a1);
}

int32_t CDDBoostDllApi::ddp_seekdir(int32_t a0, uint64_t a1) const {
    return reinterpret_cast<int32_t (*)(int32_t, uint64_t)>(m_loader->GetFunction(L"ddp_seekdir"))(a0, a1);
}

int32_t CDDBoostDllApi::ddp_comp_stat(int32_t a0, void* a1) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*)>(m_loader->GetFunction(L"ddp_comp_stat"))(a0, a1);
}

int32_t CDDBoostDllApi::ddp_filecopy_start(int32_t a0, int32_t a1, void* a2) const {
    return reinterpret_cast<int32_t (*)(int32_t, int32_t, void*)>(
        m_loader->GetFunction(L"ddp_filecopy_start"))(a0, a1, a2);
}

int32_t CDDBoostDllApi::ddp_filecopy_stop(int32_t a0, int32_t a1) const {
    return reinterpret_cast<int32_t (*)(int32_t, int32_t)>(m_loader->GetFunction(L"ddp_filecopy_stop"))(a0,
                                                                                                        a1);
}

int32_t CDDBoostDllApi::ddp_filecopy_status(int32_t a0, int32_t a1, void* a2, void* a3, void* a4) const {
    return reinterpret_cast<int32_t (*)(int32_t, int32_t, void*, void*, void*)>(
        m_loader->GetFunction(L"ddp_filecopy_status"))(a0, a1, a2, a3, a4);
}

int32_t CDDBoostDllApi::ddp_get_filecopy_stats(int32_t a0, int32_t a1, void* a2) const {
    return reinterpret_cast<int32_t (*)(int32_t, int32_t, void*)>(
        m_loader->GetFunction(L"ddp_get_filecopy_stats"))(a0, a1, a2);
}

int32_t CDDBoostDllApi::ddp_clone(int32_t a0, void* a1, void* a2, bool a3) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*, void*, bool)>(m_loader->GetFunction(L"ddp_clone"))(
        a0, a1, a2, a3);
}

int32_t CDDBoostDllApi::ddp_clone_start(int32_t a0, void* a1, void* a2, bool a3, void* a4) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*, void*, bool, void*)>(
        m_loader->GetFunction(L"ddp_clone_start"))(a0, a1, a2, a3, a4);
}

int32_t CDDBoostDllApi::ddp_clone_status(int32_t a0, void* a1, void* a2, void* a3, int32_t a4,
                                         void* a5) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*, void*, void*, int32_t, void*)>(
        m_loader->GetFunction(L"ddp_clone_status"))(a0, a1, a2, a3, a4, a5);
}

int32_t CDDBoostDllApi::ddp_synthesize_file(int32_t a0, int32_t a1, uint64_t a2, int32_t a3, uint64_t a4,
                                            void* a5, int32_t a6, void* a7) const {
    return reinterpret_cast<int32_t (*)(int32_t, int32_t, uint64_t, int32_t, uint64_t, void*, int32_t,
                                        void*)>(m_synthesize)(a0, a1, a2, a3, a4, a5, a6, a7);
}

int32_t CDDBoostDllApi::ddp_checksum_file(int32_t a0, void* a1, void* a2, void* a3) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*, void*, void*)>(
        m_loader->GetFunction(L"ddp_checksum_file"))(a0, a1, a2, a3);
}

int32_t CDDBoostDllApi::ddp_checksum_alloc(int32_t a0, void* a1) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*)>(m_loader->GetFunction(L"ddp_checksum_alloc"))(a0,
                                                                                                       a1);
}

int32_t CDDBoostDllApi::ddp_checksum_init(void* a0, int32_t a1) const {
    return reinterpret_cast<int32_t (*)(void*, int32_t)>(m_loader->GetFunction(L"ddp_checksum_init"))(a0, a1);
}

int32_t CDDBoostDllApi::ddp_checksum_update(void* a0, void* a1, void* a2) const {
    return reinterpret_cast<int32_t (*)(void*, void*, void*)>(m_loader->GetFunction(L"ddp_checksum_update"))(
        a0, a1, a2);
}

int32_t CDDBoostDllApi::ddp_checksum_combine(void* a0, int32_t a1, void* a2) const {
    return reinterpret_cast<int32_t (*)(void*, int32_t, void*)>(
        m_loader->GetFunction(L"ddp_checksum_combine"))(a0, a1, a2);
}

int32_t CDDBoostDllApi::ddp_checksum_final(void* a0, void* a1) const {
    return reinterpret_cast<int32_t (*)(void*, void*)>(m_loader->GetFunction(L"ddp_checksum_final"))(a0, a1);
}

int32_t CDDBoostDllApi::ddp_checksum_free(void* a0) const {
    return reinterpret_cast<int32_t (*)(void*)>(m_loader->GetFunction(L"ddp_checksum_free"))(a0);
}

int32_t CDDBoostDllApi::ddp_checksum_buf(void* a0, void* a1, int32_t a2, void* a3) const {
    return reinterpret_cast<int32_t (*)(void*, void*, int32_t, void*)>(
        m_loader->GetFunction(L"ddp_checksum_buf"))(a0, a1, a2, a3);
}

int32_t CDDBoostDllApi::ddp_get_error_info(void* a0, void* a1) const {
    return reinterpret_cast<int32_t (*)(void*, void*)>(m_loader->GetFunction(L"ddp_get_error_info"))(a0, a1);
}

int32_t CDDBoostDllApi::ddp_snapshot_create(int32_t a0, void* a1, void* a2, void* a3, int32_t a4) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*, void*, void*, int32_t)>(
        m_loader->GetFunction(L"ddp_snapshot_create"))(a0, a1, a2, a3, a4);
}

int32_t CDDBoostDllApi::ddp_snapshot_expire(int32_t a0, void* a1, void* a2, void* a3, int32_t a4) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*, void*, void*, int32_t)>(
        m_loader->GetFunction(L"ddp_snapshot_expire"))(a0, a1, a2, a3, a4);
}

int32_t CDDBoostDllApi::ddp_snapshot_rename(int32_t a0, void* a1, void* a2, void* a3, int32_t a4) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*, void*, void*, int32_t)>(
        m_loader->GetFunction(L"ddp_snapshot_rename"))(a0, a1, a2, a3, a4);
}

int32_t CDDBoostDllApi::ddp_snapshot_list(int32_t a0, void* a1, void* a2, int32_t a3) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*, void*, int32_t)>(
        m_loader->GetFunction(L"ddp_snapshot_list"))(a0, a1, a2, a3);
}

int32_t CDDBoostDllApi::ddp_get_dfc_server_name(int32_t a0, void* a1) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*)>(m_loader->GetFunction(L"ddp_get_dfc_server_name"))(
        a0, a1);
}

int32_t CDDBoostDllApi::ddp_get_capability(int32_t a0, void* a1) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*)>(m_loader->GetFunction(L"ddp_get_capability"))(a0,
                                                                                                       a1);
}

int32_t CDDBoostDllApi::ddp_connect_with_config(int32_t a0, const char* a1, uint64_t a2, int32_t a3, void* a4,
                                                void* a5) const {
    return reinterpret_cast<int32_t (*)(int32_t, const char*, uint64_t, int32_t, void*, void*)>(
        m_loader->GetFunction(L"ddp_connect_with_config"))(a0, a1, a2, a3, a4, a5);
}

int32_t CDDBoostDllApi::ddp_get_storage_unit_stream_counts(int32_t a0, const char* a1, void* a2) const {
    return reinterpret_cast<int32_t (*)(int32_t, const char*, void*)>(
        m_loader->GetFunction(L"ddp_get_storage_unit_stream_counts"))(a0, a1, a2);
}

int32_t CDDBoostDllApi::ddp_reconnect_cancel(int32_t a0) const {
    return reinterpret_cast<int32_t (*)(int32_t)>(m_loader->GetFunction(L"ddp_reconnect_cancel"))(a0);
}

int32_t CDDBoostDllApi::ddp_get_token(int32_t a0, int32_t a1, void* a2, void* a3, void* a4) const {
    return reinterpret_cast<int32_t (*)(int32_t, int32_t, void*, void*, void*)>(
        m_loader->GetFunction(L"ddp_get_token"))(a0, a1, a2, a3, a4);
}

int32_t CDDBoostDllApi::ddp_diff_start(int32_t a0, void* a1, int32_t a2, void* a3, void* a4, void* a5,
                                       int32_t a6) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*, int32_t, void*, void*, void*, int32_t)>(
        m_loader->GetFunction(L"ddp_diff_start"))(a0, a1, a2, a3, a4, a5, a6);
}

int32_t CDDBoostDllApi::ddp_diff_status(int32_t a0, int32_t a1, void* a2, void* a3, int32_t a4, void* a5,
                                        void* a6) const {
    return reinterpret_cast<int32_t (*)(int32_t, int32_t, void*, void*, int32_t, void*, void*)>(
        m_loader->GetFunction(L"ddp_diff_status"))(a0, a1, a2, a3, a4, a5, a6);
}

int32_t CDDBoostDllApi::ddp_diff_stop(int32_t a0, int32_t a1, void* a2, int32_t a3) const {
    return reinterpret_cast<int32_t (*)(int32_t, int32_t, void*, int32_t)>(
        m_loader->GetFunction(L"ddp_diff_stop"))(a0, a1, a2, a3);
}

int32_t CDDBoostDllApi::ddp_set_params(int32_t a0, void* a1) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*)>(m_loader->GetFunction(L"ddp_set_params"))(a0, a1);
}

int32_t CDDBoostDllApi::ddp_get_params(int32_t a0, void* a1) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*)>(m_loader->GetFunction(L"ddp_get_params"))(a0, a1);
}

int32_t CDDBoostDllApi::ddp_set_retention_time(int32_t a0, const void* a1, uint64_t a2) const {
    return reinterpret_cast<int32_t (*)(int32_t, const void*, uint64_t)>(
        m_loader->GetFunction(L"ddp_set_retention_time"))(a0, a1, a2);
}

int32_t CDDBoostDllApi::ddp_get_ha_info(int32_t a0, void* a1) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*)>(m_loader->GetFunction(L"ddp_get_ha_info"))(a0, a1);
}

int32_t CDDBoostDllApi::ddp_get_retention_info(int32_t a0, void* a1) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*)>(m_loader->GetFunction(L"ddp_get_retention_info"))(
        a0, a1);
}

int32_t CDDBoostDllApi::ddp_get_retention_time_ext(int32_t a0, int32_t a1, void* a2, void* a3) const {
    return reinterpret_cast<int32_t (*)(int32_t, int32_t, void*, void*)>(
        m_loader->GetFunction(L"ddp_get_retention_time_ext"))(a0, a1, a2, a3);
}

int32_t CDDBoostDllApi::ddp_get_active_read_stats(int32_t a0, void* a1) const {
    return reinterpret_cast<int32_t (*)(int32_t, void*)>(GetActiveReadStats())(a0, a1);
}
}  // namespace ddboost
