#pragma once

// The file-system values as records for the host. Each converter returns a complete record (the
// caller hands it out and it goes back through its release export) or throws, having freed what
// it had built.

#include <cstdint>

#include "fs/symlink/symlink_data.h"
#include "os/fileinfo/file_info.h"
#include "plugin/include/zu_plugin_api.h"

namespace mongo {

// Fields that are not set become 0 (the file type too, although 0 means a regular file) and a
// name that is not set a null pName. The attributes record is made only when the metadata's three
// times are valid; otherwise pAttributes is null and owner, group, permissions and extended
// attributes are not handed over.
ZuFileInfo* FileInfoToC(const util::CFileInfo& info);

// The three times as seconds (0 for one that is not valid); attribute bits, owner, group and
// permission value when set, else 0; an extended-attribute list that is set, even an empty one,
// becomes a non-null array.
ZuFileAttributes* FileAttributesToC(const ::FileMeta& meta);

// Fills the entry: name and value copied by their lengths, the value whole (zero bytes included)
// with one NUL after it. On failure the entry may hold the name alone; its owner frees it.
void XattrToC(const PosixXattr& xattr, ZuXattrInfo& entry);

// The element count goes to `count` first; then a new array (non-null even when empty) of one
// record per element, in list order.
ZuFileInfo** FileInfoListToC(const util::file_info_list_t& list, uint64_t* count);

// Type and flags, and the target text of a POSIX link. Links of other types fail with the link's
// own error ("Symlink is empty or not posix-compatible").
ZuSymLinkInfo* SymLinkInfoToC(const fslib::CSymlinkData& link);

}  // namespace mongo
