// The tests' handle on the virtual disk library stand-in: opens one placed copy (the same loaded
// copy the binding under test opens from that path) and finds its control functions with dlsym.
// While a client lives the copy stays loaded, so its state survives the binding unloading it.
// Construction resets the stand-in. Its functions may be called from any thread.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "tests/stand_in/vddk/vddksi_control.h"

namespace vddksi {

// The library directory of a version placed beside the test binary ("vddk_6_7"), and its module.
inline std::string VersionDir(const std::string& binaryDir, unsigned major, unsigned minor) {
    return binaryDir + "/vddk_" + std::to_string(major) + "_" + std::to_string(minor);
}
inline std::string ModulePath(const std::string& libDir) {
    return libDir + "/lib64/libvixDiskLib.so";
}
// The build of the newer entry points without VixDiskLib_QueryAllocatedBlocks.
inline std::string WithoutQueryDir() {
    return std::string(ZU_BINARY_DIR) + "/tests/stand_in/vddk/no_query";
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
    explicit client_t(const std::string& modulePath) : m_path(modulePath) {
        m_handle = ::dlopen(m_path.c_str(), RTLD_NOW);
        if (!m_handle) throw std::runtime_error("cannot load the virtual disk library stand-in: " + m_path);
        Find("vddksi_reset", reset);
        Find("vddksi_push_result", push_result);
        Find("vddksi_block", block);
        Find("vddksi_release", release);
        Find("vddksi_wait_blocked", wait_blocked);
        Find("vddksi_call_count", call_count);
        Find("vddksi_call_name", call_name);
        Find("vddksi_call_thread", call_thread);
        Find("vddksi_call_arg_count", call_arg_count);
        Find("vddksi_call_arg", call_arg);
        Find("vddksi_call_text", call_text);
        Find("vddksi_calls_of", calls_of);
        Find("vddksi_last_call_of", last_call_of);
        Find("vddksi_clear_calls", clear_calls);
        Find("vddksi_init_major", init_major);
        Find("vddksi_init_minor", init_minor);
        Find("vddksi_init_callback", init_callback);
        Find("vddksi_set_transport_modes", set_transport_modes);
        Find("vddksi_add_disk", add_disk);
        Find("vddksi_add_block", add_block);
        Find("vddksi_read_disk", read_disk);
        Find("vddksi_write_disk", write_disk);
        Find("vddksi_live", live);
        Find("vddksi_params_live_at_exit", params_live_at_exit);
        Find("vddksi_set_error_text", set_error_text);
        Find("vddksi_last_record", last_record);
        Find("vddksi_set_async_mode", set_async_mode);
        Find("vddksi_push_completion", push_completion);
        Find("vddksi_wait_async_idle", wait_async_idle);
        Find("vddksi_completions", completions);
        Find("vddksi_async_thread", async_thread);
        Find("vddksi_emit", emit);
        reset();
    }
    ~client_t() {
        reset();
        ::dlclose(m_handle);
    }
    client_t(const client_t&) = delete;
    client_t& operator=(const client_t&) = delete;

    const std::string& Path() const { return m_path; }

    // The names of the logged calls, one per line, in order.
    std::string CallNames() const {
        std::string names;
        for (uint64_t i = 0; i < call_count(); ++i)
            names += std::string(call_name(i)) + "\n";
        return names;
    }
    // The text argument of the entry point's last call, "<null>" for a null pointer.
    std::string LastText(const char* entry, uint32_t arg) const {
        const uint64_t index = last_call_of(entry);
        if (index == UINT64_MAX) return "<no call>";
        const char* text = call_text(index, arg);
        return text ? text : "<null>";
    }

    decltype(&vddksi_reset) reset = nullptr;
    decltype(&vddksi_push_result) push_result = nullptr;
    decltype(&vddksi_block) block = nullptr;
    decltype(&vddksi_release) release = nullptr;
    decltype(&vddksi_wait_blocked) wait_blocked = nullptr;
    decltype(&vddksi_call_count) call_count = nullptr;
    decltype(&vddksi_call_name) call_name = nullptr;
    decltype(&vddksi_call_thread) call_thread = nullptr;
    decltype(&vddksi_call_arg_count) call_arg_count = nullptr;
    decltype(&vddksi_call_arg) call_arg = nullptr;
    decltype(&vddksi_call_text) call_text = nullptr;
    decltype(&vddksi_calls_of) calls_of = nullptr;
    decltype(&vddksi_last_call_of) last_call_of = nullptr;
    decltype(&vddksi_clear_calls) clear_calls = nullptr;
    decltype(&vddksi_init_major) init_major = nullptr;
    decltype(&vddksi_init_minor) init_minor = nullptr;
    decltype(&vddksi_init_callback) init_callback = nullptr;
    decltype(&vddksi_set_transport_modes) set_transport_modes = nullptr;
    decltype(&vddksi_add_disk) add_disk = nullptr;
    decltype(&vddksi_add_block) add_block = nullptr;
    decltype(&vddksi_read_disk) read_disk = nullptr;
    decltype(&vddksi_write_disk) write_disk = nullptr;
    decltype(&vddksi_live) live = nullptr;
    decltype(&vddksi_params_live_at_exit) params_live_at_exit = nullptr;
    decltype(&vddksi_set_error_text) set_error_text = nullptr;
    decltype(&vddksi_last_record) last_record = nullptr;
    decltype(&vddksi_set_async_mode) set_async_mode = nullptr;
    decltype(&vddksi_push_completion) push_completion = nullptr;
    decltype(&vddksi_wait_async_idle) wait_async_idle = nullptr;
    decltype(&vddksi_completions) completions = nullptr;
    decltype(&vddksi_async_thread) async_thread = nullptr;
    decltype(&vddksi_emit) emit = nullptr;

private:
    template <class F>
    void Find(const char* name, F& function) {
        function = reinterpret_cast<F>(::dlsym(m_handle, name));
        if (!function)
            throw std::runtime_error(std::string("the virtual disk library stand-in lacks ") + name);
    }

    std::string m_path;
    void* m_handle = nullptr;
};

}  // namespace vddksi
