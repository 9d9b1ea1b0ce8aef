// The file-enumeration exports: the host's two callback records, and the enumerator handles that
// the plug-in gives the host for each oplog queue.

#include <string>

#include "plugin/api/export_call.h"
#include "plugin/filesys/oplog/oplog_file_enum.h"
#include "plugin/include/zu_plugin_api.h"
#include "plugin/instance/file_enum_handle.h"
#include "plugin/instance/mongo_plugin_instance.h"
#include "plugin/mongo/host_text.h"

using mongo::CFileEnumHandle;
using mongo::CMongoPluginInstance;
using zuplugin::export_call_t;
using zuplugin::kFsExportTexts;

extern "C" {

void ZuRegisterAddFileEnumCallback(ZuPluginHandle hplg, const ZuFileEnumCallback* pAddCallback,
                                   ZuErrInfo** ppErrInfo) {
    export_call_t call("ZuRegisterAddFileEnumCallback", ppErrInfo, kFsExportTexts);
    if (!call.CheckArgs({{hplg, "hplg"}, {pAddCallback, "pAddCallback"}})) return;
    call.Run([&] { CMongoPluginInstance::FromHandle(hplg)->SetAddFileEnumCallback(pAddCallback); });
}

void ZuRegisterRemoveFileEnumCallback(ZuPluginHandle hplg, const ZuFileEnumCallback* pRemoveCallback,
                                      ZuErrInfo** ppErrInfo) {
    export_call_t call("ZuRegisterRemoveFileEnumCallback", ppErrInfo, kFsExportTexts);
    if (!call.CheckArgs({{hplg, "hplg"}, {pRemoveCallback, "pRemoveCallback"}})) return;
    call.Run([&] { CMongoPluginInstance::FromHandle(hplg)->SetRemoveFileEnumCallback(pRemoveCallback); });
}

char* ZuFEFindNextPath(ZuFileEnumHandle hfe, uint64_t* pResultSize, ZuErrInfo** ppErrInfo) {
    export_call_t call("ZuFEFindNextPath", ppErrInfo, kFsExportTexts);
    if (!call.CheckArgs({{hfe, "hfe"}, {pResultSize, "pResultSize"}})) return nullptr;
    return call.Run(
        [&] {
            // Our own reference: a release on another thread meanwhile frees the handle, not the
            // enumerator this call is inside.
            const fslib::file_enum_ptr_t enumerator = CFileEnumHandle::Lock(hfe);
            const std::string path = enumerator->FindNextPath();
            return mongo::MakeHostText(path, pResultSize);
        },
        static_cast<char*>(nullptr));
}

void ZuFERelease(ZuFileEnumHandle hfe, ZuErrInfo** ppErrInfo) {
    export_call_t call("ZuFERelease", ppErrInfo, kFsExportTexts);
    if (!call.CheckArgs({{hfe, "hfe"}})) return;
    call.Run([&] {
        fslib::file_enum_ptr_t enumerator = CFileEnumHandle::Release(hfe);
        if (!enumerator) CFileEnumHandle::ThrowNotLive();
        // From here on the instance no longer finds the queue, whoever else still holds it (a
        // command that found it before, or a ZuFEFindNextPath on another thread, whose cancelled
        // wait ends at once). The queue's producer is joined here, on the releasing thread: at
        // most one of the cursor's await periods, or, after a stop that found the producer inside
        // a read of a server that does not answer, until that read ends, at most the socket
        // timeout. Whichever thread lets go last then frees the queue without waiting.
        if (auto* oplog = dynamic_cast<mongo::COplogFileEnum*>(enumerator.get())) oplog->EndQueue();
    });
}

}  // extern "C"
