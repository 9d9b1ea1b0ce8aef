#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/cnt/array.h"

namespace io {
class io_dev_redirector_t;
}

namespace fslib {

// One link found in, or to be created in, a file system: a POSIX symbolic link held as its target
// text, or a reparse point of a foreign file system held as an opaque payload. A plain value.
//
// Binary form (flags are not part of it), integers little-endian: type (4 bytes), data length
// (4 bytes), the data bytes.
class CSymlinkData {
public:
    enum EType : int32_t {
        kNoLink = 0,
        kPosixFileLink = 1,
        kPosixDirLink = 2,
        kReparsePointFile = 3,
        kReparsePointDir = 4,
    };

    // Type 0, no data, flags 0: not valid.
    CSymlinkData() = default;
    // The three fields as given, unchecked.
    CSymlinkData(int32_t type, uint32_t flags, std::vector<char> data);
    // A POSIX link (type 1 or 2, else exc::COrselInternalError) to the target; flags 0.
    CSymlinkData(int32_t type, const std::string& posixTarget);
    // A record read from the binary form.
    explicit CSymlinkData(io::io_dev_redirector_t& stream);

    bool IsValid() const { return m_type != kNoLink; }
    bool IsPosix() const { return m_type == kPosixFileLink || m_type == kPosixDirLink; }
    bool IsReparsePoint() const { return m_type == kReparsePointFile || m_type == kReparsePointDir; }
    int32_t GetType() const { return m_type; }
    uint32_t GetFlags() const { return m_flags; }
    const std::vector<char>& GetData() const { return m_data; }

    // The data as text; exc::COrselInternalError for a type other than 1 and 2.
    std::string GetPosixTarget() const;
    // Replaces the data by the text; exc::COrselInternalError for a type other than 1 and 2.
    void SetPosixTarget(const std::string& target);
    // A new shared copy of the data.
    cnt::byte_array_ptr GetRawData() const;
    // "[FILELINK->'target']", "[DIRLINK->'target']", "[REPARSEPOINT_FILE n bytes]",
    // "[REPARSEPOINT_DIR n bytes]" or "[UNKNOWN SYMLINK TYPE t, n bytes]".
    std::string ToString() const;

    void Serialize(io::io_dev_redirector_t& stream) const;
    // Replaces type and data (the flags stay). The type is stored as soon as it is read, so a
    // failure later on leaves the new type with the old data: discard the record then.
    void Deserialize(io::io_dev_redirector_t& stream);

    // The link at a local path, not followed: type 2 when it leads to a directory, else 1 (also
    // for a dangling link); the data are the target text as stored in the link.
    static CSymlinkData FromPath(const std::string& path);
    // Creates the described POSIX link at a local path, first removing a link or an empty
    // directory found there. The link is removed only once checked where it was moved aside: a file
    // renamed over the path meanwhile stays, and the creation refuses ("Another entry took the place
    // of the link at [<path>] while it was removed: it stays."); the new link is made only where
    // nothing stands (symlink), so nothing that appears there is replaced.
    void CreateLink(const std::string& path) const;

    bool operator==(const CSymlinkData&) const = default;

private:
    int32_t m_type = kNoLink;
    std::vector<char> m_data;
    uint32_t m_flags = 0;
};

}  // namespace fslib
