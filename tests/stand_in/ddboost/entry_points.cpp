// The client library's entry points as the stand-in exports them, in the library's resolve order.
// Argument kinds follow the library's calling table: int32 as int32_t, 64-bit values and
// addresses as uint64_t (records are read and written through record.h by byte offset), one-byte
// flags as uint8_t. Every call is logged and honours injected statuses and blocks (Enter); an
// entry point the stand-in does not serve returns DDPSI_UNSUPPORTED. The served ones live in the
// files of their area (instance_calls.cpp, connection_calls.cpp, item_calls.cpp,
// directory_calls.cpp, query_calls.cpp, file_calls.cpp).
#include <cstdint>
#include <string>

#include "tests/stand_in/ddboost/ddpsi_control.h"
#include "tests/stand_in/ddboost/standin_state.h"

#define DDPSI_EXPORT extern "C" __attribute__((visibility("default")))

using ddpsi::Arg;

namespace {

int32_t Unserved(const char* name, std::initializer_list<uint64_t> args) {
    if (const auto status = ddpsi::Enter(name, args)) return *status;
    return DDPSI_UNSUPPORTED;
}

const char* DefaultErrorText(int32_t code) {
    switch (code) {
        case 0:
            return "Success";
        case 5002:
            return "Too many connections or more data available";
        case 5003:
            return "No more directory entries";
        case 5004:
            return "No such file or directory";
        case 5006:
            return "End of directory";
        case 5008:
            return "Operation not supported by the server";
        case 5045:
            return "Record version not supported";
        case 5056:
            return "Server busy";
        case DDPSI_UNSUPPORTED:
            return "Entry point not served by the stand-in";
        default:
            return nullptr;
    }
}

}  // namespace

// The text stays at its address until ddpsi_reset: callers copy it and never free it.
DDPSI_EXPORT const char* ddp_errstr(int32_t code) {
    ddpsi::Enter("ddp_errstr", {Arg(code)});
    ddpsi::state_t& state = ddpsi::State();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto it = state.errorTexts.find(code);
    if (it == state.errorTexts.end()) {
        const char* text = DefaultErrorText(code);
        it = state.errorTexts.emplace(code, text ? std::string(text) : "Error " + std::to_string(code)).first;
    }
    return it->second ? it->second->c_str() : nullptr;
}

DDPSI_EXPORT int32_t ddp_event_init(int32_t a0, uint64_t a1, uint64_t a2) {
    return Unserved("ddp_event_init", {Arg(a0), Arg(a1), Arg(a2)});
}

DDPSI_EXPORT int32_t ddp_create_storage_unit(int32_t a0, uint64_t a1) {
    return Unserved("ddp_create_storage_unit", {Arg(a0), Arg(a1)});
}

DDPSI_EXPORT int32_t ddp_rename_storage_unit(int32_t a0, uint64_t a1, uint64_t a2) {
    return Unserved("ddp_rename_storage_unit", {Arg(a0), Arg(a1), Arg(a2)});
}

DDPSI_EXPORT int32_t ddp_delete_storage_unit(int32_t a0, uint64_t a1) {
    return Unserved("ddp_delete_storage_unit", {Arg(a0), Arg(a1)});
}

DDPSI_EXPORT int32_t ddp_ddos_compatible(int32_t a0, uint64_t a1) {
    return Unserved("ddp_ddos_compatible", {Arg(a0), Arg(a1)});
}

DDPSI_EXPORT int32_t ddp_log_to_ddos(int32_t a0, uint64_t a1) {
    return Unserved("ddp_log_to_ddos", {Arg(a0), Arg(a1)});
}

DDPSI_EXPORT int32_t ddp_utime(int32_t a0, uint64_t a1, uint64_t a2) {
    return Unserved("ddp_utime", {Arg(a0), Arg(a1), Arg(a2)});
}

DDPSI_EXPORT int32_t ddp_fchmod(int32_t a0, int32_t a1) {
    return Unserved("ddp_fchmod", {Arg(a0), Arg(a1)});
}

DDPSI_EXPORT int32_t ddp_fstat(int32_t a0, uint64_t a1) {
    return Unserved("ddp_fstat", {Arg(a0), Arg(a1)});
}

