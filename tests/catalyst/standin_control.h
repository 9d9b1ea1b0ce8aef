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
}

// The status that entry points answer while the stand-in does not provide them.
constexpr int32_t kStandInNotProvided = -9001;
// The version reported until a test sets another: the client version the options accept by
// default.
constexpr const char* kStandInDefaultClientVersion = "RHEL_x64_2025-01-16T11.56.52_4.3.9-2426.20";
