#pragma once

#include <boost/shared_ptr.hpp>

#include "core/digest/digest.h"
#include "io/buffers/content_buf.h"
#include "io/buffers/obj_pool.h"
#include "io/buffers/obj_pool_ex.h"

namespace pool {

// The process's one pool of each pooled type, kept by the singleton manager. Objects handed out
// keep their pool alive through their pointers, so a pool outlives Reset until its last pointer goes.
//
// The accessors copy shared pointers without a lock: call Reset only when no other thread uses the
// manager.
class CPoolsMngr {
public:
    using content_buf_pool_t = TObjPoolEx<io::block::CContentBuf>;
    using digest_pool_t = CObjPool<digest::digest_t>;

    CPoolsMngr();
    CPoolsMngr(const CPoolsMngr&) = delete;
    CPoolsMngr& operator=(const CPoolsMngr&) = delete;
    ~CPoolsMngr();

    boost::shared_ptr<content_buf_pool_t> GetContentBufPool() const { return m_contentBufPool; }
    boost::shared_ptr<digest_pool_t> GetDigestPool() const { return m_digestPool; }

    // Drops the manager's references to its pools.
    void Reset();

    // The process-wide manager (the singleton manager's failures pass through unchanged).
    static boost::shared_ptr<CPoolsMngr> Instance();
    // The same object; the singleton manager's reference keeps it alive.
    static CPoolsMngr* GetInstancePtr();

private:
    boost::shared_ptr<content_buf_pool_t> m_contentBufPool;
    boost::shared_ptr<digest_pool_t> m_digestPool;
};

}  // namespace pool
