#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "fs/filesys/filesys_object.h"

namespace disklib::vhd {

// One file of a unit stored in several files, and the stretch [start, end) of the unit's address
// space it holds. A unit position p inside the extent is at file offset p - start. Guarded by the
// unit's locks.
class CVhdExtent {
public:
    CVhdExtent(filesys::filesys_object_ptr_t file, std::wstring name, uint64_t size, uint64_t start)
        : size(size), start(start), end(start + size), m_file(std::move(file)), m_name(std::move(name)) {}
    virtual ~CVhdExtent() = default;

    filesys::filesys_object_ptr_t GetFile() const { return m_file; }
    const std::wstring& GetName() const { return m_name; }

    uint64_t size;
    uint64_t start;
    uint64_t end;

private:
    filesys::filesys_object_ptr_t m_file;
    std::wstring m_name;
};

using vhd_extent_ptr_t = boost::shared_ptr<CVhdExtent>;

// The most extent files a unit may have after its base file.
inline constexpr int kMaxVhdExtentFiles = 64;

// The path up to and including its last '.'; fails with "invalid disk image filename" without one.
std::wstring GetExtentBaseName(const std::wstring& fullPath);
// The name of extent file n (1 to 64): base + "v0" + n below 10, else base + "v" + n.
std::wstring GetExtentFileName(const std::wstring& baseName, int number);

}  // namespace disklib::vhd
