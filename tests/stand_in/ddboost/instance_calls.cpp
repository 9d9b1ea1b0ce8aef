// The library's start-up, instance, logging and shut-down calls.
#include <cstring>
#include <string>
#include <thread>

#include "tests/stand_in/ddboost/ddpsi_control.h"
#include "tests/stand_in/ddboost/record.h"
#include "tests/stand_in/ddboost/standin_state.h"

#define DDPSI_EXPORT extern "C" __attribute__((visibility("default")))

using ddpsi::Arg;
using ddpsi::State;
using lock_t = std::lock_guard<std::mutex>;

namespace {

// The version record: four one-byte numbers, then the version's closing text from byte 4,
// zero-terminated within 64 bytes.
constexpr size_t kVersionTextOffset = 4;
constexpr size_t kVersionTextSize = 64;

// The client-information record: 32-bit 1 at 0, the client name in a 129-byte field from 4.
constexpr size_t kClientInfoSize = 136;
constexpr size_t kClientNameOffset = 4;
constexpr size_t kClientNameSize = 129;

}  // namespace

DDPSI_EXPORT int32_t ddp_init(uint64_t text) {
    if (const auto status = ddpsi::Enter("ddp_init", {Arg(text)})) return *status;
    return text ? 0 : DDPSI_BAD_RECORD;
}

DDPSI_EXPORT int32_t ddp_get_version(uint64_t record) {
    if (const auto status = ddpsi::Enter("ddp_get_version", {Arg(record)})) return *status;
    lock_t lock(State().mutex);
    const ddpsi::library_version_t& v = State().version;
    ddpsi::Store<uint8_t>(record, 0, static_cast<uint8_t>(v.major));
    ddpsi::Store<uint8_t>(record, 1, static_cast<uint8_t>(v.minor));
    ddpsi::Store<uint8_t>(record, 2, static_cast<uint8_t>(v.patch));
    ddpsi::Store<uint8_t>(record, 3, static_cast<uint8_t>(v.build));
    ddpsi::StoreField(record, kVersionTextOffset, kVersionTextSize, v.text.substr(0, kVersionTextSize - 1));
    return 0;
}

DDPSI_EXPORT int32_t ddp_instance_create(int32_t flags, uint64_t clientInfo, uint64_t handle) {
    if (const auto status = ddpsi::Enter("ddp_instance_create", {Arg(flags), Arg(clientInfo), Arg(handle)}))
        return *status;
    lock_t lock(State().mutex);
    ddpsi::state_t& state = State();
    state.lastClientInfo =
        std::string(reinterpret_cast<const char*>(ddpsi::At(clientInfo, 0)), kClientInfoSize);
    state.lastInstanceFlags = static_cast<uint32_t>(flags);
    // The name field must end with a zero byte within it.
    if (ddpsi::Load<uint32_t>(clientInfo, 0) != 1 ||
        ddpsi::Load<uint8_t>(clientInfo, kClientNameOffset + kClientNameSize - 1) != 0)
        return DDPSI_BAD_RECORD;
    const int32_t descriptor = ddpsi::NewDescriptor(state, ddpsi::descriptor_kind_t::instance);
    state.instances[descriptor] = ddpsi::FieldText(clientInfo, kClientNameOffset, kClientNameSize);
    ddpsi::Store<int32_t>(handle, 0, descriptor);
    return 0;
}

DDPSI_EXPORT int32_t ddp_log_init(int32_t instance, uint64_t context, uint64_t callback) {
    if (const auto status = ddpsi::Enter("ddp_log_init", {Arg(instance), Arg(context), Arg(callback)}))
        return *status;
    lock_t lock(State().mutex);
    if (!State().instances.count(instance)) return DDPSI_BAD_HANDLE;
    State().logContext = reinterpret_cast<void*>(static_cast<uintptr_t>(context));
    State().logCallback = reinterpret_cast<ddpsi::log_callback_t>(static_cast<uintptr_t>(callback));
    return 0;
}

DDPSI_EXPORT int32_t ddp_exception_init(int32_t instance, uint64_t callback) {
    if (const auto status = ddpsi::Enter("ddp_exception_init", {Arg(instance), Arg(callback)}))
        return *status;
    lock_t lock(State().mutex);
    if (!State().instances.count(instance)) return DDPSI_BAD_HANDLE;
    State().exceptionCallback =
        reinterpret_cast<ddpsi::exception_callback_t>(static_cast<uintptr_t>(callback));
    return 0;
}

DDPSI_EXPORT int32_t ddp_instance_destroy(int32_t instance) {
    if (const auto status = ddpsi::Enter("ddp_instance_destroy", {Arg(instance)})) return *status;
    lock_t lock(State().mutex);
    if (!State().instances.erase(instance)) return DDPSI_BAD_HANDLE;
    // The library stops calling back once its instance is gone.
    State().logCallback = nullptr;
    State().logContext = nullptr;
    State().exceptionCallback = nullptr;
    return 0;
}

DDPSI_EXPORT int32_t ddp_shutdown(void) {
    if (const auto status = ddpsi::Enter("ddp_shutdown", {})) return *status;
    return 0;
}

DDPSI_EXPORT int32_t ddpsi_emit_log(uint32_t level, const char* text, int32_t ownThread) {
    ddpsi::log_callback_t callback;
    void* context;
    {
        lock_t lock(State().mutex);
        callback = State().logCallback;
        context = State().logContext;
    }
    if (!callback) return -1;
    // Called without the stand-in's lock, as the library would: the callback may take its own.
    if (ownThread) {
        std::thread([&] { callback(context, text, level); }).join();
    } else {
        callback(context, text, level);
    }
    return 0;
}

DDPSI_EXPORT int32_t ddpsi_raise_exception(void) {
    ddpsi::exception_callback_t callback;
    {
        lock_t lock(State().mutex);
        callback = State().exceptionCallback;
    }
    if (!callback) return -1;
    callback(nullptr);
    return 0;
}

DDPSI_EXPORT int32_t ddpsi_last_client_info(void* record, uint32_t* flags) {
    lock_t lock(State().mutex);
    if (!State().lastClientInfo) return -1;
    std::memcpy(record, State().lastClientInfo->data(), kClientInfoSize);
    *flags = State().lastInstanceFlags;
    return 0;
}

DDPSI_EXPORT uint32_t ddpsi_open_instances(void) {
    lock_t lock(State().mutex);
    return static_cast<uint32_t>(State().instances.size());
}
