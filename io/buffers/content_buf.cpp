/*
 * Keeps the payload of a data block at a 4096-aligned address inside a larger pooled block. A
 * creator turns the content size into a block size by one of two policies, takes the block from
 * the buffer pool and builds the buffer in a record of the pools manager, where the constructor
 * finds the alignment shift and checks the fit. Readers share the block by reference count, and
 * that count decides at release whether the block returns to the pool.
 */
#include "io/buffers/content_buf.h"

#include <boost/make_shared.hpp>
#include <cstring>
#include <limits>

#include "core/cnt/buf_reader.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/util/checked_cast.h"
#include "io/buffers/pools_mngr.h"
#include "io/devices/exact_io.h"
#include "logging/error_reports.h"

namespace io::block {

namespace {

constexpr size_t kMaxSize = std::numeric_limits<size_t>::max();

// Bytes to skip so that the content starts on a 4096 boundary: a block at address 0x1010 has
// misalignment 16 and gets shift 4080. The result is at most 4095.
uint64_t ShiftOf(const block_t& block) {
    if (block->empty()) return 0;
    const uintptr_t start = reinterpret_cast<uintptr_t>(block->data());
    const uintptr_t misalignment = start % CContentBuf::kAlignment;
    return misalignment == 0 ? 0 : CContentBuf::kAlignment - misalignment;
}

size_t PagePolicySize(size_t size) {
    // Rounding up adds up to 4095 and the spare page another 4096, so sizes this near the top
    // would wrap round to a tiny block.
    if (size > kMaxSize - 2 * CContentBuf::kAlignment)
        throw exc::runtime_exc_t("Content size [%1] is beyond the address range.", size);
    // The spare page pays for the alignment shift: 4097 bytes round up to 2 pages and take 3, that
    // is 12288 bytes.
    return ((size + CContentBuf::kAlignment - 1) / CContentBuf::kAlignment + 1) * CContentBuf::kAlignment;
}

// reservation + factor × ⌈size / factor⌉, refused when it does not fit the address range.
bool ReservePolicySize(size_t size, size_t factor, size_t reservation, size_t& effective) {
    if (factor == 0) return false;
    // Division and remainder round up without the overflow that size + factor - 1 could have;
    // 0x40001 over 0x40000 gives 2 units.
    const size_t units = size / factor + (size % factor != 0 ? 1 : 0);
    if (units > (kMaxSize - reservation) / factor) return false;
    effective = reservation + factor * units;
    return true;
}

}  // namespace

// m_shift is computed from m_block, so it must stay declared after it: members are initialised in
// declaration order, whatever this list says.
CContentBuf::CContentBuf(block_t block, size_t size, boost::shared_ptr<bufs_pool_t> pool)
    : m_capacity(size),
      m_size(size),
      m_block(std::move(block)),
      m_pool(std::move(pool)),
      m_shift(ShiftOf(m_block)) {
    // The first test keeps the subtraction in the second from wrapping.
    if (m_block->size() < size || m_block->size() - size < m_shift)
        throw exc::runtime_exc_t(
            "Buffer is too small [%1]. Shift: [%2], Data size: [%3]. Min buffer size: [%4]", m_block->size(),
            m_shift, size, size + m_shift);
    m_data = m_block->empty() ? nullptr : m_block->data() + m_shift;
}

// A reader may still hold the block: it is then left to the reader and freed with it, so that the
// pool never hands out bytes that a reader is still reading.
void CContentBuf::GiveBack(const block_t& block, const boost::shared_ptr<bufs_pool_t>& pool) {
    // Both callers pass their pointer by reference; a copy made on the way would raise the count
    // and keep the block out of the pool.
    if (block.use_count() == 1) pool->Put(block);
}

CContentBuf::~CContentBuf() {
    if (!m_block) return;
    try {
        GiveBack(m_block, m_pool);
    } catch (const std::exception& e) {
        logging::LogError(e);
    }
}

content_buf_ptr CContentBuf::Construct(block_t block, size_t size,
                                       const boost::shared_ptr<bufs_pool_t>& pool) {
    return content_buf_ptr::Make(pool::CPoolsMngr::Instance()->GetContentBufPool(), std::move(block), size,
                                 pool);
}

content_buf_ptr CContentBuf::Create(size_t size) {
    try {
        const boost::shared_ptr<bufs_pool_t> pool = bufs_pool_t::Instance();
        return Construct(pool->GetExact(PagePolicySize(size)), size, pool);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to allocate content buf. Content size: [%1]", size, e);
    }
}

content_buf_ptr CContentBuf::CreateReserved(size_t size, size_t factor, size_t reservation) {
    // Declared outside the try so that the handler can report it; a refused policy leaves it 0.
    size_t effective = 0;
    const bool fits = ReservePolicySize(size, factor, reservation, effective);
    try {
        if (!fits)
            throw exc::runtime_exc_t("The reserve policy cannot take a block for content size [%1].", size);
        const boost::shared_ptr<bufs_pool_t> pool = bufs_pool_t::Instance();
        return Construct(pool->Get(effective), size, pool);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to allocate content buf. Content size: [%1], Allocation factor: [%2], Reservation size: "
            "[%3], "
            "Effective size: [%4]",
            size, factor, reservation, effective, e);
    }
}

