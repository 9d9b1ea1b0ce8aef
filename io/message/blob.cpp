/*
 * Keeps a byte sequence in a pooled block and moves it to and from two kinds of stream, in both
 * cases as a 4-byte length in host byte order followed by the bytes. The factories forward to the
 * constructors, which settle the pool and check a requested size before a block is taken. Growth
 * after construction goes through Resize or Reserve, and both Read methods store their bytes
 * through Resize, so the same limit holds for lengths that come from input.
 */
#include "io/message/blob.h"

#include <algorithm>
#include <boost/core/demangle.hpp>
#include <boost/make_shared.hpp>
#include <cstring>
#include <typeinfo>

#include "core/exc/internal_error.h"
#include "io/devices/arriving_bytes.h"
#include "io/message/serialization_stream.h"

namespace io::message {

namespace {

// Hands back the same reference, so a temporary pool passed in an initialiser lives until m_pool
// has copied it.
const Blob::pool_ptr& CheckedPool(const Blob::pool_ptr& pool) {
    if (!pool)
        throw exc::COrselInternalError("{} is null", boost::core::demangle(typeid(Blob::pool_ptr).name()));
    return pool;
}

void CheckNewSize(size_t size) {
    if (size >= Blob::kSizeLimit)
        throw exc::COrselInternalError("Failed to create blob. Max blob size: [{}], New blob size: [{}]",
                                       Blob::kSizeLimit, size);
}

}  // namespace

Blob::Blob(size_t size, int init, const pool_ptr& pool) : m_pool(CheckedPool(pool)) {
    CheckNewSize(size);
    if (size != 0) {
        m_buffer = io::block::CPooledBuf::Create(size, m_pool);
        if (init == kZeroFill) std::memset(m_buffer->GetData(), 0, size);
    }
    m_length = size;
}

Blob::Blob(const pool_ptr& pool) : m_pool(CheckedPool(pool)) {}

// With a null buffer the pool is null too, so CheckedPool throws and a wrapped blob starts out
// with storage.
Blob::Blob(const boost::shared_ptr<io::block::CPooledBuf>& buffer, size_t length)
    : m_pool(CheckedPool(buffer ? buffer->GetPool() : pool_ptr())), m_buffer(buffer), m_length(length) {}

Blob::Blob(const void* data, size_t size) : m_pool(CheckedPool(io::block::bufs_pool_t::Instance())) {
    CheckNewSize(size);
    if (size != 0) {
        m_buffer = io::block::CPooledBuf::Create(size, m_pool);
        std::memcpy(m_buffer->GetData(), data, size);
    }
    m_length = size;
}

boost::shared_ptr<Blob> Blob::Create(size_t size, int init) {
    return boost::make_shared<Blob>(size, init, io::block::bufs_pool_t::Instance());
}

boost::shared_ptr<Blob> Blob::Create(size_t size, int init, const pool_ptr& pool) {
    return boost::make_shared<Blob>(size, init, pool);
}

boost::shared_ptr<Blob> Blob::Create(const pool_ptr& pool) {
    return boost::make_shared<Blob>(pool);
}

boost::shared_ptr<Blob> Blob::Create() {
    return boost::make_shared<Blob>(io::block::bufs_pool_t::Instance());
}

boost::shared_ptr<Blob> Blob::Create(const void* data, size_t size) {
    return boost::make_shared<Blob>(data, size);
}

void* Blob::GetData() {
    return m_buffer ? m_buffer->GetData() : nullptr;
}

const void* Blob::GetData() const {
    return m_buffer ? m_buffer->GetData() : nullptr;
}

size_t Blob::GetCapacity() const {
    return m_buffer ? m_buffer->GetSize() : 0;
}

// The length is assigned last, so a refused size or a failed allocation leaves the old length.
// With capacity 100 and length 100, Resize(10) keeps the block and a later Resize(100) allocates
// nothing.
void Blob::Resize(size_t size) {
    if (size >= kSizeLimit)
        throw exc::COrselInternalError("Failed to resize buffer. Max blob size: [{}], New blob size: [{}]",
                                       kSizeLimit, size);
    if (size == 0) {
        m_buffer.reset();
    } else if (!m_buffer) {
        m_buffer = io::block::CPooledBuf::Create(size, m_pool);
    } else if (m_buffer->GetSize() < size) {
        m_buffer->Resize(size);
    }
    m_length = size;
}

void Blob::Reserve(size_t size) {
    if (size >= kSizeLimit)
        throw exc::COrselInternalError("Failed to reserve buffer. Max blob size: [{}], Reserve size: [{}]",
                                       kSizeLimit, size);
    // Unlike Resize(0), a request for 0 bytes keeps the present block.
    if (size == 0) return;
    if (!m_buffer) {
        m_buffer = io::block::CPooledBuf::Create(size, m_pool);
    } else if (m_buffer->GetSize() < size) {
        m_buffer->Resize(size);
    }
}

boost::shared_ptr<buffers::IDataBuffer> Blob::Detach() {
    if (!m_buffer) return {};
    // Trims the block first, because its receiver learns the byte count from the block's own size:
    // length 4 in a block taken for 6 is handed out as 4.
    m_buffer->Resize(m_length);
    boost::shared_ptr<buffers::IDataBuffer> detached = std::move(m_buffer);
    m_buffer.reset();
    m_length = 0;
    return detached;
}

void Blob::Write(CSerializationStream& stream) const {
    const uint32_t length = static_cast<uint32_t>(m_length);
    stream.Write(&length, sizeof(length));
    // The cast holds for a length under kSizeLimit: at most 0x7FFFFFFA, which int32_t can
    // represent.
    if (m_length != 0) stream.Write(GetData(), static_cast<int32_t>(m_length));
}

void Blob::Read(CSerializationStream& stream) {
    uint32_t length = 0;
    stream.Read(&length, sizeof(length));
    // The bytes are in the frame already or not at all: nothing is allocated for a length beyond it.
    if (length > static_cast<uint32_t>(stream.GetRemaining()))
        throw exc::runtime_exc_t("CSerializationStream::Read(): Failed to read from buffer, not enough data");
    Resize(length);
    if (length != 0) stream.Read(GetData(), static_cast<int32_t>(length));
}

void Blob::Write(io::binary_stream_tt& stream) const {
    const uint32_t length = static_cast<uint32_t>(m_length);
    stream.WriteExactly(&length, sizeof(length));
    if (m_length != 0) stream.WriteExactly(GetData(), m_length);
}

void Blob::Read(io::binary_stream_tt& stream) {
    uint32_t length = 0;
    stream.ReadExactly(&length, sizeof(length));
    // Resize throws here, so a length at or over the limit ends before ReadArrivingBytes asks for
    // storage.
    if (length >= kSizeLimit) Resize(length);  // refused with the limit text
    io::ReadArrivingBytes(stream, length, [this](size_t size) {
        // Growth may move the block, hence the pointer is fetched after Resize.
        Resize(size);
        return static_cast<char*>(GetData());
    });
}

std::string Blob::ToString() const {
    return "(Blob) Length = " + std::to_string(m_length) + ", Capacity = " + std::to_string(GetCapacity());
}

}  // namespace io::message