DDPSI_EXPORT int32_t ddp_stat(int32_t a0, uint64_t a1, uint64_t a2) {
    return Unserved("ddp_stat", {Arg(a0), Arg(a1), Arg(a2)});
}

DDPSI_EXPORT int32_t ddp_statfs(int32_t a0, uint64_t a1) {
    return Unserved("ddp_statfs", {Arg(a0), Arg(a1)});
}

DDPSI_EXPORT int32_t ddp_link(int32_t a0, uint64_t a1, uint64_t a2) {
    return Unserved("ddp_link", {Arg(a0), Arg(a1), Arg(a2)});
}

DDPSI_EXPORT int32_t ddp_rmdir_rf(int32_t a0, uint64_t a1) {
    return Unserved("ddp_rmdir_rf", {Arg(a0), Arg(a1)});
}

DDPSI_EXPORT int32_t ddp_rewinddir(int32_t a0) {
    return Unserved("ddp_rewinddir", {Arg(a0)});
}

DDPSI_EXPORT int32_t ddp_comp_stat(int32_t a0, uint64_t a1) {
    return Unserved("ddp_comp_stat", {Arg(a0), Arg(a1)});
}

DDPSI_EXPORT int32_t ddp_filecopy_start(int32_t a0, int32_t a1, uint64_t a2) {
    return Unserved("ddp_filecopy_start", {Arg(a0), Arg(a1), Arg(a2)});
}

DDPSI_EXPORT int32_t ddp_filecopy_stop(int32_t a0, int32_t a1) {
    return Unserved("ddp_filecopy_stop", {Arg(a0), Arg(a1)});
}

DDPSI_EXPORT int32_t ddp_filecopy_status(int32_t a0, int32_t a1, uint64_t a2, uint64_t a3, uint64_t a4) {
    return Unserved("ddp_filecopy_status", {Arg(a0), Arg(a1), Arg(a2), Arg(a3), Arg(a4)});
}

DDPSI_EXPORT int32_t ddp_get_filecopy_stats(int32_t a0, int32_t a1, uint64_t a2) {
    return Unserved("ddp_get_filecopy_stats", {Arg(a0), Arg(a1), Arg(a2)});
}

DDPSI_EXPORT int32_t ddp_clone(int32_t a0, uint64_t a1, uint64_t a2, uint8_t a3) {
    return Unserved("ddp_clone", {Arg(a0), Arg(a1), Arg(a2), Arg(a3)});
}

DDPSI_EXPORT int32_t ddp_clone_start(int32_t a0, uint64_t a1, uint64_t a2, uint8_t a3, uint64_t a4) {
    return Unserved("ddp_clone_start", {Arg(a0), Arg(a1), Arg(a2), Arg(a3), Arg(a4)});
}

DDPSI_EXPORT int32_t ddp_clone_status(int32_t a0, uint64_t a1, uint64_t a2, uint64_t a3, int32_t a4,
                                      uint64_t a5) {
    return Unserved("ddp_clone_status", {Arg(a0), Arg(a1), Arg(a2), Arg(a3), Arg(a4), Arg(a5)});
}

DDPSI_EXPORT int32_t ddp_checksum_file(int32_t a0, uint64_t a1, uint64_t a2, uint64_t a3) {
    return Unserved("ddp_checksum_file", {Arg(a0), Arg(a1), Arg(a2), Arg(a3)});
}

DDPSI_EXPORT int32_t ddp_checksum_alloc(int32_t a0, uint64_t a1) {
    return Unserved("ddp_checksum_alloc", {Arg(a0), Arg(a1)});
}

DDPSI_EXPORT int32_t ddp_checksum_init(uint64_t a0, int32_t a1) {
    return Unserved("ddp_checksum_init", {Arg(a0), Arg(a1)});
}

DDPSI_EXPORT int32_t ddp_checksum_update(uint64_t a0, uint64_t a1, uint64_t a2) {
    return Unserved("ddp_checksum_update", {Arg(a0), Arg(a1), Arg(a2)});
}

DDPSI_EXPORT int32_t ddp_checksum_combine(uint64_t a0, int32_t a1, uint64_t a2) {
    return Unserved("ddp_checksum_combine", {Arg(a0), Arg(a1), Arg(a2)});
}

