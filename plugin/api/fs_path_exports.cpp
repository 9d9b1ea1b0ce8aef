// The file-system exports that name a path: each resolves the path to the operations object of
// the queue it names and asks that object about the rest of the path.

#include <string>

#include "core/exc/runtime_exc.h"
#include "plugin/api/fs_export_call.h"
#include "plugin/filesys/oplog/fs_handles.h"
#include "plugin/filesys/oplog/fs_records_from_c.h"
#include "plugin/filesys/oplog/fs_records_to_c.h"
#include "plugin/include/zu_plugin_api.h"
#include "plugin/mongo/host_text.h"

using mongo::CFileHandle;
using mongo::CFsHandle;
using zuplugin::ConvertHostRecord;
using zuplugin::export_call_t;
using zuplugin::kFsExportTexts;

namespace {

// Runs `operation` on the operations object the path resolves to, with the remainder of the path.
// The caller's pointer is copied first and not kept.
template <class Operation>
auto OnFsPath(ZuFsHandle fsHandle, const char* path, Operation&& operation) {
    std::string remainder;
    const fslib::fs_operations_ptr_t operations =
        CFsHandle::FromHandle(fsHandle)->Resolve(std::string(path), remainder);
    return operation(*operations, remainder);
}

// The three open exports: a new file handle holding one more reference to the stream.
template <class Open>
ZuFileHandle OpenForRead(const char* exportName, ZuFsHandle fsHandle, const char* filePath,
                         ZuErrInfo** ppErrInfo, Open&& open) {
    export_call_t call(exportName, ppErrInfo, kFsExportTexts);
    if (!call.CheckArgs({{fsHandle, "fsHandle"}, {filePath, "filePath"}})) return nullptr;
    return call.Run(
        [&] {
            fslib::file_rstream_ptr_t stream = OnFsPath(fsHandle, filePath, open);
            if (!stream)
                throw exc::runtime_exc_t("No stream was opened on path: [%1]", std::string(filePath));
            return (new CFileHandle(std::move(stream)))->ToHandle();
        },
        static_cast<ZuFileHandle>(nullptr));
}

}  // namespace

