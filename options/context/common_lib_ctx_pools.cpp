// CCommonLibCtx: connection pools by id and the GUID set, under the pool lock.

#include "core/exc/runtime_exc.h"
#include "logging/log_section.h"
#include "logging/trace.h"
#include "options/context/common_lib_ctx.h"

uint32_t CCommonLibCtx::FindFreePoolId() {
    std::lock_guard<std::recursive_mutex> lock(m_poolLock);
    for (uint32_t id = 1; id <= kMaxSearchedPoolId; ++id) {
        if (m_pools.count(id) == 0) return id;
    }
    throw exc::runtime_exc_t("Cannot find free pool id.");
}

uint32_t CCommonLibCtx::FindFreePoolId(uint32_t startId) {
    std::lock_guard<std::recursive_mutex> lock(m_poolLock);
    for (uint32_t id = startId; id <= kMaxSearchedPoolId; ++id) {
        if (m_pools.count(id) == 0) return id;
    }
    throw exc::runtime_exc_t("Cannot find free pool id ( check started from pool id '%1').",
                             static_cast<int32_t>(startId));
}

bool CCommonLibCtx::IsPoolIdFree(uint32_t id) {
    std::lock_guard<std::recursive_mutex> lock(m_poolLock);
    return m_pools.count(id) == 0;
}

void CCommonLibCtx::SetPool(uint32_t id, const boost::weak_ptr<io::io_dev_pool_t>& pool) {
    std::lock_guard<std::recursive_mutex> lock(m_poolLock);
    m_pools[id] = pool;
}

uint32_t CCommonLibCtx::AddPool(uint32_t startId, const boost::shared_ptr<io::io_dev_pool_t>& pool) {
    std::lock_guard<std::recursive_mutex> lock(m_poolLock);
    const uint32_t id = FindFreePoolId(startId);
    SetPool(id, pool);
    return id;
}

int32_t CCommonLibCtx::CreatePool(uint32_t startId, bool useDefaultId,
                                  const std::function<int32_t(uint32_t)>& creator) {
    std::lock_guard<std::recursive_mutex> lock(m_poolLock);
    const uint32_t id = useDefaultId ? 0 : FindFreePoolId(startId);
    return creator(id);
}

boost::shared_ptr<io::io_dev_pool_t> CCommonLibCtx::GetPool(uint32_t id) {
    std::lock_guard<std::recursive_mutex> lock(m_poolLock);
    const auto it = m_pools.find(id);
    if (it == m_pools.end()) throw exc::runtime_exc_t("Unable to find connections pool by id: %1.", id);
    boost::shared_ptr<io::io_dev_pool_t> pool = it->second.lock();
    if (!pool) throw exc::runtime_exc_t("Connections pool [%1] has already been destroyed.", id);
    return pool;
}

void CCommonLibCtx::DestroyPools() {
    logging::trace_t trace(logging::default_section, "Destroying connection pools.");
    {
        std::lock_guard<std::recursive_mutex> lock(m_poolLock);
        m_pools.clear();
    }
    trace.Ok();
}

void CCommonLibCtx::AddGuid(const guid::guid_t& guid) {
    std::lock_guard<std::recursive_mutex> lock(m_poolLock);
    m_guids.insert(guid);
}

bool CCommonLibCtx::HasGuid(const guid::guid_t& guid) {
    std::lock_guard<std::recursive_mutex> lock(m_poolLock);
    return m_guids.count(guid) != 0;
}
