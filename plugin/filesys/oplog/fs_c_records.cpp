#include "plugin/filesys/oplog/fs_c_records.h"

namespace mongo {

void ReleaseFsOperationsInfo(ZuFsOperationsInfo* info) noexcept {
    if (info == nullptr) return;
    delete[] info->pPathPrefix;
    delete info;
}

void ReleaseFileAttributes(ZuFileAttributes* attributes) noexcept {
    if (attributes == nullptr) return;
    if (attributes->pXattrs != nullptr) {
        for (uint64_t i = 0; i < attributes->xattrsCount; ++i) {
            delete[] attributes->pXattrs[i].pName;
            delete[] attributes->pXattrs[i].pValue;
        }
        delete[] attributes->pXattrs;
    }
    delete[] attributes->pReserved;
    delete attributes;
}

void ReleaseFileInfo(ZuFileInfo* info) noexcept {
    if (info == nullptr) return;
    delete[] info->pName;
    ReleaseFileAttributes(info->pAttributes);
    delete info;
}

void ReleaseFileInfoList(ZuFileInfo** list, uint64_t count) noexcept {
    if (list == nullptr) return;
    for (uint64_t i = 0; i < count; ++i)
        ReleaseFileInfo(list[i]);
    delete[] list;
}

void ReleaseSymLinkInfo(ZuSymLinkInfo* link) noexcept {
    if (link == nullptr) return;
    delete[] link->pTarget;
    delete link;
}

}  // namespace mongo
