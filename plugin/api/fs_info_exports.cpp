// The file-system exports that answer without a path: the path prefix, the fs handle, and the
// questions whose answer is always no.

#include "plugin/api/fs_export_call.h"
#include "plugin/filesys/oplog/fs_c_records.h"
#include "plugin/filesys/oplog/fs_handles.h"
#include "plugin/filesys/oplog/mongo_fs_path.h"
#include "plugin/include/zu_plugin_api.h"
#include "plugin/instance/mongo_plugin_instance.h"
#include "plugin/instance/parse_fs_path.h"

using zuplugin::export_call_t;
using zuplugin::kFsExportTexts;

extern "C" {

ZuFsOperationsInfo* ZuGetFsOperationsInfo(void* /*reserved*/, ZuErrInfo** ppErrInfo) {
    export_call_t call("ZuGetFsOperationsInfo", ppErrInfo, kFsExportTexts);
    if (!call.CheckArgs()) return nullptr;
    return call.Run(
        [] {
            mongo::c_record_ptr_t<ZuFsOperationsInfo> info = mongo::NewCRecord<ZuFsOperationsInfo>();
            uint64_t size = 0;
            info->pPathPrefix = mongo::CopyToCText<char>(mongo::kMongoFsPathPrefix, size);
            return info.release();
        },
        static_cast<ZuFsOperationsInfo*>(nullptr));
}

ZuFsHandle ZuCreateFsOperations(ZuPluginHandle hplg, const void* pFsConfig, ZuErrInfo** ppErrInfo) {
    export_call_t call("ZuCreateFsOperations", ppErrInfo, kFsExportTexts);
    // hplg is bound as given: a handle made from a null one refuses to resolve paths.
    if (!call.CheckArgs({{pFsConfig, "pFsConfig"}})) return nullptr;
    return call.Run(
        [&] {
            return (new mongo::CFsHandle(mongo::CMongoPluginInstance::FromHandle(hplg), &mongo::ParseFsPath))
                ->ToHandle();
        },
        static_cast<ZuFsHandle>(nullptr));
}

int32_t ZuIsAsyncIoSupported(void) {
    return 0;
}

int32_t ZuIsFileAsyncReadSupported(void) {
    return 0;
}

int32_t ZuIsRenameSupported(ZuFsHandle fsHandle, ZuErrInfo** ppErrInfo) {
    export_call_t call("ZuIsRenameSupported", ppErrInfo, kFsExportTexts);
    if (!call.CheckArgs({{fsHandle, "fsHandle"}})) return 0;
    return 0;
}

void ZuRenameFile(ZuFsHandle, const char*, const char*, ZuErrInfo** ppErrInfo) {
    // A failure the host can see: a record (when it gave a place for one) beside the log line.
    export_call_t call("ZuRenameFile", ppErrInfo, kFsExportTexts);
    call.Fail("ZuRenameFile: operation not supported");
}

}  // extern "C"