DDPSI_EXPORT int32_t ddp_checksum_final(uint64_t a0, uint64_t a1) {
    return Unserved("ddp_checksum_final", {Arg(a0), Arg(a1)});
}

DDPSI_EXPORT int32_t ddp_checksum_free(uint64_t a0) {
    return Unserved("ddp_checksum_free", {Arg(a0)});
}

DDPSI_EXPORT int32_t ddp_checksum_buf(uint64_t a0, uint64_t a1, int32_t a2, uint64_t a3) {
    return Unserved("ddp_checksum_buf", {Arg(a0), Arg(a1), Arg(a2), Arg(a3)});
}

DDPSI_EXPORT int32_t ddp_get_error_info(uint64_t a0, uint64_t a1) {
    return Unserved("ddp_get_error_info", {Arg(a0), Arg(a1)});
}

DDPSI_EXPORT int32_t ddp_snapshot_create(int32_t a0, uint64_t a1, uint64_t a2, uint64_t a3, int32_t a4) {
    return Unserved("ddp_snapshot_create", {Arg(a0), Arg(a1), Arg(a2), Arg(a3), Arg(a4)});
}

DDPSI_EXPORT int32_t ddp_snapshot_expire(int32_t a0, uint64_t a1, uint64_t a2, uint64_t a3, int32_t a4) {
    return Unserved("ddp_snapshot_expire", {Arg(a0), Arg(a1), Arg(a2), Arg(a3), Arg(a4)});
}

DDPSI_EXPORT int32_t ddp_snapshot_rename(int32_t a0, uint64_t a1, uint64_t a2, uint64_t a3, int32_t a4) {
    return Unserved("ddp_snapshot_rename", {Arg(a0), Arg(a1), Arg(a2), Arg(a3), Arg(a4)});
}

DDPSI_EXPORT int32_t ddp_snapshot_list(int32_t a0, uint64_t a1, uint64_t a2, int32_t a3) {
    return Unserved("ddp_snapshot_list", {Arg(a0), Arg(a1), Arg(a2), Arg(a3)});
}

DDPSI_EXPORT int32_t ddp_get_token(int32_t a0, int32_t a1, uint64_t a2, uint64_t a3, uint64_t a4) {
    return Unserved("ddp_get_token", {Arg(a0), Arg(a1), Arg(a2), Arg(a3), Arg(a4)});
}

DDPSI_EXPORT int32_t ddp_diff_start(int32_t a0, uint64_t a1, int32_t a2, uint64_t a3, uint64_t a4,
                                    uint64_t a5, int32_t a6) {
    return Unserved("ddp_diff_start", {Arg(a0), Arg(a1), Arg(a2), Arg(a3), Arg(a4), Arg(a5), Arg(a6)});
}

DDPSI_EXPORT int32_t ddp_diff_status(int32_t a0, int32_t a1, uint64_t a2, uint64_t a3, int32_t a4,
                                     uint64_t a5, uint64_t a6) {
    return Unserved("ddp_diff_status", {Arg(a0), Arg(a1), Arg(a2), Arg(a3), Arg(a4), Arg(a5), Arg(a6)});
}

DDPSI_EXPORT int32_t ddp_diff_stop(int32_t a0, int32_t a1, uint64_t a2, int32_t a3) {
    return Unserved("ddp_diff_stop", {Arg(a0), Arg(a1), Arg(a2), Arg(a3)});
}

DDPSI_EXPORT int32_t ddp_set_params(int32_t a0, uint64_t a1) {
    return Unserved("ddp_set_params", {Arg(a0), Arg(a1)});
}

DDPSI_EXPORT int32_t ddp_get_params(int32_t a0, uint64_t a1) {
    return Unserved("ddp_get_params", {Arg(a0), Arg(a1)});
}

#ifndef DDPSI_WITHOUT_HA_INFO
DDPSI_EXPORT int32_t ddp_get_ha_info(int32_t a0, uint64_t a1) {
    return Unserved("ddp_get_ha_info", {Arg(a0), Arg(a1)});
}
#endif

DDPSI_EXPORT int32_t ddp_get_retention_time_ext(int32_t a0, int32_t a1, uint64_t a2, uint64_t a3) {
    return Unserved("ddp_get_retention_time_ext", {Arg(a0), Arg(a1), Arg(a2), Arg(a3)});
}
