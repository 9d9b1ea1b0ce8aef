// The read-stream exports: each calls one operation of the stream that the file handle holds.

#include <string>

#include "plugin/api/fs_export_call.h"
#include "plugin/filesys/oplog/fs_handles.h"
#include "plugin/include/zu_plugin_api.h"
#include "plugin/mongo/host_text.h"

using mongo::CFileHandle;
using zuplugin::export_call_t;
using zuplugin::kFsExportTexts;

extern "C" {

// Forwards the host's reads, size and path queries, seeks and end of reading to the stream behind
// a file handle. Each export builds its call object first, then checks its arguments, then runs
// the stream operation; a null argument or a failed operation yields 0 or null. Since 0 can also
// be a good result, such as a read at the end of the data, the host tells failure by the error
// record.
uint64_t ZuFileReadBytes(ZuFileHandle fileHandle, void* pBuf, uint64_t size, ZuErrInfo** ppErrInfo) {
    export_call_t call("ZuFileReadBytes", ppErrInfo, kFsExportTexts);
    if (!call.CheckArgs({{fileHandle, "fileHandle"}, {pBuf, "pBuf"}})) return 0;
    return call.Run(
        [&] { return uint64_t{CFileHandle::FromHandle(fileHandle)->GetStream().Read(pBuf, size)}; },
        uint64_t{0});
}

uint64_t ZuFileGetSize(ZuFileHandle fileHandle, ZuErrInfo** ppErrInfo) {
    export_call_t call("ZuFileGetSize", ppErrInfo, kFsExportTexts);
    if (!call.CheckArgs({{fileHandle, "fileHandle"}})) return 0;
    return call.Run([&] { return uint64_t{CFileHandle::FromHandle(fileHandle)->GetStream().GetFileSize()}; },
                    uint64_t{0});
}

char* ZuFileGetPath(ZuFileHandle fileHandle, uint64_t* pOutSize, ZuErrInfo** ppErrInfo) {
    export_call_t call("ZuFileGetPath", ppErrInfo, kFsExportTexts);
    if (!call.CheckArgs({{fileHandle, "fileHandle"}, {pOutSize, "pOutSize"}})) return nullptr;
    return call.Run(
        [&] {
            const std::string path = CFileHandle::FromHandle(fileHandle)->GetStream().GetPath();
            // The size is stored only once the text exists, so a throw from the path query or from
            // the copy leaves the host's variable as it was.
            char* text = mongo::MakeHostText(path);
            *pOutSize = path.size();
            return text;
        },
        static_cast<char*>(nullptr));
}

// The origin is ignored: the offset goes to the stream unchanged. On a stream that refuses to
// seek, offset 0 returns 0 with a record, while a successful seek to 0 returns 0 without one.
uint64_t ZuFileSeekTo(ZuFileHandle fileHandle, uint64_t offset, int32_t /*origin*/, ZuErrInfo** ppErrInfo) {
    export_call_t call("ZuFileSeekTo", ppErrInfo, kFsExportTexts);
    if (!call.CheckArgs({{fileHandle, "fileHandle"}})) return 0;
    return call.Run(
        [&] {
            CFileHandle::FromHandle(fileHandle)->GetStream().SeekTo(offset);
            // The position asked for; the stream reports none.
            return offset;
        },
        uint64_t{0});
}

void ZuFileFinishRead(ZuFileHandle fileHandle, ZuErrInfo** ppErrInfo) {
    export_call_t call("ZuFileFinishRead", ppErrInfo, kFsExportTexts);
    if (!call.CheckArgs({{fileHandle, "fileHandle"}})) return;
    call.Run([&] { CFileHandle::FromHandle(fileHandle)->GetStream().FinishRead(); });
}

}  // extern "C"
