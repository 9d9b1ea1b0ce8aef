#include "io/buffers/pooled_buf.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>
#include <limits>

#include "logging/error_reports.h"

namespace io::block {

CPooledBuf::CPooledBuf() : m_storage(cnt::MakeSharedArray(0)), m_pool(bufs_pool_t::Instance()) {}

CPooledBuf::CPooledBuf(size_t size, const boost::shared_ptr<bufs_pool_t>& pool)
    : m_storage(pool->Get(size)), m_pool(pool), m_size(size) {}

CPooledBuf::CPooledBuf(const CPooledBuf& other)
    : m_storage(other.m_storage),
      m_pool(other.m_pool),
      m_size(other.m_size),
      m_growFactor(other.m_growFactor) {}

CPooledBuf& CPooledBuf::operator=(const CPooledBuf& other) {
    if (&other == this) return *this;
    GiveBackIfOnlyHolder();
    m_storage = other.m_storage;
    m_pool = other.m_pool;
    m_size = other.m_size;
    return *this;
}

CPooledBuf::~CPooledBuf() {
    try {
        GiveBackIfOnlyHolder();
    } catch (const std::exception& e) {
        // The block is freed instead of pooled; nothing else is lost.
        logging::LogError("CPooledBuf: Failed to give the storage back to the buffer pool.", e);
    }
}

void CPooledBuf::GiveBackIfOnlyHolder() {
    if (IsOnlyHolder()) m_pool->Put(m_storage);
}

boost::shared_ptr<CPooledBuf> CPooledBuf::Create(size_t size, const boost::shared_ptr<bufs_pool_t>& pool) {
    return boost::make_shared<CPooledBuf>(size, pool);
}

block_t CPooledBuf::AllocateStorage(size_t size, const boost::shared_ptr<bufs_pool_t>& pool) {
    return pool->Get(size);
}

const void* CPooledBuf::GetData() const {
    return m_storage->GetData();
}

void* CPooledBuf::GetData() {
    return m_storage->GetData();
}

size_t CPooledBuf::GetNewCapacity(size_t required) const {
    const double grown = static_cast<double>(m_storage->size()) * m_growFactor;
    // A factor that overflows the address range asks for no more than required.
    if (!(grown < static_cast<double>(std::numeric_limits<size_t>::max()))) return required;
    return std::max(required, static_cast<size_t>(grown));
}

void CPooledBuf::Resize(size_t n) {
    const bool onlyHolder = IsOnlyHolder();
    if (onlyHolder && n <= m_storage->capacity()) {
        if (n > m_storage->size()) m_storage->resize(n);
        m_size = n;
        return;
    }
    block_t fresh = m_pool->Get(GetNewCapacity(n));
    // Only what the new size keeps: with a grow factor below 1 the new block may be smaller than
    // the bytes in use.
    const size_t kept = std::min(m_size, n);
    if (kept != 0) std::memcpy(fresh->data(), m_storage->data(), kept);
    block_t old = std::move(m_storage);
    m_storage = std::move(fresh);
    if (onlyHolder) m_pool->Put(old);
    m_size = n;
}

}  // namespace io::block
