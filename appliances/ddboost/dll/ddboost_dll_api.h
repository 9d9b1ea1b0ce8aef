#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "appliances/ddboost/dll/ddboost_dll_loader.h"

namespace ddboost {

// The DD Boost client library's entry points as thin wrappers: one operation per entry point,
// bearing its name, taking its arguments in its order and returning its result unchanged (a
// 32-bit status, 0 for success; ddp_errstr returns the library's own text, which callers copy
// and never free). A wrapper checks no result, writes no log line and retries nothing; an unknown
// entry point fails with the loader's "Function '<name>' was not found in DDBoost Library.".
// ddp_read, ddp_write and ddp_synthesize_file are looked up once, when the object is built;
// ddp_get_active_read_stats, which the load does not require, at its first use.
//
// Threads: no lock; any number of threads may call the wrappers at once. The library stays
// loaded while the object (or another holder of its loader) lives.
class CDDBoostDllApi {
public:
    // Loads a new copy of the loader (and so of the table) from the current library folder.
    static boost::shared_ptr<CDDBoostDllApi> Create();

    explicit CDDBoostDllApi(boost::shared_ptr<CDDBoostDllLoader> loader);

    const boost::shared_ptr<CDDBoostDllLoader>& GetLoader() const { return m_loader; }

    const char* ddp_errstr(int32_t) const;
    int32_t ddp_get_version(void*) const;
    int32_t ddp_init(const char*) const;
    int32_t ddp_shutdown() const;
    int32_t ddp_instance_create(int32_t, void*, void*) const;
    int32_t ddp_instance_destroy(int32_t) const;
    int32_t ddp_log_init(int32_t, void*, void*) const;
    int32_t ddp_event_init(int32_t, void*, void*) const;
    int32_t ddp_exception_init(int32_t, void*) const;
    int32_t ddp_connect_with_user_pwd(int32_t, const char*, uint64_t, const char*, const char*, void*) const;
    int32_t ddp_disconnect(int32_t) const;
    int32_t ddp_create_storage_unit(int32_t, const char*) const;
    int32_t ddp_rename_storage_unit(int32_t, void*, void*) const;
    int32_t ddp_delete_storage_unit(int32_t, const char*) const;
    int32_t ddp_get_storage_units_list(int32_t, void*) const;
    int32_t ddp_get_storage_unit_info(int32_t, const char*, void*) const;
    int32_t ddp_get_stream_counts(int32_t, void*) const;
    int32_t ddp_get_system_info(int32_t, void*) const;
    int32_t ddp_ddos_compatible(int32_t, void*) const;
    int32_t ddp_log_to_ddos(int32_t, void*) const;
    int32_t ddp_open_file(int32_t, const void*, int32_t, int32_t, void*) const;
    int32_t ddp_close_file(int32_t) const;
    int32_t ddp_read(int32_t, void*, uint64_t, uint64_t, void*) const;
    int32_t ddp_get_active_write_stats(int32_t, void*) const;
    int32_t ddp_write(int32_t, const void*, uint64_t, uint64_t, void*) const;
    int32_t ddp_access(int32_t, const void*, int32_t) const;
    int32_t ddp_utime(int32_t, const void*, void*) const;
    int32_t ddp_fchmod(int32_t, int32_t) const;
    int32_t ddp_fstat(int32_t, void*) const;
    int32_t ddp_fstat64(int32_t, void*) const;
    int32_t ddp_stat(int32_t, const void*, void*) const;
    int32_t ddp_stat64(int32_t, const void*, void*) const;
    int32_t ddp_statfs(int32_t, void*) const;
    int32_t ddp_fsync(int32_t) const;
    int32_t ddp_ftruncate(int32_t, uint64_t) const;
    int32_t ddp_unlink(int32_t, const void*) const;
    int32_t ddp_rename(int32_t, const void*, const void*) const;
    int32_t ddp_link(int32_t, void*, void*) const;
    int32_t ddp_mkdir(int32_t, const void*, int32_t) const;
    int32_t ddp_rmdir(int32_t, const void*) const;
    int32_t ddp_rmdir_rf(int32_t, const void*) const;
    int32_t ddp_rmdir_rf_start(int32_t, const void*, void*) const;
    int32_t ddp_rmdir_rf_status(int32_t, const void*, uint64_t, int32_t, void*) const;
    int32_t ddp_open_dir(int32_t, const void*, void*) const;
    int32_t ddp_close_dir(int32_t) const;
    int32_t ddp_readdir(int32_t, void*) const;
    int32_t ddp_rewinddir(int32_t) const;
    int32_t ddp_telldir(int32_t, void*) const;
    int32_t ddp_seekdir(int32_t, uint64_t) const;
    int32_t ddp_comp_stat(int32_t, void*) const;
    int32_t ddp_filecopy_start(int32_t, int32_t, void*) const;
    int32_t ddp_filecopy_stop(int32_t, int32_t) const;
    int32_t ddp_filecopy_status(int32_t, int32_t, void*, void*, void*) const;
    int32_t ddp_get_filecopy_stats(int32_t, int32_t, void*) const;
    int32_t ddp_clone(int32_t, void*, void*, bool) const;
    int32_t ddp_clone_start(int32_t, void*, void*, bool, void*) const;
    int32_t ddp_clone_status(int32_t, void*, void*, void*, int32_t, void*) const;
    int32_t ddp_synthesize_file(int32_t, int32_t, uint64_t, int32_t, uint64_t, void*, int32_t, void*) const;
    int32_t ddp_checksum_file(int32_t, void*, void*, void*) const;
    int32_t ddp_checksum_alloc(int32_t, void*) const;
    int32_t ddp_checksum_init(void*, int32_t) const;
    int32_t ddp_checksum_update(void*, void*, void*) const;
    int32_t ddp_checksum_combine(void*, int32_t, void*) const;
    int32_t ddp_checksum_final(void*, void*) const;
    int32_t ddp_checksum_free(void*) const;
    int32_t ddp_checksum_buf(void*, void*, int32_t, void*) const;
    int32_t ddp_get_error_info(void*, void*) const;
    int32_t ddp_snapshot_create(int32_t, void*, void*, void*, int32_t) const;
    int32_t ddp_snapshot_expire(int32_t, void*, void*, void*, int32_t) const;
    int32_t ddp_snapshot_rename(int32_t, void*, void*, void*, int32_t) const;
    int32_t ddp_snapshot_list(int32_t, void*, void*, int32_t) const;
    int32_t ddp_get_dfc_server_name(int32_t, void*) const;
    int32_t ddp_get_capability(int32_t, void*) const;
    int32_t ddp_connect_with_config(int32_t, const char*, uint64_t, int32_t, void*, void*) const;
    int32_t ddp_get_storage_unit_stream_counts(int32_t, const char*, void*) const;
    int32_t ddp_reconnect_cancel(int32_t) const;
    int32_t ddp_get_token(int32_t, int32_t, void*, void*, void*) const;
    int32_t ddp_diff_start(int32_t, void*, int32_t, void*, void*, void*, int32_t) const;
    int32_t ddp_diff_status(int32_t, int32_t, void*, void*, int32_t, void*, void*) const;
    int32_t ddp_diff_stop(int32_t, int32_t, void*, int32_t) const;
    int32_t ddp_set_params(int32_t, void*) const;
    int32_t ddp_get_params(int32_t, void*) const;
    int32_t ddp_set_retention_time(int32_t, const void*, uint64_t) const;
    int32_t ddp_get_ha_info(int32_t, void*) const;
    int32_t ddp_get_retention_info(int32_t, void*) const;
    int32_t ddp_get_retention_time_ext(int32_t, int32_t, void*, void*) const;
    int32_t ddp_get_active_read_stats(int32_t, void*) const;

private:
    void* GetActiveReadStats() const;

    boost::shared_ptr<CDDBoostDllLoader> m_loader;
    void* m_write;
    void* m_read;
    void* m_synthesize;
    // Resolved on first use; a race resolves it twice to the same address.
    mutable std::atomic<void*> m_readStats{nullptr};
};

}  // namespace ddboost
