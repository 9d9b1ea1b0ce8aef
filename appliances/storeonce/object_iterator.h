#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <vector>

#include "appliances/storeonce/info_records.h"
#include "appliances/storeonce/listing_records.h"
#include "appliances/storeonce/store_once_path.h"

namespace storeonce {

class CStoreOnceApi;
class IStoreOnceCmdConnection;

// Pages through the objects of a store whose keys begin with a path's key, or looks up the one
// object of exactly that key. One caller at a time.
class IStoreOnceObjectIterator {
public:
    IStoreOnceObjectIterator() = default;
    virtual ~IStoreOnceObjectIterator() = default;
    IStoreOnceObjectIterator(const IStoreOnceObjectIterator&) = delete;
    IStoreOnceObjectIterator& operator=(const IStoreOnceObjectIterator&) = delete;

    // The first 64-bit word of the listing context.
    virtual uint64_t GetListingContextValue() const = 0;
    // Appends up to count objects; nothing once the library reported the end.
    virtual void GetNext(uint32_t count, std::vector<boost::shared_ptr<CFsItemInfo>>& out) = 0;
    virtual bool IsDone() const = 0;
    virtual uint32_t GetBatchLimit() const = 0;
};

class CStoreOnceObjectIterator : public IStoreOnceObjectIterator {
public:
    // As a directory, a path without a trailing "/" gets one. Asks the connection for the
    // appliance's maximum per listing (a value beyond 32 bits fails with the cast exception).
    CStoreOnceObjectIterator(store_once_path_ptr path, bool asDirectory,
                             boost::shared_ptr<IStoreOnceCmdConnection> connection);

    uint64_t GetListingContextValue() const override;
    void GetNext(uint32_t count, std::vector<boost::shared_ptr<CFsItemInfo>>& out) override;
    bool IsDone() const override { return m_done; }
    uint32_t GetBatchLimit() const override { return m_batchLimit; }

    // Exactly one listing call.
    void FetchBatch(uint32_t count, bool matchOnly, std::vector<boost::shared_ptr<CFsItemInfo>>& out);
    // The object whose key equals the iterator's path, or an empty pointer.
    static boost::shared_ptr<CFsItemInfo> GetFirstObject(CStoreOnceObjectIterator& iterator);

private:
    bool m_done = false;
    SObjectListingContext m_context;
    store_once_path_ptr m_path;
    boost::shared_ptr<CStoreOnceApi> m_api;
    boost::shared_ptr<IStoreOnceCmdConnection> m_connection;
    uint32_t m_batchLimit = 0;
};

}  // namespace storeonce
