/* The layout of every record of the exported interface, as the C compiler lays it out from the
 * header: size, and each field's offset and type on x86-64 Linux. The host is built against these
 * numbers, so a change to the header that moves anything fails the build here. */

#include <stddef.h>

#include "plugin/include/zu_plugin_api.h"

/* The field's offset and its exact type (signedness and pointee included). */
#define ZU_FIELD(record, field, offset, type)                                          \
    _Static_assert(offsetof(record, field) == (offset), #record "." #field " offset"); \
    _Static_assert(_Generic(((record*)0)->field, type: 1, default: 0), #record "." #field " type")
/* The field's offset and size, for a field whose type has no name of its own. */
#define ZU_FIELD_SIZE(record, field, offset, size)                                     \
    _Static_assert(offsetof(record, field) == (offset), #record "." #field " offset"); \
    _Static_assert(sizeof(((record*)0)->field) == (size), #record "." #field " size")
#define ZU_SIZE(record, size) _Static_assert(sizeof(record) == (size), #record " size")

ZU_SIZE(ZuErrInfo, 24);
ZU_FIELD(ZuErrInfo, code, 0, int32_t);
ZU_FIELD(ZuErrInfo, message, 8, char*);
ZU_FIELD(ZuErrInfo, reserved, 16, int32_t);

ZU_SIZE(ZuFileEnumCallback, 16);
ZU_FIELD(ZuFileEnumCallback, ctx, 0, void*);
ZU_FIELD_SIZE(ZuFileEnumCallback, callback, 8, 8);

ZU_SIZE(ZuFsOperationsInfo, 8);
ZU_FIELD(ZuFsOperationsInfo, pPathPrefix, 0, char*);

ZU_SIZE(ZuXattrInfo, 32);
ZU_FIELD(ZuXattrInfo, pName, 0, char*);
ZU_FIELD(ZuXattrInfo, nameSize, 8, uint64_t);
ZU_FIELD(ZuXattrInfo, pValue, 16, char*);
ZU_FIELD(ZuXattrInfo, valueSize, 24, uint64_t);

ZU_SIZE(ZuFileAttributes, 88);
ZU_FIELD(ZuFileAttributes, creationTime, 0, int64_t);
ZU_FIELD(ZuFileAttributes, modificationTime, 8, int64_t);
ZU_FIELD(ZuFileAttributes, accessTime, 16, int64_t);
ZU_FIELD(ZuFileAttributes, attributes, 24, int32_t);
ZU_FIELD(ZuFileAttributes, ownerId, 32, uint64_t);
ZU_FIELD(ZuFileAttributes, groupId, 40, uint64_t);
ZU_FIELD(ZuFileAttributes, permissions, 48, int32_t);
ZU_FIELD(ZuFileAttributes, pXattrs, 56, ZuXattrInfo*);
ZU_FIELD(ZuFileAttributes, xattrsCount, 64, uint64_t);
ZU_FIELD(ZuFileAttributes, pReserved, 72, uint8_t*);
ZU_FIELD(ZuFileAttributes, reservedValue, 80, uint64_t);

ZU_SIZE(ZuFileInfo, 40);
ZU_FIELD(ZuFileInfo, fileType, 0, int32_t);
ZU_FIELD(ZuFileInfo, linksCount, 4, int32_t);
ZU_FIELD(ZuFileInfo, pName, 8, char*);
ZU_FIELD(ZuFileInfo, nameSize, 16, uint64_t);
ZU_FIELD(ZuFileInfo, size, 24, int64_t);
ZU_FIELD(ZuFileInfo, pAttributes, 32, ZuFileAttributes*);

ZU_SIZE(ZuSymLinkInfo, 24);
ZU_FIELD(ZuSymLinkInfo, type, 0, int32_t);
ZU_FIELD(ZuSymLinkInfo, flags, 4, int32_t);
ZU_FIELD(ZuSymLinkInfo, pTarget, 8, uint8_t*);
ZU_FIELD(ZuSymLinkInfo, targetSize, 16, uint64_t);
