/*
 * Freezes a cursor's walk into a blob and replays it. Serialize drives the cursor from where it
 * stands to EOF, encodes one record per area in memory, then deflates the records and writes them
 * behind a header. Deserialize reads the fields back in the same order, inflates the records and
 * hands them to a replay cursor, which keeps one decoded record at a time. That cursor's area runs
 * from m_areaStart for the record's length, and m_position moves inside it. WriteAreaRecord and
 * ReadNext mirror each other, so a change to one needs the same change in the other.
 */
#include "disk/ctk/ctk_info_blob.h"

#include <boost/make_shared.hpp>
#include <cstring>
#include <limits>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "core/text/parse.h"
#include "logging/log_section.h"
#include "xml/zlib_blocks.h"

namespace io::ctk {

namespace {

// Has no terminating zero, so sizeof gives exactly the eight bytes that are written and compared.
constexpr char kBlobMagic[8] = {'c', 't', 'k', 'b', 'l', 'b', '7', '5'};
// Tied to kVarintMaxBytes: eight bytes of seven payload bits hold 56 bits. Raising one alone would
// break the match between what is written and what can be read.
constexpr uint64_t kVarintLimit = uint64_t{1} << 56;
constexpr size_t kVarintMaxBytes = 8;

constexpr uint8_t kFlagChanged = 1;
constexpr uint8_t kFlagSparse = 2;
constexpr uint8_t kFlagSwapFilterCount = 4;
constexpr uint8_t kFlagSkipCount = 8;

using byte_array_t = cnt::array_t<char>;
using array_dev_t = mem_dev_tt<byte_array_t>;

void WriteAreaRecord(binary_stream_tt& stream, const SCtkArea& area, const SCtkMoveResult& moved) {
    // A changed area is the flags byte alone: the reader takes its length as 1, and counts its
    // move returned are not stored.
    if (area.type == kAreaChanged) {
        stream << kFlagChanged;
        return;
    }
    // Without this check an unknown type would get flags 0 and be replayed as unchanged.
    if (area.type != kAreaSparse && area.type != kAreaUnchanged)
        throw exc::runtime_exc_t("Unexpected area type.");
    uint8_t flags = area.type == kAreaSparse ? kFlagSparse : 0;
    if (moved.swapFilterCount != 0) flags |= kFlagSwapFilterCount;
    if (moved.skipCount != 0) flags |= kFlagSkipCount;
    stream << flags;
    ctk_blob_detail::WriteVarint(stream, area.endBlock - area.block);
    // Swap-filter count before skip count, the order ReadNext expects; a zero count has no flag
    // and takes no bytes.
    if (moved.swapFilterCount != 0) ctk_blob_detail::WriteVarint(stream, moved.swapFilterCount);
    if (moved.skipCount != 0) ctk_blob_detail::WriteVarint(stream, moved.skipCount);
}

}  // namespace

namespace ctk_blob_detail {

// Low seven bits go first, and 0x80 marks that more follow: 300 gives 0xAC (44 with the mark),
// then 0x02. The loop tests at its end so that 0 still writes one byte.
void WriteVarint(binary_stream_tt& stream, uint64_t value) {
    if (value >= kVarintLimit) throw exc::runtime_exc_t("Value is too large.");
    do {
        uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value != 0) byte |= 0x80;
        stream.WriteExactly(&byte, 1);
    } while (value != 0);
}

uint64_t ReadVarint(binary_stream_tt& stream) {
    uint64_t value = 0;
    for (size_t i = 0; i < kVarintMaxBytes; ++i) {
        uint8_t byte = 0;
        stream.ReadExactly(&byte, 1);
        // The shift reaches at most 49, so the seven bits always fit into the 64-bit value.
        value |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) return value;
    }
    throw exc::runtime_exc_t("Encoded value is too large.");
}

}  // namespace ctk_blob_detail

CCtkInfoBlobSerializer::CCtkInfoBlobSerializer(const ctk_tracker_cursor_t::ptr_t& cursor) : m_cursor(cursor) {
    if (!m_cursor) throw exc::runtime_exc_t("CTK tracker is null.");
}

// The records are collected in memory first because the header states both sizes ahead of them;
// the device gets its first byte only after the walk and the compression have succeeded.
void CCtkInfoBlobSerializer::Serialize(const boost::shared_ptr<io_dev_t>& device) {
    const auto areas = boost::make_shared<array_dev_t>();
    binary_stream_tt areaStream(areas);
    while (!m_cursor->IsEof()) {
        SCtkArea area;
        m_cursor->GetCurrentArea(area);
        // Fresh for each area, as cursors may add to it. The counts are known only after the move,
        // so the record is written last.
        SCtkMoveResult moved;
        m_cursor->MoveTo(area.endBlock, moved);
        WriteAreaRecord(areaStream, area, moved);
    }

    const byte_array_t& plain = *areas->GetBuffer();
    const auto compressed = boost::make_shared<std::vector<unsigned char>>();
    size_t compressedSize = 0;
    util::DeflateBlock(plain.data(), plain.size(), compressed, compressedSize);
    logging::default_section.Message(
        FormatMessage("Serialized tracker data size (compressed): [%1].", compressedSize));

    const std::string description = m_cursor->ToString();
    binary_stream_tt out(device);
    out.WriteExactly(kBlobMagic, sizeof(kBlobMagic));
    out << NumericCast<uint32_t>(description.size());
    if (!description.empty()) out.WriteExactly(description.data(), description.size());
    // The casts fix the width of each stored field: 8, 8, 4 and 4 bytes. A block size that does
    // not fit into 32 bits makes NumericCast throw.
    out << static_cast<uint64_t>(compressedSize) << static_cast<uint64_t>(plain.size())
        << NumericCast<uint32_t>(m_cursor->GetBlockSize())
        << static_cast<uint32_t>(m_cursor->IsSparse() ? 1 : 0);
    if (compressedSize != 0) out.WriteExactly(compressed->data(), compressedSize);
}

