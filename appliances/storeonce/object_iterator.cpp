#include "appliances/storeonce/object_iterator.h"

#include <algorithm>
#include <cstring>

#include "appliances/storeonce/cmd_connection.h"
#include "appliances/storeonce/store_once_lib_ctx.h"
#include "core/util/checked_cast.h"

namespace storeonce {

namespace {

store_once_path_ptr DirectoryForm(const store_once_path_ptr& path, bool asDirectory) {
    if (!asDirectory || path->IsDirectory()) return path;
    return CStoreOncePath::Create(path->GetServer(), path->GetStore(), path->GetObjectPath() + L"/");
}

}  // namespace

CStoreOnceObjectIterator::CStoreOnceObjectIterator(store_once_path_ptr path, bool asDirectory,
                                                   boost::shared_ptr<IStoreOnceCmdConnection> connection)
    : m_path(DirectoryForm(path, asDirectory)), m_connection(std::move(connection)) {
    std::memset(&m_context, 0, sizeof(m_context));
    const auto ctx = CStoreOnceLibCtx::Instance();
    m_api = ctx->GetApi();
    const uint32_t pageSize = ctx->GetOptions()->GetObjectListPageSize();
    const uint32_t maximum = util::checked_cast<uint32_t, uint64_t>(
        m_connection->GetStorageInfo()->GetMaximumObjectsPerListIteration());
    m_batchLimit = std::min(maximum, pageSize);
}

uint64_t CStoreOnceObjectIterator::GetListingContextValue() const {
    uint64_t value = 0;
    std::memcpy(&value, m_context.bytes, sizeof(value));
    return value;
}

void CStoreOnceObjectIterator::GetNext(uint32_t count, std::vector<boost::shared_ptr<CFsItemInfo>>& out) {
    while (!m_done && count != 0) {
        const uint32_t batch = std::min(count, m_batchLimit);
        const std::size_t before = out.size();
        FetchBatch(batch, false, out);
        const std::size_t appended = out.size() - before;
        count -= static_cast<uint32_t>(std::min<std::size_t>(appended, count));
        // A page that brings nothing while more is promised would loop forever.
        if (appended == 0) break;
    }
}

void CStoreOnceObjectIterator::FetchBatch(uint32_t count, bool matchOnly,
                                          std::vector<boost::shared_ptr<CFsItemInfo>>& out) {
    const bool more = m_connection->ListObjects(m_path->GetStore(), m_path->GetObjectKey(), matchOnly, count,
                                                m_context, out);
    m_done = !more;
}

boost::shared_ptr<CFsItemInfo> CStoreOnceObjectIterator::GetFirstObject(CStoreOnceObjectIterator& iterator) {
    std::vector<boost::shared_ptr<CFsItemInfo>> items;
    iterator.FetchBatch(1, true, items);
    return items.empty() ? boost::shared_ptr<CFsItemInfo>() : items.front();
}

}  // namespace storeonce
