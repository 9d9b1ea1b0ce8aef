/*
 * Encodes values by copying them into a growable byte array. Every append ends in WriteParts,
 * which makes room through Reserve, copies, and only then advances m_size, so an exception on the
 * way leaves the written size as it was. Array bytes from m_size on are room, not content. Direct
 * writes go around this path: BeginDirectWrite hands out a pointer into that room and
 * CommitDirectWrite advances m_size, with no append allowed in between. The attached buffers stay
 * out of the main array and leave through WriteBuffers.
 */
#include "core/cnt/buf_writer.h"

#include <bit>
#include <boost/make_shared.hpp>
#include <cstring>
#include <limits>

#include "core/exc/runtime_exc.h"
#include "core/text/parse.h"

static_assert(std::endian::native == std::endian::little, "the buffer encoding is little-endian");

namespace cnt {

namespace {
constexpr uint64_t kGrowthUnit = 1048576;  // the array grows in whole mebibytes

uint32_t ToLength(size_t n) {
    return NumericCast<uint32_t>(n);
}
}  // namespace

CBufWriter::CBufWriter() : m_buffer(boost::make_shared<array_t<char>>()) {}

CBufWriter::CBufWriter(size_t initialSize) : m_buffer(boost::make_shared<array_t<char>>(initialSize)) {}

// Does not move m_size; the caller does that once its bytes are in place. The returned pointer
// holds only until the array grows again or is replaced.
char* CBufWriter::Reserve(size_t n) {
    // Compared by subtraction, because m_size + n could wrap to a small number and pass the size
    // test below.
    if (n > std::numeric_limits<uint64_t>::max() - m_size)
        throw exc::runtime_exc_t("CBufWriter: Failed to grow buffer: %1 bytes do not fit after %2.", n,
                                 m_size);
    const uint64_t required = m_size + n;
    if (required > m_buffer->size()) {
        // Rounds up: 1048577 required bytes give 1 + 1 units, an array of 2097152 bytes, while
        // exactly 1048576 stay at one unit.
        const uint64_t units = required / kGrowthUnit + (required % kGrowthUnit != 0 ? 1 : 0);
        m_buffer->resize(units * kGrowthUnit);
    }
    return m_buffer->data() + m_size;
}

void CBufWriter::Write(const void* data, size_t n) {
    WriteParts(nullptr, 0, data, n);
}

void CBufWriter::WriteParts(const void* head, size_t headSize, const void* body, size_t bodySize) {
    if (bodySize > std::numeric_limits<size_t>::max() - headSize)
        throw exc::runtime_exc_t("CBufWriter: Failed to grow buffer: %1 bytes do not fit after %2.", bodySize,
                                 headSize);
    if (headSize + bodySize == 0) return;
    // A source inside our own array moves with it when the array grows.
    const char* begin = m_buffer->data();
    const char* src = static_cast<const char*>(body);
    const bool own = bodySize != 0 && !m_buffer->empty() && src >= begin && src < begin + m_buffer->size();
    // The offset stays valid when resize moves the array; src itself would not.
    const size_t ownOffset = own ? static_cast<size_t>(src - begin) : 0;
    char* dst = Reserve(headSize + bodySize);  // one growth: a failure leaves nothing half written
    if (own) src = m_buffer->data() + ownOffset;
    if (headSize != 0) std::memcpy(dst, head, headSize);
    // A source in the own array that reaches past m_size overlaps the destination, which memcpy
    // does not permit.
    if (bodySize != 0) std::memmove(dst + headSize, src, bodySize);
    m_size += headSize + bodySize;
}

void CBufWriter::WriteBool(bool value) {
    WriteRaw<uint8_t>(value ? 1 : 0);
}
void CBufWriter::WriteInt(int32_t value) {
    WriteRaw(value);
}
void CBufWriter::WriteInt64(int64_t value) {
    WriteRaw(value);
}
void CBufWriter::WriteUInt64(uint64_t value) {
    WriteRaw(value);
}

void CBufWriter::WriteString(const std::string& text) {
    WriteBinary(text.size(), text.data());
}

void CBufWriter::WriteBinary(size_t length, const void* data) {
    const uint32_t prefix = ToLength(length);
    WriteParts(&prefix, sizeof(prefix), data, length);
}

void CBufWriter::Append(const CBufWriter& other) {
    Write(other.m_buffer->data(), other.m_size);
}

CBufWriter::buffer_ptr CBufWriter::GetBuffer() const {
    return boost::make_shared<array_t<char>>(m_buffer->data(), m_size);
}

void CBufWriter::Clear() {
    m_buffer->clear();
    m_size = 0;
    // A later commit would store its length field in an array that is now empty, so the pending
    // block is forgotten.
    m_directPending = false;
}

void CBufWriter::Reset() {
    m_attached.clear();
    m_size = 0;
    m_directPending = false;
}

char* CBufWriter::BeginDirectWrite(size_t maxLength) {
    ToLength(maxLength);  // a block the length field cannot describe is refused up front
    char* slot = Reserve(sizeof(uint32_t) + maxLength);
    m_directPending = true;
    // Kept as an offset, since growth can move the array before the commit.
    m_directSlot = m_size;
    m_directReserved = maxLength;
    return slot + sizeof(uint32_t);
}

void CBufWriter::CommitDirectWrite(uint32_t n) {
    if (!m_directPending) return;
    // Cleared before the checks, so a refused block cannot be committed by a second call.
    m_directPending = false;
    if (n > m_directReserved)
        throw exc::runtime_exc_t(
            "CBufWriter: Failed to commit direct write: block length %1 exceeds the reserved %2 bytes.", n,
            m_directReserved);
    // m_size did not move at the begin, so an append made since then has landed on the reserved
    // bytes.
    if (m_directSlot != m_size)
        throw exc::runtime_exc_t(
            "CBufWriter: Failed to commit direct write: %1 bytes were written after the block was begun.",
            m_size - m_directSlot);
    std::memcpy(m_buffer->data() + m_directSlot, &n, sizeof(n));
    m_size += sizeof(n) + n;
}

// A null entry is written like an empty one: a length of 0 and no bytes.
void CBufWriter::WriteBuffers(IBufferSink& sink) const {
    for (const buffer_ptr& buffer : m_attached) {
        const uint32_t length = buffer ? ToLength(buffer->size()) : 0;
        sink.Write(&length, sizeof(length));
        if (length != 0) sink.Write(buffer->data(), length);
    }
}

// A pending direct write is not carried over; the copy starts with none.
boost::shared_ptr<CBufWriter> CBufWriter::Clone() const {
    auto copy = boost::make_shared<CBufWriter>();
    copy->m_size = m_size;
    *copy->m_buffer = *m_buffer;
    copy->m_attached = m_attached;
    return copy;
}

bool CBufWriter::ReplaceBuffer(const buffer_ptr& larger) {
    if (!larger || larger->empty() || m_buffer->empty() || larger->size() <= m_buffer->size()) return false;
    // The written bytes lie within the old array, which is smaller than the new one, so they fit.
    if (m_size != 0) std::memcpy(larger->data(), m_buffer->data(), m_size);
    m_buffer = larger;
    return true;
}

}  // namespace cnt
