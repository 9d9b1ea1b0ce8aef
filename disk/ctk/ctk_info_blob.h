#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cnt/array.h"
#include "disk/ctk/ctk_tracker_cursor.h"
#include "io/devices/binary_stream.h"
#include "io/devices/io_dev.h"
#include "io/devices/mem_dev.h"

namespace io::ctk {

// Freezes the whole walk of a cursor into a self-contained blob and replays it later.
//
// Blob (little-endian, no padding): "ctkblb75"; uint32 description length and the description (the
// cursor's ToString); uint64 compressed size; uint64 uncompressed size; uint32 block size; uint32
// sparse flag (0 or 1); the area stream as one zlib stream at level 9.
//
// Area stream: one record per area in disk order, from block 0 to EOF without gaps: a flags byte
// (1 changed, 2 sparse, neither unchanged; 4 a swap-filter count follows, 8 a skip count follows),
// the length in blocks as an unsigned LEB128 (absent for a changed area, which is one block long),
// then the swap-filter count and the skip count when flagged. Values stay below 2^56.
class CCtkInfoBlobSerializer {
public:
    // A cursor replayed from a blob's area stream, one record at a time.
    class CDeserializedCtkTrackerCursor;

    explicit CCtkInfoBlobSerializer(const ctk_tracker_cursor_t::ptr_t& cursor);

    // Walks the cursor to its end and writes the blob. A failed walk leaves the cursor where it
    // stopped.
    void Serialize(const boost::shared_ptr<io_dev_t>& device);
    // Reads one blob. The sizes it states are not trusted: the bytes grow as they arrive, and the area
    // stream must decompress to exactly the stated size.
    static ctk_tracker_cursor_t::ptr_t Deserialize(const boost::shared_ptr<io_dev_t>& device);

private:
    ctk_tracker_cursor_t::ptr_t m_cursor;
};

class CCtkInfoBlobSerializer::CDeserializedCtkTrackerCursor : public ctk_tracker_cursor_t {
public:
    using data_ptr_t = boost::shared_ptr<std::vector<unsigned char>>;

    // data holds the decompressed area stream; a block size of 0 is refused.
    CDeserializedCtkTrackerCursor(const std::string& description, uint64_t blockSize, bool sparse,
                                  const data_ptr_t& data);

    std::string ToString() const override { return m_description + ", deserialized"; }
    bool IsEof() const override { return m_eof; }
    void GetCurrentArea(SCtkArea& area) override;
    // Adds the counts of every area passed to result (never clears it).
    void MoveTo(uint64_t target, SCtkMoveResult& result) override;
    uint64_t GetBlockSize() const override { return m_blockSize; }
    bool IsSparse() const override { return m_sparse; }

private:
    struct record_t {
        int32_t type = 0;
        uint64_t skipCount = 0;
        uint64_t swapFilterCount = 0;
        uint64_t length = 0;
    };
    // The next record, or eof when the stream has none left.
    void ReadNext();
    uint64_t AreaEnd() const { return m_areaStart + m_record.length; }

    std::string m_description;
    bool m_sparse;
    uint64_t m_blockSize;
    using data_dev_t = mem_dev_tt<std::vector<unsigned char>>;

    boost::shared_ptr<data_dev_t> m_device;
    binary_stream_tt m_data;
    record_t m_record;
    bool m_eof = false;
    uint64_t m_areaStart = 0;
    uint64_t m_position = 0;
};

namespace ctk_blob_detail {
// Unsigned LEB128 of at most 8 bytes. Failures: "Value is too large." (2^56 or more), "Encoded value is
// too large." and the binary stream's short-read and short-write texts.
void WriteVarint(binary_stream_tt& stream, uint64_t value);
uint64_t ReadVarint(binary_stream_tt& stream);
}  // namespace ctk_blob_detail

}  // namespace io::ctk
