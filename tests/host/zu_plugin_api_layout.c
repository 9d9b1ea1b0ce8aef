/* The records of the exported interface as a C compiler lays them out: proves that the project's
 * header is C, and gives the tests the C view to compare with other views of the same ABI. */

#include "tests/host/zu_plugin_api_layout.h"

#include <stddef.h>

#include "plugin/include/zu_plugin_api.h"

#define FIELD(record, field) \
    { #record "." #field, offsetof(record, field) }
#define SIZE(record) \
    { #record, sizeof(record) }

static const zu_layout_entry_t kLayout[] = {
    SIZE(ZuErrInfo),
    FIELD(ZuErrInfo, code),
    FIELD(ZuErrInfo, message),
    FIELD(ZuErrInfo, reserved),
    SIZE(ZuFileEnumCallback),
    FIELD(ZuFileEnumCallback, ctx),
    FIELD(ZuFileEnumCallback, callback),
    SIZE(ZuFsOperationsInfo),
    FIELD(ZuFsOperationsInfo, pPathPrefix),
    SIZE(ZuXattrInfo),
    FIELD(ZuXattrInfo, pName),
    FIELD(ZuXattrInfo, nameSize),
    FIELD(ZuXattrInfo, pValue),
    FIELD(ZuXattrInfo, valueSize),
    SIZE(ZuFileAttributes),
    FIELD(ZuFileAttributes, creationTime),
    FIELD(ZuFileAttributes, modificationTime),
    FIELD(ZuFileAttributes, accessTime),
    FIELD(ZuFileAttributes, attributes),
    FIELD(ZuFileAttributes, ownerId),
    FIELD(ZuFileAttributes, groupId),
    FIELD(ZuFileAttributes, permissions),
    FIELD(ZuFileAttributes, pXattrs),
    FIELD(ZuFileAttributes, xattrsCount),
    FIELD(ZuFileAttributes, pReserved),
    FIELD(ZuFileAttributes, reservedValue),
    SIZE(ZuFileInfo),
    FIELD(ZuFileInfo, fileType),
    FIELD(ZuFileInfo, linksCount),
    FIELD(ZuFileInfo, pName),
    FIELD(ZuFileInfo, nameSize),
    FIELD(ZuFileInfo, size),
    FIELD(ZuFileInfo, pAttributes),
    SIZE(ZuSymLinkInfo),
    FIELD(ZuSymLinkInfo, type),
    FIELD(ZuSymLinkInfo, flags),
    FIELD(ZuSymLinkInfo, pTarget),
    FIELD(ZuSymLinkInfo, targetSize),
};

const zu_layout_entry_t* ZuTestHostCLayout(size_t* count) {
    *count = sizeof kLayout / sizeof kLayout[0];
    return kLayout;
}
