#pragma once

// The whole exported interface of the plug-in library as one table: every export's name and its
// function type, taken from the project's C header.

#include "plugin/include/zu_plugin_api.h"

// X(name) for each of the 49 exports, by family.
#define ZU_PLUGIN_EXPORT_LIST(X)                            \
    /* life cycle, texts and error records */               \
    X(ZuInitPlugin)                                         \
    X(ZuReleasePlugin)                                      \
    X(ZuGetPluginVersion)                                   \
    X(ZuGetPluginClassName)                                 \
    X(ZuReleaseString)                                      \
    X(ZuReleaseErrInfo)                                     \
    /* commands */                                          \
    X(ZuDispatch)                                           \
    /* file-enumeration callbacks and enumerator handles */ \
    X(ZuRegisterAddFileEnumCallback)                        \
    X(ZuRegisterRemoveFileEnumCallback)                     \
    X(ZuFEFindNextPath)                                     \
    X(ZuFERelease)                                          \
    /* file-system operations */                            \
    X(ZuGetFsOperationsInfo)                                \
    X(ZuCreateFsOperations)                                 \
    X(ZuIsAsyncIoSupported)                                 \
    X(ZuIsFileAsyncReadSupported)                           \
    X(ZuCreateDir)                                          \
    X(ZuDeleteDir)                                          \
    X(ZuIsObjectExist)                                      \
    X(ZuCreateEmptyFileItem)                                \
    X(ZuRemoveFile)                                         \
    X(ZuIsRenameSupported)                                  \
    X(ZuRenameFile)                                         \
    X(ZuMergePath)                                          \
    X(ZuGetSymLinkInfo)                                     \
    X(ZuCreateSymLink)                                      \
    X(ZuGetFileMetadata)                                    \
    X(ZuSetFileMetadata)                                    \
    X(ZuEnumerateDirectoryContent)                          \
    X(ZuOpenFile4Read)                                      \
    X(ZuOpenFile4ReadWithoutWriteShare)                     \
    X(ZuOpenDisk4Read)                                      \
    X(ZuOpenFile4Write)                                     \
    X(ZuCreateNewFile)                                      \
    /* read streams */                                      \
    X(ZuFileReadBytes)                                      \
    X(ZuFileGetSize)                                        \
    X(ZuFileGetPath)                                        \
    X(ZuFileSeekTo)                                         \
    X(ZuFileFinishRead)                                     \
    X(ZuFileWriteBytes)                                     \
    X(ZuFileWriteZeroes)                                    \
    X(ZuFileGetOffset)                                      \
    X(ZuFileFlush)                                          \
    X(ZuFileClose)                                          \
    /* releasing what the file-system functions return */   \
    X(ZuReleaseFsOperationsInfo)                            \
    X(ZuReleaseFsOperations)                                \
    X(ZuReleaseFileInfo)                                    \
    X(ZuReleaseFileInfoList)                                \
    X(ZuReleaseSymLinkInfo)                                 \
    X(ZuReleaseFileHandle)

namespace testhost {

// The symbol version every export is bound to.
inline constexpr char kPluginApiVersion[] = "ZUPLUGIN_API_1.0";

// One typed pointer per export, null when the loaded library lacks it.
struct zu_exports_t {
#define ZU_HOST_EXPORT_FIELD(name) decltype(&::name) name = nullptr;
    ZU_PLUGIN_EXPORT_LIST(ZU_HOST_EXPORT_FIELD)
#undef ZU_HOST_EXPORT_FIELD
};

// The names of all exports in the order of the list.
inline constexpr const char* kAllExportNames[] = {
#define ZU_HOST_EXPORT_NAME(name) #name,
    ZU_PLUGIN_EXPORT_LIST(ZU_HOST_EXPORT_NAME)
#undef ZU_HOST_EXPORT_NAME
};

}  // namespace testhost
