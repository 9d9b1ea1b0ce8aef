#pragma once

// The C entry points of the Catalyst client library (libHpStoreOnce.so), in the order in which the
// loader resolves them. The library is closed and loaded at run time, so these signatures are
// ours: every status is a signed 32-bit number (0 for success), flags are 8-bit, buffer sizes and
// counts unsigned 32-bit, offsets, sizes of data and job ids unsigned 64-bit. Records travel as
// untyped addresses: their byte layouts belong to the code that fills and reads them, so the
// library side and our side never share a structure that could hide a layout slip.
//
// Entry points that nothing of ours calls keep a minimal form (the session handle, where the
// family has one, and one untyped argument); they are resolved so that a library that lacks one
// is refused as a whole.

#include <cstddef>
#include <cstdint>

namespace storeonce::catalyst {

// The library's log-level record, returned by value by osClt_SessionLogLevel.
struct SLogLevelRecord {
    unsigned char bytes[64];
};

}  // namespace storeonce::catalyst

// X(return type, name, parameter list, argument list)
#define ZU_CATALYST_ENTRY_POINTS(X)                                                                          \
    X(const char*, osClt_ErrorNumToString, (int32_t code), (code))                                           \
    X(int32_t, osClt_CombineCapabilities,                                                                    \
      (const void* clientCaps, const void* serverCaps, const void* storeCaps, const uint32_t* storeMode,     \
       void* combined),                                                                                      \
      (clientCaps, serverCaps, storeCaps, storeMode, combined))                                              \
    X(::storeonce::catalyst::SLogLevelRecord, osClt_SessionLogLevel, (uint64_t level), (level))              \
    X(int32_t, osClt_GetClientProperties, (void* properties), (properties))                                  \
    X(int32_t, osClt_SetBlackoutNow, (void* request), (request))                                             \
    X(int32_t, osClt_ListConnectedCoFCServers, (const void* logDescriptor, void** servers, uint32_t* count), \
      (logDescriptor, servers, count))                                                                       \
    X(void, osClt_FreeCoFCServerArray, (void* servers, uint32_t count), (servers, count))                    \
    X(int32_t, osCltCmd_OpenCommandSession,                                                                  \
      (const void* logDescriptor, const void* options, const void* address, const void* credentials,         \
       uint64_t* session),                                                                                   \
      (logDescriptor, options, address, credentials, session))                                               \
    X(int32_t, osCltCmd_OpenTeamedCommandSession, (void* request, uint64_t* session), (request, session))    \
    X(int32_t, osCltCmd_CloseCommandSession, (uint64_t * session), (session))                                \
    X(int32_t, osCltCmd_GetServerProperties, (uint64_t * session, void* properties), (session, properties))  \
    X(int32_t, osCltCmd_ListObjectStores,                                                                    \
      (uint64_t * session, const void* filter, uint32_t pageSize, void* stores, void* storeProperties,       \
       uint64_t reserved, void* context, uint8_t* more, uint32_t* count),                                    \
      (session, filter, pageSize, stores, storeProperties, reserved, context, more, count))                  \
    X(int32_t, osCltCmd_ListObjects,                                                                         \
      (uint64_t * session, const void* storeKey, const void* filter, uint8_t flag1, uint8_t flag2,           \
       uint32_t pageSize, void* objects, uint64_t reserved, void* position, void* context, uint8_t* more,    \
       uint32_t* count),                                                                                     \
      (session, storeKey, filter, flag1, flag2, pageSize, objects, reserved, position, context, more,        \
       count))                                                                                               \
    X(int32_t, osCltCmd_ListObjectsCount, (uint64_t * session, void* request), (session, request))           \
    X(int32_t, osCltCmd_CreateObject,                                                                        \
      (uint64_t * session, const void* storeKey, const void* objectKey, const void* storageMode,             \
       const void* tags, const void* metadata),                                                              \
      (session, storeKey, objectKey, storageMode, tags, metadata))                                           \
    X(int32_t, osCltCmd_ModifyObjectMeta,                                                                    \
      (uint64_t * session, const void* storeKey, const void* objectKey, const void* tags,                    \
       const void* metadata),                                                                                \
      (session, storeKey, objectKey, tags, metadata))                                                        \
    X(int32_t, osCltCmd_DeleteObject, (uint64_t * session, const void* storeKey, const void* objectKey),     \
      (session, storeKey, objectKey))                                                                        \
    X(int32_t, osCltCmd_TeamedExpandObject, (uint64_t * session, void* request), (session, request))         \
    X(int32_t, osCltCmd_TeamedContractObject, (uint64_t * session, void* request), (session, request))       \
    X(int32_t, osCltCmd_ListObjectDataJobs, (uint64_t * session, void* request), (session, request))         \
    X(int32_t, osCltCmd_ListObjectDataJobsCount, (uint64_t * session, void* request), (session, request))    \
    X(int32_t, osCltCmd_ListOriginObjectCopyJobs,                                                            \
      (uint64_t * session, const void* storeKey, const void* filter, uint8_t flag, uint32_t pageSize,        \
       void* jobs, void* context, uint8_t* more, uint32_t* count, uint32_t* extra),                          \
      (session, storeKey, filter, flag, pageSize, jobs, context, more, count, extra))                        \
    X(int32_t, osCltCmd_ListOriginObjectCopyJobsCount, (uint64_t * session, void* request),                  \
      (session, request))                                                                                    \
    X(int32_t, osCltCmd_ListDestinationObjectCopyJobs,                                                       \
      (uint64_t * session, const void* storeKey, const void* filter, uint8_t flag, uint32_t pageSize,        \
       void* jobs, void* context, uint8_t* more, uint32_t* count),                                           \
      (session, storeKey, filter, flag, pageSize, jobs, context, more, count))                               \
    X(int32_t, osCltCmd_ListDestinationObjectCopyJobsCount, (uint64_t * session, void* request),             \
      (session, request))                                                                                    \
    X(int32_t, osCltCmd_QueueObjectCopyJob,                                                                  \
      (uint64_t * session, const void* storeKey, const void* objectKey, const void* extent,                  \
       const void* destination, uint16_t commandPort, uint16_t dataPort, const void* credentials,            \
       const void* destinationStoreKey, const void* destinationObjectKey, uint64_t copyOption,               \
       const void* jobReference, uint64_t* jobId),                                                           \
      (session, storeKey, objectKey, extent, destination, commandPort, dataPort, credentials,                \
       destinationStoreKey, destinationObjectKey, copyOption, jobReference, jobId))                          \
    X(int32_t, osCltCmd_CancelOriginObjectCopyJob,                                                           \
      (uint64_t * session, const void* storeKey, uint64_t jobId), (session, storeKey, jobId))                \
    X(int32_t, osCltCmd_CancelDestinationObjectCopyJob,                                                      \
      (uint64_t * session, const void* storeKey, uint64_t jobId), (session, storeKey, jobId))                \
    X(int32_t, osCltData_OpenObjectDataSession,                                                              \
      (const void* logDescriptor, const void* options, const void* address, const void* credentials,         \
       const void* storeKey, const void* objectKey, const void* jobReference, uint64_t* session,             \
       void* serverProperties, void* store, void* object, uint64_t* spare),                                  \
      (logDescriptor, options, address, credentials, storeKey, objectKey, jobReference, session,             \
       serverProperties, store, object, spare))                                                              \
    X(int32_t, osCltData_OpenTeamedObjectDataSession, (void* request, uint64_t* session),                    \
      (request, session))                                                                                    \
    X(int32_t, osCltData_CloseObjectDataSession, (uint64_t * session, void* closing), (session, closing))    \
    X(int32_t, osCltData_SeekToWriteBytes,                                                                   \
      (uint64_t * session, uint64_t offset, uint8_t resize, uint8_t lowBandwidth, uint32_t bufferSize),      \
      (session, offset, resize, lowBandwidth, bufferSize))                                                   \
    X(int32_t, osCltData_SeekToWriteBytesVarFix, (uint64_t * session, void* request), (session, request))    \
    X(int32_t, osCltData_SeekToReadBytes,                                                                    \
      (uint64_t * session, uint64_t offset, uint8_t flag, uint32_t bufferSize),                              \
      (session, offset, flag, bufferSize))                                                                   \
    X(int32_t, osCltData_WriteBytes, (uint64_t * session, const void* buffer), (session, buffer))            \
    X(int32_t, osCltData_ReadBytes, (uint64_t * session, void* buffer), (session, buffer))                   \
    X(int32_t, osCltData_SeekToWriteSections, (uint64_t * session, void* request), (session, request))       \
    X(int32_t, osCltData_SeekToReadSections, (uint64_t * session, void* request), (session, request))        \
    X(int32_t, osCltData_MatchSectionManifest, (uint64_t * session, void* request), (session, request))      \
    X(int32_t, osCltData_StoreSection, (uint64_t * session, void* request), (session, request))              \
    X(int32_t, osCltData_GetSectionManifest, (uint64_t * session, void* request), (session, request))        \
    X(int32_t, osCltData_GetSectionChunks, (uint64_t * session, void* request), (session, request))          \
    X(int32_t, osCltData_SeekToCloneExtents,                                                                 \
      (uint64_t * session, uint64_t offset, uint8_t flag, uint8_t cache), (session, offset, flag, cache))    \
    X(int32_t, osCltData_CloneExtent,                                                                        \
      (uint64_t * session, const void* source, uint64_t* cloned, void* result),                              \
      (session, source, cloned, result))                                                                     \
    X(int32_t, osCltData_OpenParent, (uint64_t * session, const void* key, void* object),                    \
      (session, key, object))                                                                                \
    X(int32_t, osCltData_CloseParent, (uint64_t * session, const void* key), (session, key))                 \
    X(int32_t, osCltData_Flush,                                                                              \
      (uint64_t * session, uint64_t * size, uint64_t * reserved, void* statistics, void* details),           \
      (session, size, reserved, statistics, details))                                                        \
    X(int32_t, osCltData_GetClientThroughputStatistics,                                                      \
      (uint64_t * session, void* statistics, uint64_t reserved1, uint64_t reserved2),                        \
      (session, statistics, reserved1, reserved2))                                                           \
    X(int32_t, osCltData_TeamedObjectGetExtentRegions, (uint64_t * session, void* request),                  \
      (session, request))                                                                                    \
    X(int32_t, osCltData_InsertWIPExtent, (uint64_t * session, const void* extent), (session, extent))       \
    X(int32_t, osCltData_CheckWIPManifest, (uint64_t * session, void* manifest), (session, manifest))        \
    X(int32_t, osCltData_CheckParentWIPManifest, (uint64_t * session, const void* key, void* manifest),      \
      (session, key, manifest))                                                                              \
    X(int32_t, osCltData_VerifyExtent,                                                                       \
      (uint64_t * session, const void* extents, uint32_t count, void* checksum),                             \
      (session, extents, count, checksum))                                                                   \
    X(int32_t, osCltData_SeekToReadParentExtents, (uint64_t * session, uint8_t flag, uint32_t bufferSize),   \
      (session, flag, bufferSize))                                                                           \
    X(int32_t, osCltData_ReadParentExtent, (uint64_t * session, const void* source, void* buffer),           \
      (session, source, buffer))                                                                             \
    X(int32_t, osCltData_SeekToReadOverlappedExtents,                                                        \
      (uint64_t * session, uint8_t flag, uint32_t bufferSize, uint32_t count, uint32_t maxInFlight),         \
      (session, flag, bufferSize, count, maxInFlight))                                                       \
    X(int32_t, osCltData_ReadOverlappedExtent, (uint64_t * session, const void* source, void* buffer),       \
      (session, source, buffer))                                                                             \
    X(int32_t, osCltData_ReadOverlappedExtentAsyncSubmit, (uint64_t * session, void* request),               \
      (session, request))                                                                                    \
    X(int32_t, osCltData_ReadOverlappedExtentAsyncGetEvent, (uint64_t * session, void* request),             \
      (session, request))                                                                                    \
    X(uint8_t, osClt_IsServerVSA, (uint64_t value), (value))                                                 \
    X(uint8_t, osClt_IsOrselVABFB, (uint64_t value), (value))

namespace storeonce::catalyst {

// One function type per entry point: osClt_ErrorNumToString_t and so on.
#define ZU_CATALYST_DECLARE_TYPE(ret, name, params, args) using name##_t = ret params;
ZU_CATALYST_ENTRY_POINTS(ZU_CATALYST_DECLARE_TYPE)
#undef ZU_CATALYST_DECLARE_TYPE

// The names in the order of the list.
#define ZU_CATALYST_NAME(ret, name, params, args) #name,
inline constexpr const char* kEntryPointNames[] = {ZU_CATALYST_ENTRY_POINTS(ZU_CATALYST_NAME)};
#undef ZU_CATALYST_NAME

inline constexpr std::size_t kEntryPointCount = sizeof(kEntryPointNames) / sizeof(kEntryPointNames[0]);
static_assert(kEntryPointCount == 61, "the library has 61 entry points");

}  // namespace storeonce::catalyst
