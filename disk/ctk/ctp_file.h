#pragma once

#include <array>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "core/guid/guid.h"
#include "posix/files/posix_file.h"

namespace disklib::ctk::detail {

// The 512-byte header of a CTP change-tracking file, exactly as it lies in the file (little-endian):
//   0 signature "CtpFile "   16 version (1)   24 block size   32 tracked file size
//   40 generation GUID (bytes in the order of its text form)   56 revision (signed)
// Bytes 8 to 15 and 64 to 511 belong to the driver that writes the files.
struct ctp_info_t {
    static constexpr size_t kSize = 512;
    // "CtpFile " read as one little-endian number.
    static constexpr uint64_t kSignature = 0x20656c6946707443ULL;
    static constexpr uint64_t kVersion = 1;

    std::array<uint8_t, kSize> bytes{};

    uint64_t GetSignature() const { return U64At(0); }
    uint64_t GetVersion() const { return U64At(16); }
    uint64_t GetBlockSize() const { return U64At(24); }
    uint64_t GetTrackedFileSize() const { return U64At(32); }
    guid::guid_t GetGeneration() const;
    int64_t GetRevision() const { return static_cast<int64_t>(U64At(56)); }

private:
    uint64_t U64At(size_t offset) const;
};

// One open CTP file: the header read when it was opened and the file for its index records, one
// 16-bit changes index per block of the tracked file, from byte 512 on. The system only reads these
// files. One thread at a time; the file closes when the last holder lets the object go.
class CCtpFileRw {
public:
    using ptr_t = boost::shared_ptr<CCtpFileRw>;

    CCtpFileRw(const posix::posix_file_ptr_t& file, const boost::shared_ptr<ctp_info_t>& info)
        : m_file(file), m_info(info) {}

    const ctp_info_t& GetInfo() const { return *m_info; }
    // Bytes after the header: twice the record count, plus one for an odd file size.
    uint64_t GetIndexAreaSize() const;
    // Reads up to count records from record first on, with one positioning and one read, and returns
    // how many arrived: fewer at the end of the file, none from beyond it.
    uint64_t ReadIndexRecords(uint64_t first, uint16_t* records, uint64_t count);

private:
    posix::posix_file_ptr_t m_file;
    boost::shared_ptr<ctp_info_t> m_info;
};

// Opens a CTP file and checks its signature and version; readOnly false opens an existing file for
// writing too (no caller needs that). Nothing stays open when the header is refused.
CCtpFileRw::ptr_t OpenCtpFile(const std::string& path, bool readOnly);

}  // namespace disklib::ctk::detail
