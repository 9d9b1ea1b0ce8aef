#pragma once

// The records the host passes in, as the file-system values. The host's records stay the host's:
// they are only read during the call.
//
// Null texts and data are judged by their length fields: with a length of 0 they stand for an
// empty name or value. A null name with a non-zero length fails with std::logic_error
// "basic_string::_M_construct null not valid"; null value or link data with a non-zero length
// fails with CUninitializedFieldExc naming the field; a value or target length of 2^63 or more
// fails with std::length_error "cannot create std::vector larger than max_size()".

#include <cstdint>

#include "fs/symlink/symlink_data.h"
#include "os/fileinfo/file_info.h"
#include "plugin/include/zu_plugin_api.h"

namespace mongo {

// Type, links count, name and size, all set (the name empty for a null pName of length 0); the
// metadata from pAttributes when it is there. A null record gives a default CFileInfo.
util::CFileInfo FileInfoFromC(const ZuFileInfo* info);

// The three times as raw seconds, unchecked; attribute bits, owner, group and permission value
// set; the extended attributes from the first xattrsCount entries and set when pXattrs is
// non-null, left unset otherwise. A null record gives default metadata.
::FileMeta FileAttributesFromC(const ZuFileAttributes* attributes);

// Name and value bytes by their lengths; the value taken as raw bytes.
PosixXattr XattrFromC(const ZuXattrInfo* xattr);

// Type, flags and the targetSize bytes at pTarget as the raw link data (no NUL needed or copied).
fslib::CSymlinkData SymLinkInfoFromC(const ZuSymLinkInfo* link);

// One value per element, in array order; a null element gives a default CFileInfo.
util::file_info_list_t FileInfoListFromC(const ZuFileInfo* const* list, uint64_t count);

}  // namespace mongo
