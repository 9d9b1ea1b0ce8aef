/* The control interface of the DD Boost stand-in library (tests only). The stand-in exports the
 * client library's ddp_* entry points, served from an appliance model held in the process; tests
 * shape that model, inject statuses and read the call log through these functions, which they
 * find with dlsym on the stand-in they loaded. Every function takes the stand-in's one mutex, so
 * any thread may call them. Texts are copied; nothing returned needs freeing. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Tree statuses: the item exists already; a path goes through a file; a directory is not empty; a
 * directory was named where a file was expected. */
#define DDPSI_EXISTS 5094
#define DDPSI_NOT_A_DIRECTORY 5093
#define DDPSI_NOT_EMPTY 5092
#define DDPSI_IS_A_DIRECTORY 5091
/* The status every entry point returns that the stand-in does not serve (yet). */
#define DDPSI_UNSUPPORTED 5099
/* A descriptor the stand-in did not hand out (or has closed). */
#define DDPSI_BAD_HANDLE 5098
/* A record whose fixed fields do not hold what the library expects. */
#define DDPSI_BAD_RECORD 5097
/* No account of the appliance matches the user, password and encryption. */
#define DDPSI_AUTH_FAILED 5096
/* The appliance named is not in the model. */
#define DDPSI_NO_SUCH_HOST 5095

/* Forgets everything: model, injected statuses, blocks (blocked calls are released first), call
 * log, error texts, descriptors. */
void ddpsi_reset(void);

/* Queues `status` `times` times for the entry point: its next calls return the queued statuses in
 * order, without doing their work, before it serves calls again. */
void ddpsi_push_status(const char* entry, int32_t status, uint32_t times);
/* Calls of the entry point wait inside it (after being logged) until it is released. */
void ddpsi_block(const char* entry);
void ddpsi_release(const char* entry);
/* Returns once `count` calls of the entry point are waiting in its block. */
void ddpsi_wait_blocked(const char* entry, uint32_t count);

/* The call log: every entry-point call in order, with its arguments widened to 64 bits (signed
 * 32-bit values sign-extended) and the caller's thread id (gettid). */
uint64_t ddpsi_call_count(void);
const char* ddpsi_call_name(uint64_t index);
uint32_t ddpsi_call_arg_count(uint64_t index);
uint64_t ddpsi_call_arg(uint64_t index, uint32_t arg);
uint64_t ddpsi_call_thread(uint64_t index);
/* Empties the call log only. */
void ddpsi_clear_calls(void);
/* The number of logged calls of one entry point. */
uint64_t ddpsi_calls_of(const char* entry);

/* ddp_errstr's text for a code; a NULL text makes ddp_errstr return NULL for it. */
void ddpsi_set_errstr(int32_t code, const char* text);

/* With 0, ddp_rmdir_rf_status reports the removal unfinished (done flag 0) and removes nothing. */
void ddpsi_set_removals_finish(int32_t finish);
/* A non-zero status refuses retention records of version 2 with it (5045 or 5008). */
void ddpsi_set_retention_v2_status(int32_t status);
/* The status ddp_readdir gives at the end of a listing: 5006 (the default) or 5003. */
void ddpsi_set_end_of_directory_status(int32_t status);
/* The unit list reports this many units more than there are (as when units appear between a
 * caller's two requests), whatever the slots it was offered. */
void ddpsi_set_units_overcount(uint32_t extra);
/* Files: ddp_read moves at most `limit` bytes a call (0: no limit); ddp_read and ddp_write
 * report `excess` bytes more than they moved (a faulty library); the write statistics report
 * `bytes` as sent over the network. */
void ddpsi_set_read_limit(uint64_t limit);
void ddpsi_set_count_excess(uint64_t excess);
void ddpsi_set_network_bytes(uint64_t bytes);
/* File descriptors open now. */
uint32_t ddpsi_open_files(void);
/* Directory handles open now. */
uint32_t ddpsi_open_dirs(void);

/* The library's own version (ddp_get_version). */
void ddpsi_set_library_version(int32_t major, int32_t minor, int32_t patch, int32_t build, const char* text);

