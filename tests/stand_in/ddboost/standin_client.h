// The tests' handle on the DD Boost stand-in: opens the stand-in library (the same loaded copy the
// code under test opens from that folder) and finds its control functions with dlsym. While a
// client lives the stand-in stays loaded, so its model survives the product unloading it.
// Construction resets the stand-in. One client per test; its functions may be called from any
// thread.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "tests/stand_in/ddboost/ddpsi_control.h"

namespace ddpsi {

// The folders of the two builds (each holds a libDDBoost.so).
inline std::string StandInDir() {
    return std::string(ZU_BINARY_DIR) + "/tests/stand_in/ddboost/full";
}
inline std::string StandInWithoutHaInfoDir() {
    return std::string(ZU_BINARY_DIR) + "/tests/stand_in/ddboost/no_ha_info";
}
inline std::string StandInWithoutReadStatsDir() {
    return std::string(ZU_BINARY_DIR) + "/tests/stand_in/ddboost/no_read_stats";
}

// True when the library at the path is loaded in the process now.
inline bool IsLoaded(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    ::dlclose(handle);
    return true;
}

class client_t {
public:
    explicit client_t(const std::string& dir = StandInDir()) : m_path(dir + "/libDDBoost.so") {
        m_handle = ::dlopen(m_path.c_str(), RTLD_NOW);
        if (!m_handle) throw std::runtime_error("cannot load the DD Boost stand-in: " + m_path);
        Find("ddpsi_reset", reset);
        Find("ddpsi_push_status", push_status);
        Find("ddpsi_block", block);
        Find("ddpsi_release", release);
        Find("ddpsi_wait_blocked", wait_blocked);
        Find("ddpsi_call_count", call_count);
        Find("ddpsi_call_name", call_name);
        Find("ddpsi_call_arg_count", call_arg_count);
        Find("ddpsi_call_arg", call_arg);
        Find("ddpsi_call_thread", call_thread);
        Find("ddpsi_calls_of", calls_of);
        Find("ddpsi_clear_calls", reset_calls);
        Find("ddpsi_set_errstr", set_errstr);
        Find("ddpsi_set_library_version", set_library_version);
        Find("ddpsi_emit_log", emit_log);
        Find("ddpsi_raise_exception", raise_exception);
        Find("ddpsi_last_client_info", last_client_info);
        Find("ddpsi_read_connect_config", read_connect_config);
        Find("ddpsi_open_instances", open_instances);
        Find("ddpsi_set_system_info", set_system_info);
        Find("ddpsi_set_removals_finish", set_removals_finish);
        Find("ddpsi_set_retention_v2_status", set_retention_v2_status);
        Find("ddpsi_set_end_of_directory_status", set_end_of_directory_status);
        Find("ddpsi_open_dirs", open_dirs);
        Find("ddpsi_set_read_limit", set_read_limit);
        Find("ddpsi_set_count_excess", set_count_excess);
        Find("ddpsi_set_network_bytes", set_network_bytes);
        Find("ddpsi_open_files", open_files);
        Find("ddpsi_set_units_overcount", set_units_overcount);
        Find("ddpsi_add_storage", add_storage);
        Find("ddpsi_add_account", add_account);
        Find("ddpsi_set_connection_limit", set_connection_limit);
        Find("ddpsi_set_capability", set_capability);
        Find("ddpsi_set_dfc_name", set_dfc_name);
        Find("ddpsi_set_storage_streams", set_storage_streams);
        Find("ddpsi_open_connections", open_connections);
        Find("ddpsi_add_unit", add_unit);
        Find("ddpsi_set_unit_streams", set_unit_streams);
        Find("ddpsi_set_unit_retention", set_unit_retention);
        Find("ddpsi_add_dir", add_dir);
        Find("ddpsi_add_file", add_file);
        Find("ddpsi_set_item_times", set_item_times);
        Find("ddpsi_set_item_retention", set_item_retention);
        Find("ddpsi_item_kind", item_kind);
        Find("ddpsi_item_mode", item_mode);
        Find("ddpsi_item_retention", item_retention);
        Find("ddpsi_read_item", read_item);
        reset();
    }
    ~client_t() {
        reset();
        ::dlclose(m_handle);
    }
    client_t(const client_t&) = delete;
    client_t& operator=(const client_t&) = delete;

