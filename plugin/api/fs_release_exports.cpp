// The release exports of the file-system family: each frees what one export returned, accepts
// null, never fails and never logs.

#include "plugin/filesys/oplog/fs_c_records.h"
#include "plugin/filesys/oplog/fs_handles.h"
#include "plugin/include/zu_plugin_api.h"

extern "C" {

void ZuReleaseFsOperationsInfo(ZuFsOperationsInfo* pInfo) {
    mongo::ReleaseFsOperationsInfo(pInfo);
}

void ZuReleaseFsOperations(ZuFsHandle fsHandle) {
    delete mongo::CFsHandle::FromHandle(fsHandle);
}

void ZuReleaseFileInfo(ZuFileInfo* pFileInfo) {
    mongo::ReleaseFileInfo(pFileInfo);
}

void ZuReleaseFileInfoList(ZuFileInfo** pFileInfoList, uint64_t count) {
    mongo::ReleaseFileInfoList(pFileInfoList, count);
}

void ZuReleaseSymLinkInfo(ZuSymLinkInfo* pLinkInfo) {
    mongo::ReleaseSymLinkInfo(pLinkInfo);
}

void ZuReleaseFileHandle(ZuFileHandle fileHandle) {
    // The stream goes with its last reference, which an oplog queue keeps.
    delete mongo::CFileHandle::FromHandle(fileHandle);
}

}  // extern "C"
