#pragma once

// The control functions of the Catalyst stand-in library. Tests find them with dlsym in the very
// library instance that the wrapper loads (see catalyst_standin_client.h).

#include <cstdint>

extern "C" {

// Forgets every injected status, the call log, the captured descriptor and the settings.
typedef void zu_standin_Reset_t();
// Queues a status for the entry point (exact name): each call takes the next one; with forever set
// the status stays and answers every later call. A queued 0 lets the call do its own work.
typedef void zu_standin_PushStatus_t(const char* name, int32_t status, int32_t forever);
// The listing entry point (exact name) answers "more" on every page from now on, past its last
// record too, where its pages hold no records.
typedef void zu_standin_SetEndlessMore_t(const char* name);
typedef uint32_t zu_standin_CallCount_t(const char* name);
typedef uint32_t zu_standin_CallLogSize_t();
// The entry point's name and the pthread_self value of the calling thread; 0 when the index is in
// the log.
typedef int32_t zu_standin_CallLogEntry_t(uint32_t index, char* name, uint32_t nameSize, uint64_t* threadId);
// What osClt_GetClientProperties reports: the version text and the 160-byte capability block.
typedef void zu_standin_SetClientVersion_t(const char* version);
typedef void zu_standin_SetClientCapabilities_t(const void* block, uint32_t size);
// osClt_ErrorNumToString answers NULL for the code from now on.
typedef void zu_standin_SetNullDescription_t(int32_t code);
// The session-log descriptor of the latest session open: copies at most size bytes and returns
// how many were captured (0 before any open).
typedef uint32_t zu_standin_LastLogDescriptor_t(void* buffer, uint32_t size);
// Command sessions: with credentials set, an open with others is refused (kStandInAccessDenied);
// with a limit above 0, an open beyond it answers -1407.
typedef void zu_standin_SetCommandCredentials_t(const char* user, const char* password);
typedef void zu_standin_SetSessionLimit_t(uint32_t limit);
typedef uint32_t zu_standin_OpenSessionCount_t();
// What the latest session open received: texts "host", "user", "client", "password"; numbers
// "port", "compressionDisabled", "checksumsDisabled", "tcpTimeout", "tcpTimeout2".
typedef uint32_t zu_standin_LastOpenText_t(const char* field, char* out, uint32_t size);
typedef uint64_t zu_standin_LastOpenNumber_t(const char* field);
// What osCltCmd_GetServerProperties reports: texts "version", "serial"; numbers "freeData",
// "maxData", "freeCmd", "maxCmd", "maxParents", "maxObjects", "diskCapacity", "diskFree", "vsa",
// "resourcesUnavailable", "immutability", "compliance".
typedef void zu_standin_SetServerText_t(const char* field, const char* value);
typedef void zu_standin_SetServerNumber_t(const char* field, uint64_t value);
}

// The status that entry points answer while the stand-in does not provide them.
constexpr int32_t kStandInNotProvided = -9001;
// The status of an open with credentials other than those set.
constexpr int32_t kStandInAccessDenied = -1403;
// The status of a call on a session that is not open.
constexpr int32_t kStandInNoSuchSession = -9002;
// Store, object and copy-job calls on what does not exist, and a create of an existing object.
constexpr int32_t kStandInNoSuchStore = -9004;
constexpr int32_t kStandInNoSuchObject = -1910;
constexpr int32_t kStandInObjectExists = -9005;
constexpr int32_t kStandInNoSuchJob = -9006;
// Data sessions: a transfer in a state its seek did not set, a secondary session beyond the
// server's maximum of parents or not open, and an extent outside its object.
constexpr int32_t kStandInWrongState = -9007;
constexpr int32_t kStandInTooManyParents = -9008;
constexpr int32_t kStandInParentNotOpen = -9009;
constexpr int32_t kStandInOutOfRange = -9010;
// The version reported until a test sets another: the client version the options accept by
// default.
constexpr const char* kStandInDefaultClientVersion = "RHEL_x64_2025-01-16T11.56.52_4.3.9-2426.20";