extern "C" {

void ZuCreateDir(ZuFsHandle fsHandle, const char* path, ZuErrInfo** ppErrInfo) {
    export_call_t call("ZuCreateDir", ppErrInfo, kFsExportTexts);
    if (!call.CheckArgs({{fsHandle, "fsHandle"}, {path, "path"}})) return;
    call.Run(
        [&] { OnFsPath(fsHandle, path, [](auto& ops, const std::string& rest) { ops.CreateDir(rest); }); });
}

void ZuDeleteDir(ZuFsHandle fsHandle, const char* path, void* /*reserved*/, int32_t recursive,
                 ZuErrInfo** ppErrInfo) {
    export_call_t call("ZuDeleteDir", ppErrInfo, kFsExportTexts);
    if (!call.CheckArgs({{fsHandle, "fsHandle"}, {path, "path"}})) return;
    call.Run([&] {
        OnFsPath(fsHandle, path, [&](auto& ops, const std::string& rest) {
            if (recursive != 0)
                ops.RemoveDirRecursive(rest);
            else
                ops.DeleteDir(rest, false);
        });
    });
}

int32_t ZuIsObjectExist(ZuFsHandle fsHandle, const char* path, ZuErrInfo** ppErrInfo) {
    export_call_t call("ZuIsObjectExist", ppErrInfo, kFsExportTexts);
    if (!call.CheckArgs({{fsHandle, "fsHandle"}, {path, "path"}})) return 0;
    return call.Run(
        [&] {
            return OnFsPath(fsHandle, path, [](auto& ops, const std::string& rest) {
                return ops.IsObjectExist(rest) ? 1 : 0;
            });
        },
        0);
}

void ZuCreateEmptyFileItem(ZuFsHandle fsHandle, const char* path, ZuErrInfo** ppErrInfo) {
    export_call_t call("ZuCreateEmptyFileItem", ppErrInfo, kFsExportTexts);
    if (!call.CheckArgs({{fsHandle, "fsHandle"}, {path, "path"}})) return;
    call.Run([&] {
        OnFsPath(fsHandle, path, [](auto& ops, const std::string& rest) { ops.CreateEmptyFileItem(rest); });
    });
}

void ZuRemoveFile(ZuFsHandle fsHandle, const char* path, ZuErrInfo** ppErrInfo) {
    export_call_t call("ZuRemoveFile", ppErrInfo, kFsExportTexts);
    if (!call.CheckArgs({{fsHandle, "fsHandle"}, {path, "path"}})) return;
    call.Run(
        [&] { OnFsPath(fsHandle, path, [](auto& ops, const std::string& rest) { ops.DeleteFile(rest); }); });
}

char* ZuMergePath(ZuFsHandle fsHandle, const char* path, const char* subPath, uint64_t* pResultSize,
                  ZuErrInfo** ppErrInfo) {
    export_call_t call("ZuMergePath", ppErrInfo, kFsExportTexts);
    // The size goes through pResultSize, so a null one is refused like the other arguments.
    if (!call.CheckArgs(
            {{fsHandle, "fsHandle"}, {path, "path"}, {subPath, "subPath"}, {pResultSize, "pResultSize"}}))
        return nullptr;
    return call.Run(
        [&] {
            const std::string merged = OnFsPath(fsHandle, path, [&](auto& ops, const std::string& rest) {
                return ops.MergePath(rest, std::string(subPath));
            });
            return mongo::MakeHostText(merged, pResultSize);
        },
        static_cast<char*>(nullptr));
}

ZuSymLinkInfo* ZuGetSymLinkInfo(ZuFsHandle fsHandle, const char* filePath, ZuErrInfo** ppErrInfo) {
    export_call_t call("ZuGetSymLinkInfo", ppErrInfo, kFsExportTexts);
    if (!call.CheckArgs({{fsHandle, "fsHandle"}, {filePath, "filePath"}})) return nullptr;
    return call.Run(
        [&]() -> ZuSymLinkInfo* {
            fslib::CSymlinkData link;
            const bool isLink = OnFsPath(fsHandle, filePath, [&](auto& ops, const std::string& rest) {
                return ops.TryGetSymLinkInfo(rest, link);
            });
            if (!isLink) {
                // Hosts ask this of every file; "no link" stays out of their log.
                call.FailWithoutLog(std::string("ZuGetSymLinkInfo failed: couldn't get symlink info from ") +
                                    filePath);
                return nullptr;
            }
            return mongo::SymLinkInfoToC(link);
        },
        static_cast<ZuSymLinkInfo*>(nullptr));
}

void ZuCreateSymLink(ZuFsHandle fsHandle, const char* filePath, const ZuSymLinkInfo* pLinkInfo,
                     ZuErrInfo** ppErrInfo) {
    export_call_t call("ZuCreateSymLink", ppErrInfo, kFsExportTexts);
    if (!call.CheckArgs({{fsHandle, "fsHandle"}, {filePath, "filePath"}, {pLinkInfo, "pLinkInfo"}})) return;
    call.Run([&] {
        const auto link =
            ConvertHostRecord(call, "pLinkInfo", [&] { return mongo::SymLinkInfoFromC(pLinkInfo); });
        if (!link) return;
        OnFsPath(fsHandle, filePath,
                 [&](auto& ops, const std::string& rest) { ops.CreateSymLink(rest, *link); });
    });
}

ZuFileInfo* ZuGetFileMetadata(ZuFsHandle fsHandle, const char* filePath, int32_t selector,
                              ZuErrInfo** ppErrInfo) {
    export_call_t call("ZuGetFileMetadata", ppErrInfo, kFsExportTexts);
    if (!call.CheckArgs({{fsHandle, "fsHandle"}, {filePath, "filePath"}})) return nullptr;
    return call.Run(
        [&] {
            const util::CFileInfo info =
                OnFsPath(fsHandle, filePath, [&](auto& ops, const std::string& rest) {
                    return ops.GetFileMetadata(rest, static_cast<uint32_t>(selector));
                });
            return mongo::FileInfoToC(info);
        },
        static_cast<ZuFileInfo*>(nullptr));
}

void ZuSetFileMetadata(ZuFsHandle fsHandle, const char* filePath, const ZuFileInfo* pFileInfo,
                       ZuErrInfo** ppErrInfo) {
    export_call_t call("ZuSetFileMetadata", ppErrInfo, kFsExportTexts);
    if (!call.CheckArgs({{fsHandle, "fsHandle"}, {filePath, "filePath"}, {pFileInfo, "pFileInfo"}})) return;
    call.Run([&] {
        const auto info =
            ConvertHostRecord(call, "pFileInfo", [&] { return mongo::FileInfoFromC(pFileInfo); });
        if (!info) return;
        OnFsPath(fsHandle, filePath,
                 [&](auto& ops, const std::string& rest) { ops.SetFileMetadata(*info, rest); });
    });
}

ZuFileInfo** ZuEnumerateDirectoryContent(ZuFsHandle fsHandle, const char* dirPath, uint64_t* pFileInfoSize,
                                         ZuErrInfo** ppErrInfo) {
    export_call_t call("ZuEnumerateDirectoryContent", ppErrInfo, kFsExportTexts);
    if (!call.CheckArgs({{fsHandle, "fsHandle"}, {dirPath, "dirPath"}, {pFileInfoSize, "pFileInfoSize"}}))
        return nullptr;
    return call.Run(
        [&] {
            const util::file_info_list_t list = OnFsPath(
                fsHandle, dirPath,
                [](auto& ops, const std::string& rest) { return ops.EnumerateDirectoryContent(rest); });
            return mongo::FileInfoListToC(list, pFileInfoSize);
        },
        static_cast<ZuFileInfo**>(nullptr));
}

ZuFileHandle ZuOpenFile4Read(ZuFsHandle fsHandle, const char* filePath, ZuErrInfo** ppErrInfo) {
    return OpenForRead("ZuOpenFile4Read", fsHandle, filePath, ppErrInfo,
                       [](auto& ops, const std::string& rest) { return ops.OpenFile4Read(rest); });
}

ZuFileHandle ZuOpenFile4ReadWithoutWriteShare(ZuFsHandle fsHandle, const char* filePath,
                                              ZuErrInfo** ppErrInfo) {
    return OpenForRead(
        "ZuOpenFile4ReadWithoutWriteShare", fsHandle, filePath, ppErrInfo,
        [](auto& ops, const std::string& rest) { return ops.OpenFile4ReadWithoutWriteShare(rest); });
}

ZuFileHandle ZuOpenDisk4Read(ZuFsHandle fsHandle, const char* filePath, ZuErrInfo** ppErrInfo) {
    return OpenForRead("ZuOpenDisk4Read", fsHandle, filePath, ppErrInfo,
                       [](auto& ops, const std::string& rest) { return ops.OpenDisk4Read(rest); });
}

}  // extern "C"
