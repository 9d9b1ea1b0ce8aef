/*
 * Builds the four pools together, shares one manager through the cached singleton, and lets go of
 * the pools on Reset or destruction.
 */
#include "io/buffers/pools_mngr.h"

#include "io/buffers/cached_singleton.h"

namespace pool {

CPoolsMngr::CPoolsMngr()
    : m_contentBufPool(boost::make_shared<content_buf_pool_t>()),
      m_dataBlockPool(boost::make_shared<data_block_pool_t>()),
      m_fibBlockPool(boost::make_shared<fib_block_pool_t>()),
      m_digestPool(boost::make_shared<digest_pool_t>()) {}

CPoolsMngr::~CPoolsMngr() {
    m_digestPool.reset();
    m_fibBlockPool.reset();
    m_dataBlockPool.reset();
    m_contentBufPool.reset();
}

// Afterwards the accessors return null pointers, as nothing here builds the pools again. Calling
// it twice does no harm.
void CPoolsMngr::Reset() {
    m_contentBufPool.reset();
    m_dataBlockPool.reset();
    m_digestPool.reset();
    m_fibBlockPool.reset();
}

boost::shared_ptr<CPoolsMngr> CPoolsMngr::Instance() {
    return io::GetCachedSingleton<CPoolsMngr>();
}

CPoolsMngr* CPoolsMngr::GetInstancePtr() {
    return Instance().get();
}

}  // namespace pool
