#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util/range.h"
#include "xml/xml_node.h"

namespace disklib::ctk {

// The changed areas of a VMware disk as dumped to an XML file ("changedExtents" with one "extent"
// per area, attributes "startOffset" and "length" in bytes), walked block by block. Owned by the
// tracker that made it; no lock, one thread at a time.
class CViDiskChangedExtents {
public:
    // Loads the file at once; a block size of 0 is refused.
    CViDiskChangedExtents(uint64_t blockSize, const std::string& path);

    // The extents, sorted by start (the walk moves forward only, so an unsorted dump would skip
    // blocks), replacing what was loaded before.
    void Load(const std::string& path);
    // The next block that holds changed bytes, each once, ascending; false when none is left. Extents of
    // no bytes hold none.
    bool FindNextChangedBlock(uint64_t& block);
    static void SaveChangedExtents(const xmlpp::CXmlNode& parent,
                                   const std::vector<util::rangeset_t>& extents);
    std::string DescribeChangedExtents() const;
    // 1 when the block begins at or after the extent's end, 0 when they overlap, 2 when the extent
    // begins at or after the block's end.
    int GetBlockPosition(uint64_t block, const util::rangeset_t& extent) const;
    // The block the walk last reported; none before its first call. Unsigned: with small blocks an
    // extent near the top of the range has block numbers beyond the signed range.
    std::optional<uint64_t> GetCurrentBlock() const { return m_currentBlock; }
    const std::vector<util::rangeset_t>& GetExtents() const { return m_extents; }

private:
    std::vector<util::rangeset_t> m_extents;
    uint64_t m_blockSize;
    size_t m_currentExtent = 0;
    std::optional<uint64_t> m_currentBlock;
    uint64_t m_changedBytes = 0;
};

}  // namespace disklib::ctk
