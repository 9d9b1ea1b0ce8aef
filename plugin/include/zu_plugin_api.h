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

ZU_PLUGIN_EXPORT ZuPluginHandle ZuInitPlugin(ZuLogMessageFn pLogMessage, void* ctx,
                                             ZuInitCallbackFn pInitCallback, void* reserved,
                                             ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT void ZuReleasePlugin(ZuPluginHandle hplg);
ZU_PLUGIN_EXPORT char* ZuGetPluginVersion(ZuPluginHandle hplg, uint64_t* pOutVersionSize,
                                          ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT char* ZuGetPluginClassName(ZuPluginHandle hplg, uint64_t* pOutClassNameSize,
                                            ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT void ZuReleaseString(char* text);
ZU_PLUGIN_EXPORT void ZuReleaseErrInfo(ZuErrInfo* pErrInfo);

/* ---- Commands ---- */

/* 0 on success, -1 on failure. */
ZU_PLUGIN_EXPORT int32_t ZuDispatch(ZuPluginHandle hplg, const char* pFuncName, const char* pInArgsXml,
                                    char** ppOutArgsXml, uint64_t* pOutSize, ZuErrInfo** ppErrInfo);

/* ---- File-enumeration callbacks and enumerator handles ---- */

ZU_PLUGIN_EXPORT void ZuRegisterAddFileEnumCallback(ZuPluginHandle hplg,
                                                    const ZuFileEnumCallback* pAddCallback,
                                                    ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT void ZuRegisterRemoveFileEnumCallback(ZuPluginHandle hplg,
                                                       const ZuFileEnumCallback* pRemoveCallback,
                                                       ZuErrInfo** ppErrInfo);
/* The next file path; an empty text when the enumeration is over. */
ZU_PLUGIN_EXPORT char* ZuFEFindNextPath(ZuFileEnumHandle hfe, uint64_t* pResultSize, ZuErrInfo** ppErrInfo);
ZU_PLUGIN_EXPORT void ZuFERelease(ZuFileEnumHandle hfe, ZuErrInfo** ppErrInfo);

/* ---- File-system operations ---- */

ZU_PLUGIN_EXPORT ZuFsOperationsInfo* ZuGetFsOperationsInfo(void* reserved, ZuErrInfo** ppErrInfo);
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
