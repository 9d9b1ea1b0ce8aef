/* The control interface of the virtual disk library stand-in (tests only). The stand-in exports the
 * VixDiskLib_* entry points over disks held in memory; tests shape those disks, inject results,
 * hold calls, emit library messages and read what the library was given through these functions,
 * found with dlsym on the stand-in the code under test loaded. Every function takes the stand-in's
 * one mutex, so any thread may call them. Texts are copied; nothing returned needs freeing. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The result of a request the library queued: its completion comes later, on the stand-in's own
 * thread. */
#define VDDKSI_QUEUED 25000
/* Results of the stand-in's own refusals. */
#define VDDKSI_NOT_FOUND 2
#define VDDKSI_OUT_OF_RANGE 7
#define VDDKSI_BAD_HANDLE 9
#define VDDKSI_NOT_INITIALIZED 11
/* The size of the connection-parameter record the stand-in copies from every call that takes one,
 * and of the records it allocates itself (which it fills with VDDKSI_FILL_BYTE). */
#define VDDKSI_RECORD_SIZE 128
#define VDDKSI_FILL_BYTE 0xA5

/* Forgets everything but the message callbacks: disks, injected results, holds (released first),
 * call log, captured records, error texts, counters. Pending asynchronous requests are completed
 * first. */
void vddksi_reset(void);

/* The entry point's next `times` calls return `result` without doing their work (an entry point
 * that returns a text or a record returns NULL instead). */
void vddksi_push_result(const char* entry, uint64_t result, uint32_t times);
/* Calls of the entry point wait inside it (after being logged) until released. */
void vddksi_block(const char* entry);
void vddksi_release(const char* entry);
/* Returns once `count` calls of the entry point are waiting in its hold. */
void vddksi_wait_blocked(const char* entry, uint32_t count);

/* The call log: every entry-point call in order with the caller's thread id (gettid). Arguments
 * are widened to 64 bits (pointers as addresses); a text argument also keeps a copy of its text
 * (NULL from vddksi_call_text when the pointer was NULL). */
uint64_t vddksi_call_count(void);
const char* vddksi_call_name(uint64_t index);
uint64_t vddksi_call_thread(uint64_t index);
uint32_t vddksi_call_arg_count(uint64_t index);
uint64_t vddksi_call_arg(uint64_t index, uint32_t arg);
const char* vddksi_call_text(uint64_t index, uint32_t arg);
uint64_t vddksi_calls_of(const char* entry);
/* The index of the entry point's last logged call, or UINT64_MAX. */
uint64_t vddksi_last_call_of(const char* entry);
void vddksi_clear_calls(void);

/* What VixDiskLib_InitEx received: the version, the three callbacks and whether the directory and
 * configuration file were NULL (their texts are in the call log). */
uint32_t vddksi_init_major(void);
uint32_t vddksi_init_minor(void);
void* vddksi_init_callback(int32_t which /* 0 log, 1 warning, 2 panic */);
/* The text VixDiskLib_ListTransportModes returns (NULL allowed; the default names five modes). */
void vddksi_set_transport_modes(const char* text);

/* A disk reachable by `path` through VixDiskLib_Open, of `sectors` 512-byte sectors filled with
 * zeros; `mode` is its transport mode text (NULL: VixDiskLib_GetTransportMode returns NULL). */
void vddksi_add_disk(const char* path, uint64_t sectors, const char* mode);
/* Appends an allocated block (offset, length in sectors) to the disk's list, kept in that order. */
void vddksi_add_block(const char* path, uint64_t offset, uint64_t length);
/* Copies `count` bytes of the disk from byte `offset` into or out of `buffer`; 0 when out of range. */
int32_t vddksi_read_disk(const char* path, uint64_t offset, void* buffer, uint64_t count);
int32_t vddksi_write_disk(const char* path, uint64_t offset, const void* buffer, uint64_t count);
/* Handles open now: connections, disks, info records, block lists, error texts, parameter records. */
uint32_t vddksi_live(const char* kind /* "connections", "disks", "infos", "lists", "texts", "params" */);
/* How many parameter records the library had allocated and not yet freed when VixDiskLib_Exit ran
 * (UINT32_MAX before the first VixDiskLib_Exit). */
uint32_t vddksi_params_live_at_exit(void);

/* The text VixDiskLib_GetErrorText gives for a code (a NULL text makes it return NULL, the default
 * for every code). */
void vddksi_set_error_text(uint64_t code, const char* text);

/* The first VDDKSI_RECORD_SIZE bytes of the connection-parameter record of the entry point's last
 * call; 0 when it had none. */
int32_t vddksi_last_record(const char* entry, void* out);

/* Asynchronous requests: mode 0 queues each to the stand-in's thread (result VDDKSI_QUEUED), mode
 * 1 does the transfer within the call and returns its result (0 when it succeeded) without calling
 * the completion. */
void vddksi_set_async_mode(int32_t mode);
/* The error code the completion of the next queued request gets, in order (default: the
 * transfer's own result). */
void vddksi_push_completion(uint64_t code);
/* Returns once no queued request is waiting or being completed. */
void vddksi_wait_async_idle(void);
/* How many completions ran, and the thread id of the stand-in's completion thread (0 before the
 * first). */
uint64_t vddksi_completions(void);
uint64_t vddksi_async_thread(void);

/* Messages through the callbacks VixDiskLib_InitEx received, formatted "%s" with the text: on the
 * caller's thread, or on a second thread that is joined before the call returns. */
void vddksi_emit(int32_t which /* 0 log, 1 warning, 2 panic */, const char* text, int32_t fromOtherThread);

/* open64 (with mode 0600) and dlopen called through the stand-in's own imports. The companion
 * modules export the same as vddksi_plugin_open, vddksi_plugin_dlopen, vddksi_vmacore_open and
 * vddksi_vmacore_dlopen. */
int32_t vddksi_open(const char* path, int32_t flags);
void* vddksi_dlopen(const char* name, int32_t flags);

#ifdef __cplusplus
}
#endif