content_buf_ptr CContentBuf::CreateDefault(size_t size) {
    return CreateReserved(size, kDefaultFactor, kDefaultReservation);
}

content_buf_ptr CContentBuf::Recreate(content_buf_ptr buffer, size_t size) {
    if (buffer && buffer->m_capacity >= size) {
        // Set directly because the size may rise here, which CheckShrink refuses; other pointers
        // to this record see the new size too.
        buffer->m_size = size;
        return buffer;
    }
    // Dropped before the new request, so that the old block, if this was its last pointer, can be
    // back in the pool by then.
    buffer.reset();
    return size > kPagePolicyLimit ? CreateDefault(size) : Create(size);
}

void CContentBuf::CheckShrink(size_t n) const {
    if (n > m_size) throw exc::runtime_exc_t("Failed to grow data-block buffer from [%1] to [%2]", m_size, n);
}

void CContentBuf::Resize(size_t n) {
    CheckShrink(n);
    // The test also keeps memset off the null m_data of a released buffer.
    if (n < m_size) std::memset(m_data + n, 0, m_size - n);
    m_size = n;
}

void CContentBuf::SetUsedSize(size_t n) {
    CheckShrink(n);
    m_size = n;
}

size_t CContentBuf::GetBlockRoom() const {
    return m_block ? m_block->size() - m_shift : 0;
}

void CContentBuf::CheckLimit(size_t n) const {
    if (n > GetBlockRoom())
        throw exc::runtime_exc_t("The size of the content buffer [%1] is less than the limit [%2]",
                                 GetBlockRoom(), n);
}

size_t CContentBuf::GetUsedSize(size_t serializedSize) {
    if (serializedSize < kHeaderSize)
        throw exc::runtime_exc_t(
            "Cannot calculate CContentBuf used size: serialized size [%1] cannot be smaller than header size "
            "[%2]",
            serializedSize, kHeaderSize);
    return serializedSize - kHeaderSize;
}

void CContentBuf::Serialize(io_dev_t& stream) const {
    const uint32_t length = util::checked_cast<uint32_t>(m_size);
    WriteValueTo(stream, length);
    if (length != 0) WriteExactlyTo(stream, m_data, length);
}

content_buf_ptr CContentBuf::Deserialize(io_dev_t& stream) {
    try {
        const uint32_t length = ReadValueFrom<uint32_t>(stream);
        // The length is a peer's word: it must not take a block beyond what any reader accepts.
        const uint32_t bound = cnt::GetBufReaderMaxDataSize();
        if (length > bound)
            throw exc::runtime_exc_t("The announced length [%1] of the buffer exceeds the limit [%2].",
                                     length, bound);
        // If the read below fails, the pointer's destruction sends the block back to the pool.
        content_buf_ptr buffer = CreateDefault(length);
        if (length != 0) ReadExactlyFrom(stream, buffer->m_data, length);
        return buffer;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to unserialize buffer with data.", e);
    }
}

// The copied m_block raises the use count, which makes GiveBack leave the block alone. Shift and
// size are fixed here, while the bytes stay shared.
boost::shared_ptr<CContentBufReader> CContentBuf::CreateReader() const {
    return boost::make_shared<CContentBufReader>(m_block, m_shift, m_size);
}

void CContentBuf::ReleaseBlock() {
    if (!m_block) return;
    m_capacity = 0;
    m_size = 0;
    m_data = nullptr;
    // Moved, not copied, so that GiveBack does not count an extra holder. If Put throws, the
    // members are already empty and the destructor has nothing left to do.
    const block_t block = std::move(m_block);
    const boost::shared_ptr<bufs_pool_t> pool = std::move(m_pool);
    GiveBack(block, pool);
}

CContentBufReader::CContentBufReader(block_t block, uint64_t shift, uint64_t size)
    : m_position(shift), m_end(shift + size), m_block(std::move(block)) {}

size_t CContentBufReader::Read(void* dst, size_t n) {
    const uint64_t limit = m_block ? std::min<uint64_t>(m_block->size(), m_end) : 0;
    if (m_position >= limit) return 0;
    const size_t count = static_cast<size_t>(std::min<uint64_t>(n, limit - m_position));
    std::memcpy(dst, m_block->data() + m_position, count);
    m_position += count;
    return count;
}

size_t CContentBufReader::Write(const void*, size_t) {
    throw exc::runtime_exc_t("CContentBufReader", "write");
}

}  // namespace io::block
