/*
 * The exported interface of libZuMongoPluginDll.so as the host sees it: every Zu* function (C
 * linkage, symbol version ZUPLUGIN_API_1.0) and every record that crosses the boundary.
 *
 * Records have the platform's standard C layout with their fields in the order below. What the
 * plug-in returns (texts, records, handles) goes back through the release function of its family;
 * records the host passes in stay the host's. A host reports a failure from one of its callbacks
 * by storing a ZuErrInfo allocated with C++ scalar new; the plug-in frees that record (not its
 * message) with scalar delete.
 *
 * Usable from C and C++; plain declarations, so a host may also take the types of the functions
 * (decltype(&ZuInitPlugin)) to resolve them by name.
 *
 * Threads. Every call runs on the host's thread that makes it, and so do the host callbacks it
 * leads to. The plug-in puts no lock around its calls; a host that calls it from several threads
 * keeps to these rules:
 *
 *  - Separate instances (each ZuInitPlugin makes one) share only the process-wide state below,
 *    which guards itself: any call on one instance may run at the same time as any call on
 *    another, ZuInitPlugin and ZuReleasePlugin included (mind the process log, below). A host
 *    that runs backup streams in parallel gives each stream an instance of its own, from
 *    ZuInitPlugin to ZuReleasePlugin on the stream's thread, and needs no lock of its own.
 *
 *  - One instance keeps its connections and queues in lists without a lock. On one instance:
 *    . reading calls may run at the same time as each other: "GetOplogQueueLastTs",
 *      "StopOplogQueue", ZuCreateFsOperations, every call on one of its ZuFsHandles (one handle
 *      may serve several threads at once), ZuGetPluginVersion and ZuGetPluginClassName;
 *    . "AddConnection" and "RemoveConnection" change the connection list: one at a time and not
 *      during "CreateOplogQueue", but beside the reading calls;
 *    . "CreateOplogQueue", "DestroyOplogQueue", ZuRegisterAddFileEnumCallback and
 *      ZuRegisterRemoveFileEnumCallback change the queue list and what queue creation reads:
 *      each runs alone, with no other call on the instance or on one of its ZuFsHandles;
 *    . the calls on a queue's ZuFileEnumHandle and on an open ZuFileHandle do not touch the
 *      instance and may run beside any of the above, the changes included.
 *
 *  - One queue is read as one sequence of calls: ZuFEFindNextPath, then that file opened, read to
 *    its end and released, then the next path; one call at a time, on one thread or passed from
 *    thread to thread. Of the commands that name the queue, only "StopOplogQueue" and
 *    "GetOplogQueueLastTs" may come from another thread meanwhile. A stop ends a ZuFEFindNextPath
 *    that waits for the next file: it returns the path of the last file, which the stop closed
 *    short and lists in its statistics, or the empty text when there is no such file; that path
 *    is read like any other, and the call after it returns the empty text. A handle
 *    (ZuFileEnumHandle, ZuFileHandle, ZuFsHandle) is released after every other call on it has
 *    returned.
 *
 *  - Process-wide, shared by every instance:
 *    . the host log slot: every ZuInitPlugin stores its callback there, and every message of every
 *      instance goes to the callback stored last, on the thread whose call produced it. Give every
 *      instance the same callback, safe to call from several threads at once. The add and remove
 *      functions are called on the thread of the command that creates or destroys the queue, so
 *      a record that several instances share may be called from their threads at once;
 *    . the configuration, which ZuInitPlugin loads and "TryReloadConfig" reloads (at any time,
 *      beside any call): it applies to the connections and queues made afterwards by every
 *      instance;
 *    . the process log: "InitMongoLog", and ZuInitPlugin when the configuration turns verbose
 *      driver logging on, point it at a file for every instance. Set-ups that overlap may leave it
 *      on a numbered sibling of the file ("name.1.log"): set it up once, before the streams start,
 *      or from one thread at a time;
 *    . ZuGetFsOperationsInfo, ZuIsAsyncIoSupported, ZuIsFileAsyncReadSupported and the release
 *      functions of texts and records touch no instance: any thread, beside any call (each thing
 *      released once).
 *
 *  - ZuReleasePlugin comes last on its instance (see there).
 */
#ifndef ZU_PLUGIN_API_H
#define ZU_PLUGIN_API_H

