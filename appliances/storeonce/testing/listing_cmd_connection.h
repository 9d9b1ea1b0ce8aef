/*
 * Answers ListObjects from a counter instead of stored data. The position lives in the caller's
 * listing context, so the connection itself keeps only its settings and the log of calls. The
 * other operations, except GetStorageInfo, end in Refuse, so an unexpected call surfaces as an
 * exception and not as an empty answer.
 */
#pragma once

// A command connection that serves a fixed number of objects page by page and records each listing
// call ("key|matchOnly|count"); every other operation fails. For tests of what lists through a
// connection.

#include <boost/make_shared.hpp>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "appliances/storeonce/cmd_connection.h"
#include "core/text/encoding.h"

namespace storeoncetest {

class CListingCmdConnection : public storeonce::IStoreOnceCmdConnection {
public:
    // Reported through GetStorageInfo only: ListObjects goes by the count it is given and does not
    // enforce this limit.
    uint64_t maximumPerListing = 100;
    uint32_t objects = 0;  // served in total, then the end
    std::vector<std::string> listings;

    boost::shared_ptr<storeonce::CStorageInfo> GetStorageInfo() override {
        return boost::make_shared<storeonce::CStorageInfo>(L"", L"", 0, 0, 0, 0, maximumPerListing, 0, false,
                                                           false);
    }
    // Appends to items without clearing them; key and matchOnly are logged but filter nothing.
    // With objects = 250 and count = 100, three calls on one context add ids 1-100, 101-200 and
    // 201-250 and return true, true, false.
    bool ListObjects(const std::wstring&, const std::wstring& key, bool matchOnly, uint32_t count,
                     storeonce::SObjectListingContext& context,
                     std::vector<boost::shared_ptr<storeonce::CFsItemInfo>>& items) override {
        listings.push_back(WideToUtf8(key) + "|" + (matchOnly ? "1" : "0") + "|" + std::to_string(count));
        uint64_t served = 0;
        // A listing starts at the first object only if these bytes are zero, and continues only if
        // the same context comes back.
        std::memcpy(&served, context.bytes, sizeof(served));
        while (count-- > 0 && served < objects)
            items.push_back(storeonce::CFsItemInfo::Create(++served, L"", 1, 1, 0, 0, ""));
        std::memcpy(context.bytes, &served, sizeof(served));
        // A page ending exactly on the last object returns false at once, so no empty page
        // follows.
        return served < objects;
    }

    void CreateFile(const std::wstring&, const std::wstring&) override { Refuse(); }
    void UpdateFileTags(const std::wstring&, const std::wstring&) override { Refuse(); }
    void DeleteFile(const std::wstring&, const std::wstring&) override { Refuse(); }
    std::vector<boost::shared_ptr<storeonce::CStoreObjectInfo>> ListStores(
        const storeonce::SStoreListFilter&) override {
        Refuse();
    }
    boost::shared_ptr<storeonce::CDataSessionSettings> GetDataSessionSettings(const std::wstring&,
                                                                              bool) override {
        Refuse();
    }
    void CheckConnection() override { Refuse(); }
    uint64_t QueueObjectCopyJob(const std::wstring&, const std::wstring&, const std::wstring&,
                                const std::wstring&, const std::wstring&, const std::wstring&,
                                const std::wstring&, uint64_t, uint64_t, uint64_t) override {
        Refuse();
    }
    void CancelObjectCopyJob(const std::wstring&, bool, uint64_t) override { Refuse(); }
    void ListObjectCopyJobs(const std::wstring&, bool,
                            const boost::shared_ptr<storeonce::OSCMN_sObjectCopyJobListFilterType>&,
                            std::vector<boost::shared_ptr<storeonce::CStoreOnceObjectCopyInfo>>&,
                            storeonce::SObjectCopyJobListResult&) override {
        Refuse();
    }
    void UpdateFileMetadata(const std::wstring&, const std::wstring&, const storeonce::tags_t&) override {
        Refuse();
    }

private:
    // Being noreturn, it lets overrides with a return type end here without a return statement.
    [[noreturn]] static void Refuse() { throw std::logic_error("not used by the listing tests"); }
};

}  // namespace storeoncetest
