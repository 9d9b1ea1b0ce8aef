#pragma once

#include <boost/shared_ptr.hpp>

#include "core/digest/digest.h"
#include "io/buffers/content_buf.h"
#include "io/buffers/obj_pool.h"
#include "io/buffers/obj_pool_ex.h"

namespace io::block {
class CDataBlock;
class CFibBlock;
}  // namespace io::block

namespace pool {

// The process's one pool of each pooled type, kept by the singleton manager. Objects handed out
// keep their pool alive through their pointers, so a pool outlives Reset until its last pointer goes.
//
// The accessors copy shared pointers without a lock: call Reset only when no other thread uses the
// manager.
class CPoolsMngr {
public:
    using content_buf_pool_t = TObjPoolEx<io::block::CContentBuf>;
    // The block types sit in a layer above this one: their pools destroy objects through the
    // function each object brought along (see CObjPool), so they can be made here.
    using data_block_pool_t = CObjPool<io::block::CDataBlock>;
    using fib_block_pool_t = CObjPool<io::block::CFibBlock>;
    using digest_pool_t = CObjPool<digest::digest_t>;

    CPoolsMngr();
    CPoolsMngr(const CPoolsMngr&) = delete;
    CPoolsMngr& operator=(const CPoolsMngr&) = delete;
    ~CPoolsMngr();

    boost::shared_ptr<content_buf_pool_t> GetContentBufPool() const { return m_contentBufPool; }
    boost::shared_ptr<data_block_pool_t> GetDataBlockPool() const { return m_dataBlockPool; }
    boost::shared_ptr<fib_block_pool_t> GetFibBlockPool() const { return m_fibBlockPool; }
    boost::shared_ptr<digest_pool_t> GetDigestPool() const { return m_digestPool; }

    // Drops the manager's references to its pools.
    void Reset();

    // The process-wide manager (the singleton manager's failures pass through unchanged).
    static boost::shared_ptr<CPoolsMngr> Instance();
    // The same object; the singleton manager's reference keeps it alive.
    static CPoolsMngr* GetInstancePtr();

private:
    boost::shared_ptr<content_buf_pool_t> m_contentBufPool;
    boost::shared_ptr<data_block_pool_t> m_dataBlockPool;
    boost::shared_ptr<fib_block_pool_t> m_fibBlockPool;
    boost::shared_ptr<digest_pool_t> m_digestPool;
};

}  // namespace pool