/* Calls the log callback that ddp_log_init registered (with its context) with the text and
 * level, on the caller's thread or, with ownThread, on a thread of the stand-in's own that is
 * joined before returning. Returns 0, or -1 when no callback is registered. */
int32_t ddpsi_emit_log(uint32_t level, const char* text, int32_t ownThread);
/* Calls the exception callback that ddp_exception_init registered; -1 when none is. */
int32_t ddpsi_raise_exception(void);
/* The last client-information record ddp_instance_create read (136 bytes) and the flags word it
 * was given; -1 when there was none. */
int32_t ddpsi_last_client_info(void* record, uint32_t* flags);
/* Reads a ddp_connect_v1_cfg record the way ddp_connect_with_config does: the user name (up to
 * 32 bytes, zero-terminated into user[33]), the password (up to 64, into password[65]) and the
 * words at 100, 104, 4212 and 4216. Returns 1 when every other byte is zero, else 0. */
int32_t ddpsi_read_connect_config(const void* record, char* user, char* password, uint32_t* words);
/* Instances alive (created and not destroyed). */
uint32_t ddpsi_open_instances(void);

/* Appliances, found by host name without regard to case. */
void ddpsi_add_storage(const char* host, const char* ddosVersion);
void ddpsi_add_account(const char* host, const char* user, const char* password, int32_t encryption);
/* Connects beyond the limit fail with 5002. */
void ddpsi_set_connection_limit(const char* host, uint32_t limit);
void ddpsi_set_capability(const char* host, uint32_t word);
/* The DFC server name as raw bytes (no terminator is added: a 256-byte name fills its field). */
void ddpsi_set_dfc_name(const char* host, const char* bytes, uint32_t length);
/* Eighteen counts in the library's record order: fourteen limits, then four in use. */
void ddpsi_set_storage_streams(const char* host, const uint32_t* counts);
/* What ddp_get_system_info reports besides the DD OS version: capacities and two texts (raw
 * bytes up to their zero; a 64-byte text fills its field without a terminator). */
void ddpsi_set_system_info(const char* host, uint64_t total, uint64_t used, uint64_t available,
                           uint64_t logicalUsed, const char* model, const char* serial);
/* Connections open now on the appliance. */
uint32_t ddpsi_open_connections(const char* host);

/* Storage units, sizes in bytes. */
void ddpsi_add_unit(const char* host, const char* unit, uint64_t total, uint64_t used, uint64_t freeBytes,
                    uint64_t logicalUsed);
/* Twelve counts of the unit's stream record. */
void ddpsi_set_unit_streams(const char* host, const char* unit, const uint32_t* counts);
/* flags: 1 retention lock on (immutable), 2 compliance mode. */
void ddpsi_set_unit_retention(const char* host, const char* unit, uint32_t flags, uint64_t minSec,
                              uint64_t maxSec, uint32_t autoLock);

/* Items of a unit's tree, by their path inside the unit ("/" is the root, which always exists).
 * Parents are not made: the tree holds what the test puts there. mode holds the type bits too
 * (0040000 directory, 0100000 regular file); a directory or file made without type bits gets its
 * own type's. */
void ddpsi_add_dir(const char* host, const char* unit, const char* path, uint32_t mode);
void ddpsi_add_file(const char* host, const char* unit, const char* path, const void* bytes, uint64_t size,
                    uint32_t mode);
void ddpsi_set_item_times(const char* host, const char* unit, const char* path, uint64_t accessTime,
                          uint64_t modificationTime, uint64_t changeTime);
void ddpsi_set_item_retention(const char* host, const char* unit, const char* path, uint64_t time);
/* 0 absent, 1 file, 2 directory. */
int32_t ddpsi_item_kind(const char* host, const char* unit, const char* path);
uint32_t ddpsi_item_mode(const char* host, const char* unit, const char* path);
uint64_t ddpsi_item_retention(const char* host, const char* unit, const char* path);
/* Copies up to `size` bytes of a file's content; returns the file's whole length. */
uint64_t ddpsi_read_item(const char* host, const char* unit, const char* path, void* buffer, uint64_t size);

#ifdef __cplusplus
}
#endif
