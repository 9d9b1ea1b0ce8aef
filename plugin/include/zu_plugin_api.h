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
 * leads to. The plug-in takes no lock per instance or per call: it guards only its own shared
 * state (each instance's list of queues, each queue's enumeration, the table of enumerator
 * handles and the process-wide state below), never across a host callback, and briefly but for
 * one: a ZuFEFindNextPath holds its queue's enumeration for the whole call, its wait included, so
 * a "StopOplogQueue" of that queue waits for it (at most one wait step, once the stop has ended
 * the wait). A host that calls it from several threads keeps to these rules, and needs nothing
 * else:
 *
 *  - Separate instances (each ZuInitPlugin makes one) share only the process-wide state below,
 *    which guards itself: any call on one instance may run at the same time as any call on
 *    another, ZuInitPlugin and ZuReleasePlugin included. A host that runs backup streams in
 *    parallel may give each stream an instance of its own, from ZuInitPlugin to ZuReleasePlugin
 *    on the stream's thread, and then needs no lock of its own.
 *
 *  - On one instance, the calls that change it run one at a time: "AddConnection",
 *    "RemoveConnection", "CreateOplogQueue", "DestroyOplogQueue", ZuRegisterAddFileEnumCallback
 *    and ZuRegisterRemoveFileEnumCallback. A host that makes them from several threads holds one
 *    lock of its own around each of them, and around nothing else. Every other call may run at any
 *    time, at the same time as any other call on the instance, these changes included:
 *    "GetOplogQueueLastTs", "StopOplogQueue", "TryReloadConfig", "InitMongoLog",
 *    ZuGetPluginVersion, ZuGetPluginClassName, ZuCreateFsOperations and every call on a ZuFsHandle
 *    (one handle may serve several threads at once), except the opens of a queue's files, which
 *    are steps of that queue's sequence (below); and the calls on a queue's ZuFileEnumHandle and on
 *    a ZuFileHandle, as far as the rules of one queue below allow. A path names its queue through
 *    the instance's list, which holds a new queue from its add callback on (a reader that the
 *    callback starts may open its files at once).
 *
 *  - One queue is read as one sequence of calls: ZuFEFindNextPath, then the file it named opened
 *    (ZuOpenFile4Read on any ZuFsHandle of the instance), read to its end and released, then the
 *    next path; one call at a time, on one thread or passed from thread to thread. The opens of
 *    the queue's paths belong to this sequence whichever thread makes them: the file has one read
 *    position, which every open of it shares. From other threads meanwhile come only
 *    "StopOplogQueue", "GetOplogQueueLastTs" and "DestroyOplogQueue" on the queue's GUID, any of
 *    them at any time, several stops at once too, and the calls on ZuFsHandles that open none of
 *    the queue's files.
 *
 *  - What a stop does. "StopOplogQueue" tells the queue to read no more from the server and closes
 *    the entries it has copied into its buffer that are not yet in a complete file into one last
 *    file, shorter than the minimum chunk size. Entries that the server has sent but the queue has
 *    not copied yet (the rest of the batch in hand, or an entry that waits for room in a full
 *    buffer) are in no file: like every entry after the last file handed out, the next backup
 *    reads them (see "Resuming"). The stop never waits for the server: it returns at once also
 *    while the server keeps the queue's read waiting (a slow answer, or one that never comes).
 *    That read is not cancelled: the queue's thread and its cursor's connection to the server (one
 *    of the queue's own, not the connection of "AddConnection") stay busy until the server answers
 *    or the socket timeout of 60 s fails the read, and ZuFERelease waits for that (see there).
 *    Every stop of a queue, several at once or one after another, returns only once that last
 *    file is closed and a ZuFEFindNextPath in progress has returned, and each returns the
 *    statistics of every file handed out by then. For the reader:
 *    . while a stop is under way (from its call until it returns), a ZuFEFindNextPath returns,
 *      whether it was waiting when the stop came or began during the stop, the next file that the
 *      queue has ready (the stop's last file, or one that the queue completed at that moment), or
 *      the empty text when none is ready. Read such a file like any other. Either way every stop's
 *      statistics list exactly the files handed out;
 *    . once a stop has returned, ZuFEFindNextPath returns the empty text at once, every time:
 *      files that the queue has ready but has not named, the last one included, are not handed
 *      out. The last timestamp ("GetOplogQueueLastTs") stays the end of the last file handed out,
 *      which is where a next backup starts from (see "Resuming");
 *    . a file handed out before the stop is still read to its end, as usual;
 *    . no call fails, and nothing reaches the host log as an error, because of the stop.
 *
 *  - Resuming. The last timestamp (tLastSeconds, tLastOrdinal) is the "ts" of the last entry of
 *    the last file handed out: every entry up to it was handed out, none after it. A queue's start
 *    is inclusive, so a next queue from the last timestamp to the same end hands out that entry
 *    again, as the first entry of its first file (its "CreateOplogQueue" warns of nothing then,
 *    unless the server no longer holds the entry): the host drops that entry, whose "ts" equals
 *    the last timestamp, and keeps the rest; over the two queues it then has every entry of the
 *    range once. When no file was handed out, the last timestamp is (0, 0): the next backup starts
 *    again from the queue's own start, since a start of (0, 0) asks for the server's oldest entry
 *    (and such a queue's "CreateOplogQueue" always warns "Begin timestamp inconsistency", its
 *    first entry never being (0, 0)).
 *    A start in the second of the end is refused ("'endTimestampSecs' must be larger than
 *    'startTimestampSecs'."): when the last timestamp is the end itself nothing is left; when it
 *    lies before the end in the end's second, the host asks for the end (that second + 1, 0)
 *    instead and drops, beside the repeated entry, the entries after its own end.
 *
 *  - The ends that no stop reaches. "DestroyOplogQueue" and ZuReleasePlugin leave a queue whose
 *    handle the host holds with no stop and no open any more: its files cannot be opened once the
 *    queue is out of the instance's list, or the instance has ended. So both end the queue's
 *    enumeration: they stop its reading of the server as a stop does, a ZuFEFindNextPath that waits
 *    returns the empty text at once, and every later one returns it at once too; the file already
 *    open reads on, and ZuFERelease still ends the queue. A ZuFEFindNextPath that overlaps the
 *    destruction may still name a file, whose open then fails. A host that wants the queue's last
 *    file and its statistics stops the queue and lets its reader end first.
 *
 *  - Once "DestroyOplogQueue" has succeeded or ZuFERelease has begun, "StopOplogQueue" and
 *    "GetOplogQueueLastTs" on the queue's GUID fail (-1, a record whose text holds
 *    "_Map_base::at"), and its files cannot be opened: a host asks for the statistics and the last
 *    timestamp before. One of them that began earlier and overlaps the destruction or the release
 *    either answers from the queue or fails so; it neither delays the release nor waits for the
 *    server, since the release itself waits for the queue's read of the server.
 *
 *  - A handle (ZuFsHandle, ZuFileHandle, ZuFileEnumHandle) is released after every other call on
 *    it has returned, and ZuFERelease also after the calls on the queue's open file.
 *
 *  - Process-wide, shared by every instance:
 *    . the host log slot: every ZuInitPlugin stores its callback there, and every message of every
 *      instance goes to the callback stored last, on the thread whose call produced it. Give every
 *      instance the same callback, safe to call from several threads at once;
 *    . the configuration, which ZuInitPlugin loads and "TryReloadConfig" reloads (at any time,
 *      beside any call): it applies to the connections and queues made afterwards by every
 *      instance;
 *    . the process log: "InitMongoLog", and ZuInitPlugin when the configuration turns verbose
 *      driver logging on, point it at a file for every instance. They may run at any time, beside
 *      any call on any instance: set-ups that overlap take turns, set-ups that name the same file
 *      all write to that one file (or, when another process holds it, to the numbered sibling
 *      that the first of them chose, such as "orsel_zumongoplg.1.log"), and of set-ups that name
 *      different files the last one wins;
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
 * later message of every instance goes there), loads the process-wide configuration and, when that
 * turns verbose driver logging on, points the process log at the plug-in's log file (see the top:
 * overlapping set-ups of that one file all write to it). */
