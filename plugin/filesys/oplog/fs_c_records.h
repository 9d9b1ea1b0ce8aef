#pragma once

// Allocation and release of the file-system records handed to the host. Records are made with
// scalar new (every field zero), texts and arrays with new[]; each release function frees a
// record with everything it points to, accepts null, never fails and never logs. The release
// exports call them, and the converters hold records under construction in the owners below, so
// that no partly built record outlives a failure.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "plugin/include/zu_plugin_api.h"

namespace mongo {

void ReleaseFsOperationsInfo(ZuFsOperationsInfo* info) noexcept;
void ReleaseFileAttributes(ZuFileAttributes* attributes) noexcept;
void ReleaseFileInfo(ZuFileInfo* info) noexcept;
// Each non-null element of the first `count`, then the array itself.
void ReleaseFileInfoList(ZuFileInfo** list, uint64_t count) noexcept;
void ReleaseSymLinkInfo(ZuSymLinkInfo* link) noexcept;

struct c_record_deleter_t {
    void operator()(ZuFsOperationsInfo* info) const noexcept { ReleaseFsOperationsInfo(info); }
    void operator()(ZuFileAttributes* attributes) const noexcept { ReleaseFileAttributes(attributes); }
    void operator()(ZuFileInfo* info) const noexcept { ReleaseFileInfo(info); }
    void operator()(ZuSymLinkInfo* link) const noexcept { ReleaseSymLinkInfo(link); }
};

// A record under construction; release() hands it to the host.
template <class Record>
using c_record_ptr_t = std::unique_ptr<Record, c_record_deleter_t>;

// A new record with every field zero.
template <class Record>
c_record_ptr_t<Record> NewCRecord() {
    return c_record_ptr_t<Record>(new Record());
}

// A copy of the bytes for a record's text field: a new array of size + 1 elements, the bytes
// (zero bytes included) and one NUL after them. The size without the NUL goes to `size`.
template <class Char>
Char* CopyToCText(std::string_view bytes, uint64_t& size) {
    static_assert(sizeof(Char) == 1);
    Char* copy = new Char[bytes.size() + 1];
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    copy[bytes.size()] = Char(0);
    size = bytes.size();
    return copy;
}

}  // namespace mongo
