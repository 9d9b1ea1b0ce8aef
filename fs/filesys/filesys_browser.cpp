/*
 * Decides from the asked mode and the browser's own mode which browser opens a file: this one or a
 * read-only clone.
 */
#include "fs/filesys/filesys_browser.h"

#include "core/exc/runtime_exc.h"
#include "core/text/str.h"

namespace filesys {

filesys_object_ptr_t filesys_browser_t::OpenFileByFullPath(const std::wstring& path, bool readOnly) {
    if (IsReadOnly() == readOnly) return CreateOrOpenFileByFullPath(path);
    if (!readOnly)
        throw exc::runtime_exc_t("Failed to open file '" + util::str_t(path).GetUtf8String() +
                                 "' for write on read only file system");
    // The clone is a temporary that goes away with this statement, so the file it opens must not
    // depend on it.
    return CloneReadOnly()->CreateOrOpenFileByFullPath(path);
}

}  // namespace filesys