#include <stdint.h>

#if defined(__GNUC__)
#define ZU_PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define ZU_PLUGIN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Handles (opaque to the host) ---- */

typedef struct ZuPluginInstance* ZuPluginHandle;   /* from ZuInitPlugin */
typedef struct ZuFsOperations* ZuFsHandle;         /* from ZuCreateFsOperations */
typedef struct ZuFile* ZuFileHandle;               /* from the open functions */
typedef struct ZuFileEnumerator* ZuFileEnumHandle; /* handed to the host's add function */

/* ---- Error record ---- */

typedef struct ZuErrInfo {
    int32_t code;     /* -1 for every failure the plug-in reports */
    char* message;    /* zero-terminated failure text */
    int32_t reserved; /* 0 in records the plug-in makes; never read */
} ZuErrInfo;

/* ---- Host callbacks ---- */

/* Host log: level 0 error, 1 warning, 2 information. */
typedef void (*ZuLogMessageFn)(int32_t level, const char* text);
/* Called once by ZuInitPlugin with the host's context. */
typedef void (*ZuInitCallbackFn)(void* ctx);
/* A new oplog queue's file enumerator; the host owns hfe unless it stores an error record. The 16
 * GUID bytes are in the host platform's GUID-structure order and valid during the call only. */
typedef void (*ZuAddFileEnumFn)(void* ctx, const uint8_t* pGuid, ZuFileEnumHandle hfe, ZuErrInfo** ppErrInfo);
/* A queue is being destroyed. */
typedef void (*ZuRemoveFileEnumFn)(void* ctx, const uint8_t* pGuid, ZuErrInfo** ppErrInfo);

typedef struct ZuFileEnumCallback {
    void* ctx; /* handed back as the first argument of every call */
    union {    /* one function pointer: the add or the remove function, by registration */
        ZuAddFileEnumFn add;
        ZuRemoveFileEnumFn remove;
    } callback;
} ZuFileEnumCallback;

/* ---- File-system records ---- */

typedef struct ZuFsOperationsInfo {
    char* pPathPrefix; /* "mongoFS://" */
} ZuFsOperationsInfo;

typedef struct ZuXattrInfo {
    char* pName;
    uint64_t nameSize;
    char* pValue; /* valueSize bytes followed by one zero byte */
    uint64_t valueSize;
} ZuXattrInfo;

typedef struct ZuFileAttributes {
    int64_t creationTime;     /* seconds since 1970-01-01 UTC; 0 when not valid */
    int64_t modificationTime; /* same unit */
    int64_t accessTime;       /* same unit */
    int32_t attributes;
    uint64_t ownerId;
    uint64_t groupId;
    int32_t permissions; /* octal digits of the mode read as decimal: 0755 is 755 */
    ZuXattrInfo* pXattrs;
    uint64_t xattrsCount;
    uint8_t* pReserved; /* always null from the plug-in */
    uint64_t reservedValue;
} ZuFileAttributes;

typedef struct ZuFileInfo {
    int32_t fileType; /* 0 regular, 1 directory, 2 symbolic link, 3 unknown, 4 socket, 5 block
                         device, 6 character device, 7 FIFO */
    int32_t linksCount;
    char* pName; /* null when the source has no name */
    uint64_t nameSize;
    int64_t size;
    ZuFileAttributes* pAttributes; /* null when the metadata is not valid */
} ZuFileInfo;

typedef struct ZuSymLinkInfo {
    int32_t type; /* 0 none, 1 POSIX link to a file, 2 POSIX link to a directory, 3 and 4 reparse points */
    int32_t flags;
    uint8_t* pTarget;
    uint64_t targetSize;
} ZuSymLinkInfo;

/* ---- Life cycle, texts and error records ---- */

/* Makes a new instance, independent of every other. Any thread, also while other instances are in
 * use and beside another ZuInitPlugin: it stores pLogMessage in the process-wide log slot (every
 * later message of every instance goes there) and loads the process-wide configuration (with
 * verbose driver logging on, mind the process log at the top). */
ZU_PLUGIN_EXPORT ZuPluginHandle ZuInitPlugin(ZuLogMessageFn pLogMessage, void* ctx,
                                             ZuInitCallbackFn pInitCallback, void* reserved,
                                             ZuErrInfo** ppErrInfo);
