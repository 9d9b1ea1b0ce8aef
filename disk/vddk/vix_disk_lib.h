#pragma once

// The entry points of the hypervisor vendor's virtual disk library as the bindings call them, and
// the library's connection-parameter record as bytes at the offsets each version's layout puts its
// fields. The library is loaded at run time; nothing here links against it.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace disklib::vddk::api::impl {

// 0 is success; the low 16 bits are the code, the rest qualifies it.
using vix_error_t = uint64_t;
// Queued by ReadAsync or WriteAsync: the completion comes later, on a thread of the library.
inline constexpr vix_error_t kVixAsyncPending = 25000;

using vix_message_fn_t = void (*)(const char* format, va_list args);
using vix_completion_fn_t = void (*)(void* data, vix_error_t result);

using vix_init_ex_t = vix_error_t (*)(uint32_t major, uint32_t minor, vix_message_fn_t log,
                                      vix_message_fn_t warn, vix_message_fn_t panic, const char* libDir,
                                      const char* configFile);
using vix_exit_t = void (*)();
using vix_list_transport_modes_t = const char* (*)();
using vix_access_t = vix_error_t (*)(const void* params, const char* identity);
using vix_connect_ex_t = vix_error_t (*)(const void* params, char readOnly, const char* snapshotRef,
                                         const char* transportModes, void** connection);
using vix_disconnect_t = vix_error_t (*)(void* connection);
using vix_cleanup_t = vix_error_t (*)(const void* params, uint32_t* cleaned, uint32_t* remaining);
using vix_open_t = vix_error_t (*)(void* connection, const char* path, uint32_t flags, void** disk);
using vix_get_info_t = vix_error_t (*)(void* disk, void** info);
using vix_free_info_t = void (*)(void* info);
using vix_get_transport_mode_t = const char* (*)(void* disk);
using vix_close_t = vix_error_t (*)(void* disk);
using vix_read_t = vix_error_t (*)(void* disk, uint64_t start, uint64_t count, unsigned char* buffer);
using vix_write_t = vix_error_t (*)(void* disk, uint64_t start, uint64_t count, const unsigned char* buffer);
using vix_get_error_text_t = char* (*)(vix_error_t error, const char* locale);
using vix_free_error_text_t = void (*)(char* text);
using vix_read_async_t = vix_error_t (*)(void* disk, uint64_t start, uint64_t count, unsigned char* buffer,
                                         vix_completion_fn_t completion, void* data);
using vix_write_async_t = vix_error_t (*)(void* disk, uint64_t start, uint64_t count,
                                          const unsigned char* buffer, vix_completion_fn_t completion,
                                          void* data);
using vix_query_allocated_blocks_t = vix_error_t (*)(void* disk, uint64_t start, uint64_t count,
                                                     uint64_t chunk, void** list);
using vix_free_block_list_t = vix_error_t (*)(void* list);
using vix_allocate_connect_params_t = void* (*)();
using vix_free_connect_params_t = void (*)(void* params);

// The capacity in 512-byte sectors inside the info record GetInfo hands out.
inline constexpr size_t kVixInfoCapacityOffset = 24;
// The block list QueryAllocatedBlocks hands out: a 32-bit count, then 16-byte entries (offset and
// length in sectors).
inline constexpr size_t kVixBlockListEntriesOffset = 8;
inline constexpr size_t kVixBlockListEntrySize = 16;

// The first 128 bytes of the library's connection-parameter record, as the bindings pass them.
struct alignas(8) SVixConnectParamsRecord {
    static constexpr size_t kSize = 128;
    unsigned char bytes[kSize] = {};

    void PutPointer(size_t offset, const void* value) { std::memcpy(bytes + offset, &value, sizeof value); }
    void PutInt32(size_t offset, int32_t value) { std::memcpy(bytes + offset, &value, sizeof value); }
};
static_assert(sizeof(SVixConnectParamsRecord) == SVixConnectParamsRecord::kSize);

// Field offsets of the record by layout. Every byte the layout does not name stays zero.
struct SVixRecordLayout {
    size_t vmSpec;
    size_t serverName;
    size_t thumbprint;
    size_t credentialType;
    size_t userName;
    size_t password;
    size_t port;
};
// 5.0: no thumbprint (the offset is never written).
inline constexpr SVixRecordLayout kVixLayout50 = {0, 8, 16, 16, 24, 32, 48};
// 5.5 to 6.5, and the records of 6.7 and later that name a virtual machine.
inline constexpr SVixRecordLayout kVixLayout55 = {0, 8, 16, 32, 40, 48, 64};

// Credential type: user name and password.
inline constexpr int32_t kVixCredentialsUserName = 1;

}  // namespace disklib::vddk::api::impl