ctk_tracker_cursor_t::ptr_t CCtkInfoBlobSerializer::Deserialize(const boost::shared_ptr<io_dev_t>& device) {
    binary_stream_tt in(device);
    char magic[sizeof(kBlobMagic)] = {};
    in.ReadExactly(magic, sizeof(magic));
    // Checked before the other fields, so that a different layout is not read as lengths and
    // sizes.
    if (std::memcmp(magic, kBlobMagic, sizeof(kBlobMagic)) != 0)
        throw exc::runtime_exc_t("CTK information blob version is not supported.");

    std::string description;
    in.ReadString(description);
    uint64_t compressedSize = 0;
    uint64_t plainSize = 0;
    uint32_t blockSize = 0;
    uint32_t sparse = 0;
    in >> compressedSize >> plainSize >> blockSize >> sparse;

    // Grown as the bytes arrive: a stated size the device does not hold fails on the short read.
    std::vector<unsigned char> compressed;
    in.ReadBytes(compressed, NumericCast<size_t>(compressedSize));
    const auto plain = boost::make_shared<std::vector<unsigned char>>();
    // False means the stream did not inflate to exactly the stated size; data that is no zlib
    // stream throws zlib's own error instead.
    if (!util::InflateBlockExact(compressed.data(), compressed.size(), NumericCast<size_t>(plainSize), plain))
        throw exc::runtime_exc_t("Failed to decompress CTK information blob.");
    return boost::make_shared<CDeserializedCtkTrackerCursor>(description, blockSize, sparse != 0, plain);
}

// Null data counts as an empty stream, which gives a cursor at EOF. m_device must stay declared
// before m_data, which is built from it.
CCtkInfoBlobSerializer::CDeserializedCtkTrackerCursor::CDeserializedCtkTrackerCursor(
    const std::string& description, uint64_t blockSize, bool sparse, const data_ptr_t& data)
    : m_description(description),
      m_sparse(sparse),
      m_blockSize(CheckedBlockSize(blockSize)),
      m_device(
          boost::make_shared<data_dev_t>(data ? data : boost::make_shared<std::vector<unsigned char>>())),
      m_data(m_device) {
    logging::default_section.Message(
        FormatMessage("Deserialized tracker data size: [%1].", m_device->GetRemaining()));
    // Loads the first record, so IsEof and GetCurrentArea answer correctly before any move. It
    // comes after the log line, which reports the bytes still unread.
    ReadNext();
}

void CCtkInfoBlobSerializer::CDeserializedCtkTrackerCursor::ReadNext() {
    // The end is accepted only between records; a record cut short fails in the reads below.
    if (m_device->GetRemaining() == 0) {
        m_eof = true;
        return;
    }
    uint8_t flags = 0;
    m_data >> flags;
    // Decoded into a local, so a failure part way leaves m_record as it was.
    record_t record;
    if ((flags & kFlagChanged) != 0) {
        record.type = kAreaChanged;
        record.length = 1;
    } else {
        record.length = ctk_blob_detail::ReadVarint(m_data);
        record.type = (flags & kFlagSparse) != 0 ? kAreaSparse : kAreaUnchanged;
    }
    if ((flags & kFlagSwapFilterCount) != 0) record.swapFilterCount = ctk_blob_detail::ReadVarint(m_data);
    if ((flags & kFlagSkipCount) != 0) record.skipCount = ctk_blob_detail::ReadVarint(m_data);
    // Lengths are below 2^56, so only a blob of very many records can carry the areas past the last
    // block number.
    if (record.length > std::numeric_limits<uint64_t>::max() - m_areaStart)
        throw exc::runtime_exc_t("CTK information blob describes areas beyond the largest block number.");
    m_record = record;
}

void CCtkInfoBlobSerializer::CDeserializedCtkTrackerCursor::GetCurrentArea(SCtkArea& area) {
    if (m_eof) throw exc::runtime_exc_t("Unable to get current tracker position: EOF reached.");
    const uint64_t end = AreaEnd();
    // Refuses, for example, a first record of length 0: position 0 is not below end 0.
    if (m_position < m_areaStart || m_position >= end)
        throw exc::runtime_exc_t(
            "Current block is beyond current area boundary. Current block id: [%1]. Area: [%2-%3].",
            m_position, m_areaStart, end);
    // Reports from the position, not from the area's start: after a move to 1 inside [0, 2) the
    // area is [1, 2).
    area.block = m_position;
    area.type = m_record.type;
    area.endBlock = end;
}

void CCtkInfoBlobSerializer::CDeserializedCtkTrackerCursor::MoveTo(uint64_t target, SCtkMoveResult& result) {
    if (target < m_position) throw exc::runtime_exc_t("Unable to move CTK tracker backwards.");
    m_position = target;
    // The end is exclusive, so a target equal to it already leaves the area. A move that stops
    // inside an area adds no counts; one that goes past several adds them all.
    while (!m_eof && target >= AreaEnd()) {
        result.skipCount += m_record.skipCount;
        result.swapFilterCount += m_record.swapFilterCount;
        // Must come before ReadNext, which checks the next length against the new start, and after
        // the counts are taken, since ReadNext replaces the record.
        m_areaStart += m_record.length;
        ReadNext();
    }
}

}  // namespace io::ctk
