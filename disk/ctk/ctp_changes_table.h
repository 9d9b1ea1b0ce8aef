#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "core/guid/guid.h"
#include "core/util/range.h"
#include "disk/ctk/range_marker.h"
#include "io/containers/blocks_bit_mask.h"

namespace io {
class CCoutMultiplexor;
}

namespace disklib::ctk::spec {
class CVhdFileCtkParams;
}

namespace disklib::ctk::detail {

// One CTP file to apply, with the changes index that was current at the previous backup: a block
// whose record is at or above it has changed since. The generation only names the file in logs.
struct SCtpFileRef {
    std::string path;
    guid::guid_t generation;
    uint16_t initialIndex = 0;
};
using ctp_file_refs_t = std::vector<SCtpFileRef>;

// The CTP files of one VHD or VHDX file's parameters, in their order, each generation id parsed.
ctp_file_refs_t MakeCtpFileRefs(const spec::CVhdFileCtkParams& params);

// The blocks of a tracked file (a VHD or VHDX image) that changed since the previous backup, by the
// union of its CTP files: one bit per CTP block, set = changed; a block beyond the matrix counts as
// changed. Loaded once, then only read; the CTP files are closed by then. No lock: one thread at a time.
class CCtpChangesTable {
public:
    using ptr_t = boost::shared_ptr<CCtpChangesTable>;

    CCtpChangesTable(const std::string& path, const cnt::CBlocksBitMask::ptr_t& matrix)
        : m_matrix(matrix), m_path(path) {}

    const cnt::CBlocksBitMask::ptr_t& GetMatrix() const { return m_matrix; }
    // The first CTP file of the list: it names the table in failure texts.
    const std::string& GetPath() const { return m_path; }
    bool IsBlockChanged(uint64_t block) const;

    // Marks the changed blocks of the tracked file's [fileOffset, fileOffset + size), moved to
    // diskOffset, through the marker, block by block clipped to the area; blocks the marker reports
    // as covered already are skipped.
    void EnumChangedAreas(uint64_t diskOffset, uint64_t fileOffset, uint64_t size,
                          CBlocksBitMaskRangeMarker::ptr_t* marker) const;
    // The same; false (the failure logged) instead of a failure.
    bool EnumChangedAreasWrap(uint64_t diskOffset, uint64_t fileOffset, uint64_t size,
                              CBlocksBitMaskRangeMarker::ptr_t marker) const;

private:
    cnt::CBlocksBitMask::ptr_t m_matrix;
    std::string m_path;
};

// The union of the CTP files of one tracked file; the first file's header sizes the matrix. Throws on
// every failure and hands out nothing partly loaded.
CCtpChangesTable::ptr_t LoadCtpChangesTable(const ctp_file_refs_t& files);
// From one CTP file.
CCtpChangesTable::ptr_t LoadCtpChangesTable(const std::string& path, const guid::guid_t& generation,
                                            uint16_t initialIndex);
// Never throw: an empty pointer after logging the failure.
CCtpChangesTable::ptr_t TryLoadCtpChangesTable(const ctp_file_refs_t& files);
CCtpChangesTable::ptr_t TryLoadCtpChangesTable(const std::string& path, const guid::guid_t& generation,
                                               uint16_t initialIndex);
// Also tells the agent's controller, as an asynchronous notification, that change tracking is off.
CCtpChangesTable::ptr_t TryLoadCtpChangesTableNotify(
    const ctp_file_refs_t& files, const boost::shared_ptr<io::CCoutMultiplexor>& multiplexor);

// The tracked file's latest size: per generation the header of the greatest revision, and of those the
// greatest size; 0 for no files.
int64_t GetLatestTrackedFileSize(const ctp_file_refs_t& files);

// The changed blocks as normalised byte ranges of the tracked file; the last may reach to the end of
// its block. Empty for no table.
boost::shared_ptr<std::vector<util::rangeset_t>> ChangesTableToRanges(const CCtpChangesTable::ptr_t& table);

}  // namespace disklib::ctk::detail
