#include "plugin/filesys/oplog/fs_records_to_c.h"

#include <string>
#include <string_view>

#include "plugin/filesys/oplog/fs_c_records.h"

namespace mongo {
namespace {

std::string_view BytesOf(const std::vector<char>& bytes) {
    return std::string_view(bytes.data(), bytes.size());
}

}  // namespace

ZuFileInfo* FileInfoToC(const util::CFileInfo& info) {
    c_record_ptr_t<ZuFileInfo> record = NewCRecord<ZuFileInfo>();
    if (info.FileType.present) record->fileType = info.FileType.value;
    if (info.LinkCount.present) record->linksCount = static_cast<int32_t>(info.LinkCount.value);
    if (info.Name.present) record->pName = CopyToCText<char>(info.Name.value, record->nameSize);
    if (info.Size.present) record->size = info.Size.value;
    if (info.FileMeta.IsValid()) record->pAttributes = FileAttributesToC(info.FileMeta);
    return record.release();
}

ZuFileAttributes* FileAttributesToC(const ::FileMeta& meta) {
    c_record_ptr_t<ZuFileAttributes> record = NewCRecord<ZuFileAttributes>();
    record->creationTime = meta.CreationTime.GetTime();
    record->modificationTime = meta.LastWriteTime.GetTime();
    record->accessTime = meta.LastAccessTime.GetTime();
    if (meta.Attributes.present) record->attributes = static_cast<int32_t>(meta.Attributes.value.Get());
    if (meta.Uid.present) record->ownerId = meta.Uid.value;
    if (meta.Gid.present) record->groupId = meta.Gid.value;
    if (meta.Mode.present) record->permissions = static_cast<int32_t>(meta.Mode.value);
    if (meta.Xattrs.present) {
        const std::vector<PosixXattr>& items = meta.Xattrs.value.GetItems();
        // Zeroed entries first, counted at once: the release frees whatever is filled when a
        // copy fails half-way.
        record->pXattrs = new ZuXattrInfo[items.size()]();
        record->xattrsCount = items.size();
        for (std::size_t i = 0; i < items.size(); ++i)
            XattrToC(items[i], record->pXattrs[i]);
    }
    return record.release();
}

void XattrToC(const PosixXattr& xattr, ZuXattrInfo& entry) {
    entry.pName = CopyToCText<char>(xattr.name, entry.nameSize);
    entry.pValue = CopyToCText<char>(BytesOf(xattr.value), entry.valueSize);
}

ZuFileInfo** FileInfoListToC(const util::file_info_list_t& list, uint64_t* count) {
    *count = list.size();
    // Null elements until converted, so that a failure releases exactly what was made.
    ZuFileInfo** array = new ZuFileInfo*[list.size()]();
    std::size_t i = 0;
    try {
        for (const util::CFileInfo& info : list)
            array[i++] = FileInfoToC(info);
    } catch (...) {
        ReleaseFileInfoList(array, list.size());
        throw;
    }
    return array;
}

ZuSymLinkInfo* SymLinkInfoToC(const fslib::CSymlinkData& link) {
    c_record_ptr_t<ZuSymLinkInfo> record = NewCRecord<ZuSymLinkInfo>();
    record->type = link.GetType();
    record->flags = static_cast<int32_t>(link.GetFlags());
    record->pTarget = CopyToCText<uint8_t>(link.GetPosixTarget(), record->targetSize);
    return record.release();
}

}  // namespace mongo
