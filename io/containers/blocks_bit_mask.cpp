/*
 * Keeps one bit per block of a byte range in a byte array and answers range, search and count
 * questions about it. Block and byte counts come from SizesOf, byte ranges become block ranges in
 * BlocksOf, range writes go through SetBits to Fill, and FindNext and TestBytesRange search with
 * Scan. Searches and counts stop at the block count, while index operations reach to the end of
 * the last byte. Scan, FindNth and CountBits read through a raw pointer, so they rely on the block
 * count never exceeding the bits held. Both Unserialize forms return a mask only after all its
 * bytes have arrived.
 */
#include "io/containers/blocks_bit_mask.h"

#include <algorithm>
#include <bit>
#include <boost/make_shared.hpp>
#include <cstring>

#include "core/cnt/buf_reader.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/parse.h"
#include "logging/log_section.h"
#include "logging/trace.h"

namespace cnt {

namespace {

constexpr uint64_t kWordBits = 64;
constexpr size_t kReadChunk = 1048576;
constexpr const char* kUnserializeContext = "Failed to unserialize BlockBitMask.";

// Callers pass a multiple of 64 and make sure that eight bytes exist from there on. Going through
// memcpy makes the load valid whatever the alignment of the array.
uint64_t LoadWord(const unsigned char* bytes, uint64_t bit) {
    uint64_t word;
    std::memcpy(&word, bytes + bit / 8, sizeof(word));  // little-endian: bit i of the word is block i
    return word;
}

// Does no bound check, unlike TestBit; it is for loops whose limit already proves that the byte
// exists.
bool BitOf(const unsigned char* bytes, uint64_t index) {
    return ((bytes[index / 8] >> (index % 8)) & 1u) != 0;
}

}  // namespace

// For example, 10 bytes in blocks of 4 give 3 blocks, which need 1 byte.
CBlocksBitMask::sizes_t CBlocksBitMask::SizesOf(uint64_t totalSize, uint64_t blockSize) {
    if (blockSize == 0) throw exc::runtime_exc_t("Block size of a blocks bit mask cannot be zero.");
    sizes_t sizes;
    sizes.blockCount = DivCeil(totalSize, blockSize);
    sizes.byteCount = DivCeil(sizes.blockCount, 8);
    // Multiplying back exposes a wrap: 2^64 - 1 blocks round up to 2^61 bytes, and 2^61 * 8 is 0
    // in 64 bits. Passing this test means that BitsInStore cannot wrap either.
    if (sizes.byteCount * 8 < sizes.blockCount) {
        throw exc::runtime_exc_t(
            "size_t overflow: failed to initialize blocks bit mask. Required size of the data: '%1'. Block "
            "size: '%2'.",
            totalSize, blockSize);
    }
    return sizes;
}

CBlocksBitMask::CBlocksBitMask(uint64_t totalSize, uint64_t blockSize, bool initialValue)
    : m_totalSize(totalSize), m_blockSize(blockSize) {
    const sizes_t sizes = SizesOf(totalSize, blockSize);
    m_blockCount = sizes.blockCount;
    m_bytes.assign(sizes.byteCount, initialValue ? 0xFF : 0x00);
}

CBlocksBitMask::ptr_t CBlocksBitMask::Clone() const {
    return boost::make_shared<CBlocksBitMask>(*this);
}

void CBlocksBitMask::Resize(uint64_t newTotalSize, bool fillValue) {
    // Sized first, so that a failure leaves the mask as it was.
    const sizes_t sizes = SizesOf(newTotalSize, m_blockSize);
    // The last step that can fail, so the two counts change only after it. It fills whole new
    // bytes only: growing from 3 to 5 blocks adds no byte, and blocks 3 and 4 take the bits
    // already in byte 0.
    m_bytes.resize(sizes.byteCount, fillValue ? 0xFF : 0x00);
    m_totalSize = newTotalSize;
    m_blockCount = sizes.blockCount;
}

uint64_t CBlocksBitMask::DivCeil(uint64_t a, uint64_t b) {
    if (b == 0) throw exc::runtime_exc_t("Division by zero while sizing a blocks bit mask.");
    // Uses the remainder rather than a + b - 1, which would wrap for values of a near 2^64.
    return a / b + (a % b != 0 ? 1 : 0);
}

void CBlocksBitMask::SetBit(uint64_t index, bool value) {
    // The subscript is the bound check, so the limit is the byte array and not the block count:
    // with 3 blocks in one byte, index 7 works and index 8 fails.
    unsigned char& byte = m_bytes[index / 8];
    const auto bit = static_cast<unsigned char>(1u << (index % 8));
    byte = value ? (byte | bit) : (byte & ~bit);
}

bool CBlocksBitMask::TestBit(uint64_t index) const {
    return ((m_bytes[index / 8] >> (index % 8)) & 1u) != 0;
}

// Single bits up to a byte boundary, whole bytes at once, then the remaining bits. Fill(5, 20)
// sets bits 5 to 7 one by one, byte 1 by memset, and bits 16 to 19 one by one.
void CBlocksBitMask::Fill(uint64_t first, uint64_t end, bool value) {
    for (; first < end && first % 8 != 0; ++first)
        SetBit(first, value);
    const uint64_t wholeEnd = end - end % 8;
    // wholeEnd may lie below first when the range ends inside its first byte: Fill(1, 3) arrives
    // here with first 3 and wholeEnd 0. The test keeps the subtraction from wrapping.
    if (first < wholeEnd) {
        std::memset(m_bytes.data() + first / 8, value ? 0xFF : 0x00, (wholeEnd - first) / 8);
        first = wholeEnd;
    }
    for (; first < end; ++first)
        SetBit(first, value);
}

void CBlocksBitMask::SetBits(uint64_t first, uint64_t end, bool value) {
    if (first >= end) return;
    const uint64_t existing = BitsInStore();
    if (first < existing) Fill(first, std::min(end, existing), value);
    // Names the first missing byte. With one byte held, SetBits(5, 15) has set bits 5 to 7 and
    // reports index max(5, 8) / 8 = 1.
    if (end > existing) detail::ThrowIndexOutOfBound(std::max(first, existing) / 8, m_bytes.size());
}

void CBlocksBitMask::SetBitsRange(uint64_t first, uint64_t count, bool value) {
    if (count == 0) return;
    // A wrapped sum would fall below first, and SetBits would take the range as empty.
    const uint64_t end = first + count < first ? UINT64_MAX : first + count;
    SetBits(first, end, value);
}

// With blocks of 4, offset 5 and length 2 give first 1 and end DivCeil(7, 4) = 2, which is block 1
// alone. With length 0, offset 5 still gives 1 and 2, but offset 4 gives 1 and 1, an empty range.
void CBlocksBitMask::BlocksOf(uint64_t offset, uint64_t length, uint64_t& first, uint64_t& end) const {
    const uint64_t rangeEnd = offset + length < offset ? UINT64_MAX : offset + length;
    first = offset / m_blockSize;
    end = DivCeil(rangeEnd, m_blockSize);
}

void CBlocksBitMask::SetBytesRange(uint64_t offset, uint64_t length, bool value) {
    uint64_t first = 0;
    uint64_t end = 0;
    BlocksOf(offset, length, first, end);
    SetBits(first, end, value);
}

int CBlocksBitMask::TestBytesRange(uint64_t offset, uint64_t length) const {
    if (length == 0) throw exc::runtime_exc_t("Data size cannot be zero");
    uint64_t first = 0;
    uint64_t end = 0;
    BlocksOf(offset, length, first, end);
    // The first block's bit is the reference, and Scan then looks for one that differs. TestBit
    // also fails here if even the first block has no byte.
    const bool value = TestBit(first);
    const uint64_t existing = BitsInStore();
    const uint64_t to = std::min(end, existing);
    // A difference within the existing bytes is answered before the bound is looked at, so a range
    // that runs past them fails only when its existing part is uniform.
    if (first + 1 < to && Scan(first + 1, to, !value) < to) return 0;
    if (end > existing) detail::ThrowIndexOutOfBound(existing / 8, m_bytes.size());
    return value ? 2 : 1;
}

// Goes bit by bit to a multiple of 64, then by words, then bit by bit again: from 70 to 200 it
// steps through 70 to 127, loads the word at 128 and steps through 192 to 199.
uint64_t CBlocksBitMask::Scan(uint64_t from, uint64_t to, bool value) const {
    const unsigned char* bytes = m_bytes.data();
    uint64_t i = from;
    while (i < to) {
        // The second condition keeps the word wholly below to, so no match past the limit is
        // reported and no byte beyond it is read.
        if (i % kWordBits == 0 && to - i >= kWordBits) {
            // Inverting the word when clear bits are wanted turns matches into ones, so the count
            // of trailing zeros is the distance to the first match.
            const uint64_t word = value ? LoadWord(bytes, i) : ~LoadWord(bytes, i);
            if (word != 0) return i + static_cast<uint64_t>(std::countr_zero(word));
            i += kWordBits;
            continue;
        }
        if (BitOf(bytes, i) == value) return i;
        ++i;
    }
    return to;
}

uint64_t CBlocksBitMask::FindNext(uint64_t from, bool value) const {
    return from >= m_blockCount ? m_blockCount : Scan(from, m_blockCount, value);
}

uint64_t CBlocksBitMask::FindNextNot(uint64_t from, bool value) const {
    return FindNext(from, !value);
}

uint64_t CBlocksBitMask::FindNth(uint64_t n, bool value) const {
    const unsigned char* bytes = m_bytes.data();
    uint64_t left = n;  // bits equal to value still to pass
    uint64_t i = 0;
    while (i < m_blockCount) {
        if (i % kWordBits == 0 && m_blockCount - i >= kWordBits) {
            uint64_t word = value ? LoadWord(bytes, i) : ~LoadWord(bytes, i);
            const auto count = static_cast<uint64_t>(std::popcount(word));
            // Equality moves on as well: with 3 matches in the word and left at 3, the word holds
            // matches 0 to 2 and the wanted one comes later.
            if (count <= left) {
                left -= count;
                i += kWordBits;
                continue;
            }
            // Here left is below count, so at least one match survives. In the word 10110 with
            // left 1, dropping bit 1 leaves bit 2 as the answer.
            for (; left != 0; --left)
                word &= word - 1;  // drops the lowest matching bit
            return i + static_cast<uint64_t>(std::countr_zero(word));
        }
        if (BitOf(bytes, i) == value) {
            if (left == 0) return i;
            --left;
        }
        ++i;
    }
    return m_blockCount;
}

uint64_t CBlocksBitMask::CountBits(bool value) const {
    const unsigned char* bytes = m_bytes.data();
    uint64_t set = 0;
    uint64_t i = 0;
    // i grows only while 64 blocks remain, so it cannot pass the block count and the subtraction
    // cannot wrap.
    for (; m_blockCount - i >= kWordBits; i += kWordBits)
        set += static_cast<uint64_t>(std::popcount(LoadWord(bytes, i)));
    for (; i < m_blockCount; ++i)
        set += BitOf(bytes, i) ? 1 : 0;
    return value ? set : m_blockCount - set;
}

CBlocksBitMask::ptr_t CBlocksBitMask::GetPart(uint64_t offset, uint64_t length) const {
    // Testing length first keeps m_totalSize - length from wrapping, and passing both tests means
    // that offset + length cannot overflow below.
    if (length > m_totalSize || offset > m_totalSize - length)
        throw exc::runtime_exc_t("Invalid bitmask part.");
    auto part = boost::make_shared<CBlocksBitMask>(length, m_blockSize, false);
    const uint64_t rangeEnd = offset + length;
    uint64_t first = 0;
    uint64_t end = 0;
    BlocksOf(offset, length, first, end);
    // The range ends within the total size, so end is at most the block count; the block count
    // that FindNext returns for no match therefore ends the loop.
    for (uint64_t i = FindNext(first, true); i < end; i = FindNext(i + 1, true)) {
        // The bytes of block i inside the range, relative to the part; a block i is set in the range,
        // so it starts before the range's end.
        const uint64_t blockStart = i * m_blockSize;
        // Compares the distance to the range end, so blockStart + m_blockSize is computed only
        // when it stays below rangeEnd and cannot overflow.
        const uint64_t blockEnd = rangeEnd - blockStart > m_blockSize ? blockStart + m_blockSize : rangeEnd;
        // Cuts off what lies before the range: with offset 2 and blocks of 4, block 0 covers bytes
        // 0 to 3 and yields low 0 and high 2. One block may mark two part blocks when the offset
        // is not on a boundary.
        const uint64_t low = std::max(blockStart, offset) - offset;
        const uint64_t high = blockEnd - offset;
        // An empty range inside a block still yields that block from BlocksOf; low and high are
        // then both 0 and it is skipped.
        if (low < high) part->SetBits(low / m_blockSize, DivCeil(high, m_blockSize), true);
    }
    return part;
}

void CBlocksBitMask::And(const ptr_t& other) {
    if (!other) throw exc::runtime_exc_t("Cannot combine a blocks bit mask with a null mask.");
    // Masks of different block sizes describe different things; combining them bit by bit would give a
    // wrong answer even when their block counts agree.
    if (other->m_blockSize != m_blockSize) {
        throw exc::runtime_exc_t(
            "This is masks for different essences. Blocks num %1 and block size %2 of this bitMask. Blocks "
            "num %3 and block size %4 of another bitMask",
            m_blockCount, m_blockSize, other->m_blockCount, other->m_blockSize);
    }
    if (other->m_bytes.size() < m_bytes.size())
        detail::ThrowIndexOutOfBound(other->m_bytes.size(), other->m_bytes.size());
    // Works on whole bytes, so bits beyond either block count are combined as well.
    for (size_t n = 0; n < m_bytes.size(); ++n)
        m_bytes.data()[n] &= other->m_bytes.data()[n];
}

void CBlocksBitMask::Serialize(io::binary_stream_tt& stream) const {
    stream << m_totalSize << NumericCast<uint32_t>(m_blockSize) << m_blockCount;
    if (!m_bytes.empty()) stream.WriteExactly(m_bytes.data(), m_bytes.size());
}

CBlocksBitMask::ptr_t CBlocksBitMask::Unserialize(io::binary_stream_tt& stream) {
    logging::trace_t trace(logging::default_section, "Unserializing BlockBitMask");
    try {
        uint64_t totalSize = 0;
        uint32_t blockSize = 0;
        uint64_t storedCount = 0;
        stream >> totalSize >> blockSize >> storedCount;
        // A peer's sizes must not allocate: the bytes are bounded and grow as they arrive.
        const sizes_t sizes = SizesOf(totalSize, blockSize);
        if (sizes.byteCount > GetBufReaderMaxDataSize())
            throw exc::runtime_exc_t("Invalid length of the binary data '%1'.", sizes.byteCount);
        // Starts with no bit bytes; the two counts are filled in only after the array holds what
        // they promise.
        auto mask = boost::make_shared<CBlocksBitMask>(0, blockSize, false);
        stream.ReadBytes(mask->m_bytes, sizes.byteCount);
        mask->m_totalSize = totalSize;
        mask->m_blockCount = sizes.blockCount;
        // Marks the section as completed; when an exception skips this call, the log gets a line
        // saying that it failed.
        trace.Leave();
        return mask;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(kUnserializeContext, e);
    }
}

CBlocksBitMask::ptr_t CBlocksBitMask::Unserialize(uint64_t totalSize, uint64_t blockSize,
                                                  io::IReadOnlyDev& device) {
    logging::trace_t trace(logging::default_section, "Unserializing BlockBitMask");
    try {
        auto mask = boost::make_shared<CBlocksBitMask>(totalSize, blockSize, false);
        unsigned char* bytes = mask->m_bytes.data();
        const size_t count = mask->m_bytes.size();
        // A device may deliver less than asked; only its end (0) before the last byte is a failure.
        for (size_t received = 0; received < count;) {
            const size_t chunk = std::min(count - received, kReadChunk);
            const size_t got = device.Read(bytes + received, chunk);
            // A count larger than the chunk is refused too, since it cannot describe bytes placed
            // in the space offered.
            if (got == 0 || got > chunk) io::stream_detail::ThrowShortRead(received + got, count);
            received += got;
        }
        trace.Leave();
        return mask;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(kUnserializeContext, e);
    }
}

}  // namespace cnt
