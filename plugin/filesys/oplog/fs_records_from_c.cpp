#include "plugin/filesys/oplog/fs_records_from_c.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "plugin/filesys/oplog/uninitialized_field_exc.h"

namespace mongo {
namespace {

std::string NameFromC(const char* text, uint64_t size) {
    if (size == 0) return std::string();
    // Checked here rather than left to std::string, which would first form text + size.
    if (text == nullptr) throw std::logic_error("basic_string::_M_construct null not valid");
    if (size > std::string().max_size()) throw std::length_error("basic_string::_M_create");
    return std::string(text, size);
}

std::vector<char> BytesFromC(const void* data, uint64_t size, const char* field) {
    if (size == 0) return {};
    if (size > std::vector<char>().max_size())
        throw std::length_error("cannot create std::vector larger than max_size()");
    if (data == nullptr) throw CUninitializedFieldExc(field);
    const char* bytes = static_cast<const char*>(data);
    return std::vector<char>(bytes, bytes + size);
}

// Runs the conversion of an inner record, naming that record in a field failure.
template <class Convert>
auto Inner(const std::string& outer, Convert&& convert) {
    try {
        return convert();
    } catch (CUninitializedFieldExc& e) {
        e.AddOuterField(outer);
        throw;
    }
}

}  // namespace

util::CFileInfo FileInfoFromC(const ZuFileInfo* info) {
    util::CFileInfo result;
    if (info == nullptr) return result;
    result.FileType.Set(info->fileType);
    result.LinkCount.Set(static_cast<uint32_t>(info->linksCount));
    result.Name.Set(NameFromC(info->pName, info->nameSize));
    result.Size.Set(info->size);
    if (info->pAttributes != nullptr)
        result.FileMeta = Inner("pAttributes->", [&] { return FileAttributesFromC(info->pAttributes); });
    return result;
}

::FileMeta FileAttributesFromC(const ZuFileAttributes* attributes) {
    ::FileMeta meta;
    if (attributes == nullptr) return meta;
    meta.CreationTime = util::CUnixTime(attributes->creationTime);
    meta.LastWriteTime = util::CUnixTime(attributes->modificationTime);
    meta.LastAccessTime = util::CUnixTime(attributes->accessTime);
    CFileAttributes bits;
    bits.Set(static_cast<uint32_t>(attributes->attributes));
    meta.Attributes.Set(bits);
    meta.Uid.Set(attributes->ownerId);
    meta.Gid.Set(attributes->groupId);
    meta.Mode.Set(static_cast<uint32_t>(attributes->permissions));
    if (attributes->pXattrs != nullptr) {
        PosixXattrs xattrs;
        for (uint64_t i = 0; i < attributes->xattrsCount; ++i) {
            xattrs.Add(Inner("pXattrs[" + std::to_string(i) + "].",
                             [&] { return XattrFromC(&attributes->pXattrs[i]); }));
        }
        meta.Xattrs.Set(std::move(xattrs));
    }
    return meta;
}

PosixXattr XattrFromC(const ZuXattrInfo* xattr) {
    return PosixXattr(NameFromC(xattr->pName, xattr->nameSize),
                      BytesFromC(xattr->pValue, xattr->valueSize, "pValue"));
}

fslib::CSymlinkData SymLinkInfoFromC(const ZuSymLinkInfo* link) {
    return fslib::CSymlinkData(link->type, static_cast<uint32_t>(link->flags),
                               BytesFromC(link->pTarget, link->targetSize, "pTarget"));
}

util::file_info_list_t FileInfoListFromC(const ZuFileInfo* const* list, uint64_t count) {
    util::file_info_list_t result;
    if (count == 0) return result;
    if (list == nullptr) throw CUninitializedFieldExc("pFileInfoList");
    for (uint64_t i = 0; i < count; ++i)
        result.push_back(Inner("[" + std::to_string(i) + "]->", [&] { return FileInfoFromC(list[i]); }));
    return result;
}

}  // namespace mongo