ZU_PLUGIN_EXPORT ZuPluginHandle ZuInitPlugin(ZuLogMessageFn pLogMessage, void* ctx,
                                             ZuInitCallbackFn pInitCallback, void* reserved,
                                             ZuErrInfo** ppErrInfo);
/* Ends the instance and its connections. It comes after every other call on the instance and on
 * its ZuFsHandles has returned; afterwards neither is used again, except ZuReleaseFsOperations on
 * those handles (a ZuFsHandle does not keep the instance alive). Queues whose handles the host
 * still holds are not freed: the reads of a file already open and ZuFERelease go on working on
 * them (and they keep their connections). But no further file of theirs can be opened, since that
 * takes a ZuFsHandle, and no stop can reach them: so their reading of the server stops as by a
 * stop, and ZuFEFindNextPath returns the empty text at once on them, a waiting one included (see
 * "The ends that no stop reaches" at the top). Other instances are not touched: it may run while
 * they are in use. */
ZU_PLUGIN_EXPORT void ZuReleasePlugin(ZuPluginHandle hplg);
ZU_PLUGIN_EXPORT char* ZuGetPluginVersion(ZuPluginHandle hplg, uint64_t* pOutVersionSize,
                                          ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT char* ZuGetPluginClassName(ZuPluginHandle hplg, uint64_t* pOutClassNameSize,
                                            ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT void ZuReleaseString(char* text);
ZU_PLUGIN_EXPORT void ZuReleaseErrInfo(ZuErrInfo* pErrInfo);

/* ---- Commands ---- */

/* 0 on success, -1 on failure. What may overlap on one instance depends on the method (see the
 * top): "AddConnection", "RemoveConnection", "CreateOplogQueue" and "DestroyOplogQueue" change the
 * instance and run one at a time among themselves and the callback registrations; every other
 * method ("GetOplogQueueLastTs", "StopOplogQueue", "TryReloadConfig", "InitMongoLog") may run at
 * any time, beside any call. */
ZU_PLUGIN_EXPORT int32_t ZuDispatch(ZuPluginHandle hplg, const char* pFuncName, const char* pInArgsXml,
                                    char** ppOutArgsXml, uint64_t* pOutSize, ZuErrInfo** ppErrInfo);

/* ---- File-enumeration callbacks and enumerator handles ---- */

/* Each registration changes the instance: one at a time with the other changes (see the top). The
 * plug-in keeps the pointer, not a copy of the record, and reads ctx and the function from it at
 * every later "CreateOplogQueue" (the add record) or "DestroyOplogQueue" (the remove record) of the
 * instance, on that command's thread. So the record stays valid and unchanged from its
 * registration until another registration of the same kind replaces it or ZuReleasePlugin ends
 * the instance. A record that several instances share may be called from their threads at once. */
ZU_PLUGIN_EXPORT void ZuRegisterAddFileEnumCallback(ZuPluginHandle hplg,
                                                    const ZuFileEnumCallback* pAddCallback,
                                                    ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT void ZuRegisterRemoveFileEnumCallback(ZuPluginHandle hplg,
                                                       const ZuFileEnumCallback* pRemoveCallback,
                                                       ZuErrInfo** ppErrInfo);
/* The next file path; an empty text when the enumeration is over: the queue has handed out every
 * entry of its range, or it was stopped, destroyed or its instance released. Waits while the queue
 * has no file ready; "StopOplogQueue" from another thread ends the wait at once, with the last file
 * the stop closed short when there is one, and "DestroyOplogQueue" or ZuReleasePlugin with the
 * empty text (see the top). */
ZU_PLUGIN_EXPORT char* ZuFEFindNextPath(ZuFileEnumHandle hfe, uint64_t* pResultSize, ZuErrInfo** ppErrInfo);
/* Ends the handle and with it the queue, after every other call on the handle and on the queue's
 * open file has returned. From its beginning on, "StopOplogQueue" and "GetOplogQueueLastTs" no
 * longer find the queue's GUID ("DestroyOplogQueue" still finds it and tells the host) and its
 * files cannot be opened. It stops the queue first when no stop came before (the same stop as
 * "StopOplogQueue"), then waits, on its own thread, until the queue's read of the server that is
 * in progress, if any, has ended: when the server answers (it waits at most 1 s for new entries
 * before it answers), or, on a server that does not answer, when the socket timeout of 60 s fails
 * the read. A command that found the queue before and still runs does not take that wait over.
 * Ask for the statistics and the last timestamp before (see the top). */
ZU_PLUGIN_EXPORT void ZuFERelease(ZuFileEnumHandle hfe, ZuErrInfo** ppErrInfo);

/* ---- File-system operations ---- */

ZU_PLUGIN_EXPORT ZuFsOperationsInfo* ZuGetFsOperationsInfo(void* reserved, ZuErrInfo** ppErrInfo);
/* A handle that resolves paths through the instance's queues: the calls on it may come from several
 * threads at once and beside any call on the instance (see the top). It does not keep the instance
 * alive. */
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