/* Ends the instance. It comes last: after every other call on the instance, on its ZuFsHandles and
 * on its queues' and files' handles has returned, and after every handle it gave out is released
 * (ZuReleaseFsOperations, ZuReleaseFileHandle, ZuFERelease); a ZuFsHandle does not keep the
 * instance alive. (A queue whose handle is still held goes on until ZuFERelease ends it.) Other
 * instances are not touched: it may run while they are in use. */
ZU_PLUGIN_EXPORT void ZuReleasePlugin(ZuPluginHandle hplg);
ZU_PLUGIN_EXPORT char* ZuGetPluginVersion(ZuPluginHandle hplg, uint64_t* pOutVersionSize,
                                          ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT char* ZuGetPluginClassName(ZuPluginHandle hplg, uint64_t* pOutClassNameSize,
                                            ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT void ZuReleaseString(char* text);
ZU_PLUGIN_EXPORT void ZuReleaseErrInfo(ZuErrInfo* pErrInfo);

/* ---- Commands ---- */

/* 0 on success, -1 on failure. What may overlap on one instance depends on the method (see the
 * top): "GetOplogQueueLastTs" and "StopOplogQueue" read the instance, "AddConnection" and
 * "RemoveConnection" change its connections, "CreateOplogQueue" and "DestroyOplogQueue" its queues
 * and run alone; "TryReloadConfig" and "InitMongoLog" work on process-wide state. */
ZU_PLUGIN_EXPORT int32_t ZuDispatch(ZuPluginHandle hplg, const char* pFuncName, const char* pInArgsXml,
                                    char** ppOutArgsXml, uint64_t* pOutSize, ZuErrInfo** ppErrInfo);

/* ---- File-enumeration callbacks and enumerator handles ---- */

/* Each registration runs alone on the instance, like "CreateOplogQueue". */
ZU_PLUGIN_EXPORT void ZuRegisterAddFileEnumCallback(ZuPluginHandle hplg,
                                                    const ZuFileEnumCallback* pAddCallback,
                                                    ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT void ZuRegisterRemoveFileEnumCallback(ZuPluginHandle hplg,
                                                       const ZuFileEnumCallback* pRemoveCallback,
                                                       ZuErrInfo** ppErrInfo);
/* The next file path; an empty text when the enumeration is over. Waits while the queue has no
 * file ready; "StopOplogQueue" from another thread ends the wait, with the last file the stop
 * closed short when there is one (see the top). */
ZU_PLUGIN_EXPORT char* ZuFEFindNextPath(ZuFileEnumHandle hfe, uint64_t* pResultSize, ZuErrInfo** ppErrInfo);
/* Ends the handle and with it the queue, after every other call on the handle has returned. */
ZU_PLUGIN_EXPORT void ZuFERelease(ZuFileEnumHandle hfe, ZuErrInfo** ppErrInfo);

/* ---- File-system operations ---- */

ZU_PLUGIN_EXPORT ZuFsOperationsInfo* ZuGetFsOperationsInfo(void* reserved, ZuErrInfo** ppErrInfo);
/* A handle that resolves paths through the instance's queues: the calls on it read the instance
 * (see the top) and may come from several threads at once. It does not keep the instance alive. */
ZU_PLUGIN_EXPORT ZuFsHandle ZuCreateFsOperations(ZuPluginHandle hplg, const void* pFsConfig,
                                                 ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT int32_t ZuIsAsyncIoSupported(void);
ZU_PLUGIN_EXPORT int32_t ZuIsFileAsyncReadSupported(void);
ZU_PLUGIN_EXPORT void ZuCreateDir(ZuFsHandle fsHandle, const char* path, ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT void ZuDeleteDir(ZuFsHandle fsHandle, const char* path, void* reserved, int32_t recursive,
                                  ZuErrInfo** ppErrInfo);
/* 0 both for a missing object and for a failure; only the record tells them apart. */
ZU_PLUGIN_EXPORT int32_t ZuIsObjectExist(ZuFsHandle fsHandle, const char* path, ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT void ZuCreateEmptyFileItem(ZuFsHandle fsHandle, const char* path, ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT void ZuRemoveFile(ZuFsHandle fsHandle, const char* path, ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT int32_t ZuIsRenameSupported(ZuFsHandle fsHandle, ZuErrInfo** ppErrInfo);
/* Not supported: always fails ("ZuRenameFile: operation not supported"). */
ZU_PLUGIN_EXPORT void ZuRenameFile(ZuFsHandle fsHandle, const char* path, const char* newPath,
                                   ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT char* ZuMergePath(ZuFsHandle fsHandle, const char* path, const char* subPath,
                                   uint64_t* pResultSize, ZuErrInfo** ppErrInfo);
/* Null with a record but no log line when the file is not a link. */
ZU_PLUGIN_EXPORT ZuSymLinkInfo* ZuGetSymLinkInfo(ZuFsHandle fsHandle, const char* filePath,
                                                 ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT void ZuCreateSymLink(ZuFsHandle fsHandle, const char* filePath,
                                      const ZuSymLinkInfo* pLinkInfo, ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT ZuFileInfo* ZuGetFileMetadata(ZuFsHandle fsHandle, const char* filePath, int32_t selector,
                                               ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT void ZuSetFileMetadata(ZuFsHandle fsHandle, const char* filePath,
                                        const ZuFileInfo* pFileInfo, ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT ZuFileInfo** ZuEnumerateDirectoryContent(ZuFsHandle fsHandle, const char* dirPath,
                                                          uint64_t* pFileInfoSize, ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT ZuFileHandle ZuOpenFile4Read(ZuFsHandle fsHandle, const char* filePath,
                                              ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT ZuFileHandle ZuOpenFile4ReadWithoutWriteShare(ZuFsHandle fsHandle, const char* filePath,
                                                               ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT ZuFileHandle ZuOpenDisk4Read(ZuFsHandle fsHandle, const char* filePath,
                                              ZuErrInfo** ppErrInfo);
/* Not supported: always fail. */
ZU_PLUGIN_EXPORT ZuFileHandle ZuOpenFile4Write(ZuFsHandle fsHandle, const char* filePath, int32_t flags,
                                               ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT ZuFileHandle ZuCreateNewFile(ZuFsHandle fsHandle, const char* filePath, int32_t flags,
                                              void* reserved, ZuErrInfo** ppErrInfo);

/* ---- Read streams ---- */

/* One call at a time on a file handle; they do not touch the instance. */

ZU_PLUGIN_EXPORT uint64_t ZuFileReadBytes(ZuFileHandle fileHandle, void* pBuf, uint64_t size,
                                          ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT uint64_t ZuFileGetSize(ZuFileHandle fileHandle, ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT char* ZuFileGetPath(ZuFileHandle fileHandle, uint64_t* pOutSize, ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT uint64_t ZuFileSeekTo(ZuFileHandle fileHandle, uint64_t offset, int32_t origin,
                                       ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT void ZuFileFinishRead(ZuFileHandle fileHandle, ZuErrInfo** ppErrInfo);
/* Not supported: always fail. */
ZU_PLUGIN_EXPORT uint64_t ZuFileWriteBytes(ZuFileHandle fileHandle, const void* pBuf, uint64_t size,
                                           ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT uint64_t ZuFileWriteZeroes(ZuFileHandle fileHandle, uint64_t size, ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT uint64_t ZuFileGetOffset(ZuFileHandle fileHandle, ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT void ZuFileFlush(ZuFileHandle fileHandle, ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT void ZuFileClose(ZuFileHandle fileHandle, ZuErrInfo** ppErrInfo);

/* ---- Releasing what the file-system functions return ---- */

ZU_PLUGIN_EXPORT void ZuReleaseFsOperationsInfo(ZuFsOperationsInfo* pInfo);
ZU_PLUGIN_EXPORT void ZuReleaseFsOperations(ZuFsHandle fsHandle);
ZU_PLUGIN_EXPORT void ZuReleaseFileInfo(ZuFileInfo* pFileInfo);
ZU_PLUGIN_EXPORT void ZuReleaseFileInfoList(ZuFileInfo** pFileInfoList, uint64_t count);
ZU_PLUGIN_EXPORT void ZuReleaseSymLinkInfo(ZuSymLinkInfo* pLinkInfo);
ZU_PLUGIN_EXPORT void ZuReleaseFileHandle(ZuFileHandle fileHandle);

#ifdef __cplusplus
}
#endif

#endif /* ZU_PLUGIN_API_H */
