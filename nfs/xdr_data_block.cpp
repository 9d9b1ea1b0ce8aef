/*
 * Lets a reader decode bytes held in a pooled buffer, by passing the data block calls on to it.
 */
#include "nfs/xdr_data_block.h"

#include "io/buffers/pooled_buf.h"

namespace nfs {

CXDRPooledDataBlock::CXDRPooledDataBlock(size_t size)
    : m_buffer(io::block::CPooledBuf::Create(size, io::block::bufs_pool_t::Instance())) {}

void* CXDRPooledDataBlock::GetData() {
    return m_buffer->GetData();
}

const void* CXDRPooledDataBlock::GetData() const {
    // The shared pointer gives a non-const buffer even here; the cast picks the const GetData.
    return static_cast<const io::block::CPooledBuf&>(*m_buffer).GetData();
}

size_t CXDRPooledDataBlock::GetSize() const {
    return m_buffer->GetSize();
}

void CXDRPooledDataBlock::Resize(size_t size) {
    m_buffer->Resize(size);
}

}  // namespace nfs