    const std::string& Path() const { return m_path; }
    // An entry point's address in the stand-in.
    void* Address(const char* name) const { return ::dlsym(m_handle, name); }

    // The names of the logged calls, one per line, in order.
    std::string CallNames() const {
        std::string names;
        for (uint64_t i = 0; i < call_count(); ++i)
            names += std::string(call_name(i)) + "\n";
        return names;
    }

    decltype(&ddpsi_reset) reset = nullptr;
    decltype(&ddpsi_push_status) push_status = nullptr;
    decltype(&ddpsi_block) block = nullptr;
    decltype(&ddpsi_release) release = nullptr;
    decltype(&ddpsi_wait_blocked) wait_blocked = nullptr;
    decltype(&ddpsi_call_count) call_count = nullptr;
    decltype(&ddpsi_call_name) call_name = nullptr;
    decltype(&ddpsi_call_arg_count) call_arg_count = nullptr;
    decltype(&ddpsi_call_arg) call_arg = nullptr;
    decltype(&ddpsi_call_thread) call_thread = nullptr;
    decltype(&ddpsi_calls_of) calls_of = nullptr;
    decltype(&ddpsi_clear_calls) reset_calls = nullptr;
    decltype(&ddpsi_set_errstr) set_errstr = nullptr;
    decltype(&ddpsi_set_library_version) set_library_version = nullptr;
    decltype(&ddpsi_emit_log) emit_log = nullptr;
    decltype(&ddpsi_raise_exception) raise_exception = nullptr;
    decltype(&ddpsi_last_client_info) last_client_info = nullptr;
    decltype(&ddpsi_read_connect_config) read_connect_config = nullptr;
    decltype(&ddpsi_open_instances) open_instances = nullptr;
    decltype(&ddpsi_set_system_info) set_system_info = nullptr;
    decltype(&ddpsi_set_removals_finish) set_removals_finish = nullptr;
    decltype(&ddpsi_set_retention_v2_status) set_retention_v2_status = nullptr;
    decltype(&ddpsi_set_end_of_directory_status) set_end_of_directory_status = nullptr;
    decltype(&ddpsi_open_dirs) open_dirs = nullptr;
    decltype(&ddpsi_set_read_limit) set_read_limit = nullptr;
    decltype(&ddpsi_set_count_excess) set_count_excess = nullptr;
    decltype(&ddpsi_set_network_bytes) set_network_bytes = nullptr;
    decltype(&ddpsi_open_files) open_files = nullptr;
    decltype(&ddpsi_set_units_overcount) set_units_overcount = nullptr;
    decltype(&ddpsi_add_storage) add_storage = nullptr;
    decltype(&ddpsi_add_account) add_account = nullptr;
    decltype(&ddpsi_set_connection_limit) set_connection_limit = nullptr;
    decltype(&ddpsi_set_capability) set_capability = nullptr;
    decltype(&ddpsi_set_dfc_name) set_dfc_name = nullptr;
    decltype(&ddpsi_set_storage_streams) set_storage_streams = nullptr;
    decltype(&ddpsi_open_connections) open_connections = nullptr;
    decltype(&ddpsi_add_unit) add_unit = nullptr;
    decltype(&ddpsi_set_unit_streams) set_unit_streams = nullptr;
    decltype(&ddpsi_set_unit_retention) set_unit_retention = nullptr;
    decltype(&ddpsi_add_dir) add_dir = nullptr;
    decltype(&ddpsi_add_file) add_file = nullptr;
    decltype(&ddpsi_set_item_times) set_item_times = nullptr;
    decltype(&ddpsi_set_item_retention) set_item_retention = nullptr;
    decltype(&ddpsi_item_kind) item_kind = nullptr;
    decltype(&ddpsi_item_mode) item_mode = nullptr;
    decltype(&ddpsi_item_retention) item_retention = nullptr;
    decltype(&ddpsi_read_item) read_item = nullptr;

private:
    template <class F>
    void Find(const char* name, F& function) {
        function = reinterpret_cast<F>(::dlsym(m_handle, name));
        if (!function) throw std::runtime_error(std::string("the DD Boost stand-in lacks ") + name);
    }

    std::string m_path;
    void* m_handle = nullptr;
};

}  // namespace ddpsi
