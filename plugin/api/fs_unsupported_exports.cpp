// The file-system exports the plug-in does not support: its files are read-only, and its streams
// read sequentially.

#include <string>

#include "plugin/api/fs_export_call.h"
#include "plugin/include/zu_plugin_api.h"

namespace zuplugin {

// Answers the write, flush, close and offset exports with one shared failure. The helper checks
// only the error slot, then fails with the export's name in the text, such as "ZuFileFlush: not
// implemented"; the exports then return null, 0 or nothing. Handles, paths and buffers are unnamed
// parameters, so they are never read and a null one gives the same answer. Being noexcept, the
// helper lets no C++ exception reach the host.
void FailNotImplemented(const char* exportName, ZuErrInfo** ppErrInfo) noexcept {
    export_call_t call(exportName, ppErrInfo, kFsExportTexts);
    if (!call.CheckArgs()) return;
    call.Run([&] { call.Fail(std::string(exportName) + ": not implemented"); });
}

}  // namespace zuplugin

using zuplugin::FailNotImplemented;

extern "C" {

ZuFileHandle ZuOpenFile4Write(ZuFsHandle, const char*, int32_t, ZuErrInfo** ppErrInfo) {
    FailNotImplemented("ZuOpenFile4Write", ppErrInfo);
    return nullptr;
}

ZuFileHandle ZuCreateNewFile(ZuFsHandle, const char*, int32_t, void*, ZuErrInfo** ppErrInfo) {
    FailNotImplemented("ZuCreateNewFile", ppErrInfo);
    return nullptr;
}

uint64_t ZuFileWriteBytes(ZuFileHandle, const void*, uint64_t, ZuErrInfo** ppErrInfo) {
    FailNotImplemented("ZuFileWriteBytes", ppErrInfo);
    return 0;
}

uint64_t ZuFileWriteZeroes(ZuFileHandle, uint64_t, ZuErrInfo** ppErrInfo) {
    FailNotImplemented("ZuFileWriteZeroes", ppErrInfo);
    return 0;
}

uint64_t ZuFileGetOffset(ZuFileHandle, ZuErrInfo** ppErrInfo) {
    FailNotImplemented("ZuFileGetOffset", ppErrInfo);
    return 0;
}

void ZuFileFlush(ZuFileHandle, ZuErrInfo** ppErrInfo) {
    FailNotImplemented("ZuFileFlush", ppErrInfo);
}

// Closing fails too: a host ends its reading with ZuFileFinishRead and gives the handle back with
// ZuReleaseFileHandle.
void ZuFileClose(ZuFileHandle, ZuErrInfo** ppErrInfo) {
    FailNotImplemented("ZuFileClose", ppErrInfo);
}

}  // extern "C"
