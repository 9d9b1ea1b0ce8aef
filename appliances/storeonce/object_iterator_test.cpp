#include "appliances/storeonce/object_iterator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "appliances/storeonce/testing/listing_cmd_connection.h"
#include "appliances/storeonce/testing/store_once_test_env.h"
#include "tests/support/failure_of.h"

namespace {

using storeonce::CStoreOnceObjectIterator;
using storeonce::CStoreOncePath;
using storeoncetest::CListingCmdConnection;
using strings = std::vector<std::string>;
using items_t = std::vector<boost::shared_ptr<storeonce::CFsItemInfo>>;

TEST(StoreOnceObjectIterator, BatchesAreBoundedAndStopAtTheEnd) {
    storeoncetest::CStoreOnceTestEnv env;
    struct SCase {
        uint64_t maximum;
        uint32_t objects;
        uint32_t count;
        strings listings;
        size_t got;
        bool done;
    };
    const std::vector<SCase> cases = {
        {100, 1000, 0, {}, 0, false},
        {100, 1000, 250, {"|a|b||0|100", "|a|b||0|100", "|a|b||0|50"}, 250, false},
        {2000, 1200, 1100, {"|a|b||0|500", "|a|b||0|500", "|a|b||0|100"}, 1100, false},
        {2000, 600, 5000, {"|a|b||0|500", "|a|b||0|500"}, 600, true},
        {100, 30, 5000, {"|a|b||0|100"}, 30, true},
    };
    for (const SCase& c : cases) {
        const auto connection = boost::make_shared<CListingCmdConnection>();
        connection->maximumPerListing = c.maximum;
        connection->objects = c.objects;
        CStoreOnceObjectIterator iterator(CStoreOncePath::Create(L"so-a", L"S", L"/a/b"), true, connection);
        EXPECT_EQ(iterator.GetBatchLimit(), std::min<uint64_t>(c.maximum, 500));
        items_t items;
        iterator.GetNext(c.count, items);
        EXPECT_EQ(connection->listings, c.listings) << c.count;
        EXPECT_EQ(items.size(), c.got) << c.count;
        EXPECT_EQ(iterator.IsDone(), c.done) << c.count;
        if (c.done) {
            iterator.GetNext(10, items);
            EXPECT_EQ(connection->listings.size(), c.listings.size());
        }
    }
}

TEST(StoreOnceObjectIterator, PathsAndSingleLookups) {
    storeoncetest::CStoreOnceTestEnv env;
    struct SCase {
        const wchar_t* objectPath;
        bool asDirectory;
        const char* key;
    };
    const SCase cases[] = {{L"/a/b", true, "|a|b|"}, {L"/a/b/", true, "|a|b|"}, {L"/a/b", false, "|a|b"}};
    for (const SCase& c : cases) {
        const auto connection = boost::make_shared<CListingCmdConnection>();
        connection->objects = 3;
        CStoreOnceObjectIterator iterator(CStoreOncePath::Create(L"so-a", L"S", c.objectPath), c.asDirectory,
                                          connection);
        const auto first = CStoreOnceObjectIterator::GetFirstObject(iterator);
        ASSERT_TRUE(first);
        EXPECT_EQ(connection->listings, strings({std::string(c.key) + "|1|1"}));
        EXPECT_EQ(iterator.GetListingContextValue(), 1u);
    }
    const auto none = boost::make_shared<CListingCmdConnection>();
    CStoreOnceObjectIterator empty(CStoreOncePath::Create(L"so-a", L"S", L"/x"), false, none);
    EXPECT_FALSE(CStoreOnceObjectIterator::GetFirstObject(empty));
    EXPECT_TRUE(empty.IsDone());

    const auto huge = boost::make_shared<CListingCmdConnection>();
    huge->maximumPerListing = 4294967296ull;
    EXPECT_THAT(testsupport::FailureOf([&] {
                    CStoreOnceObjectIterator(CStoreOncePath::Create(L"so-a", L"S", L"/x"), false, huge);
                }),
                testing::HasSubstr("Unable to cast value from ["));
}

}  // namespace
