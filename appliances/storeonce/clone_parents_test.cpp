#include "appliances/storeonce/clone_parents.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "appliances/storeonce/testing/recording_data_connection.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"

namespace {

using storeonce::CStoreOnceCloneParents;
using storeoncetest::CRecordingDataConnection;
using strings = std::vector<std::string>;

TEST(StoreOnceCloneParents, TheFirstInOrderMakesRoom) {
    for (const bool readOnly : {false, true}) {
        const auto connection = boost::make_shared<CRecordingDataConnection>();
        {
            CStoreOnceCloneParents parents(connection, 2, readOnly);
            parents.Open(L"C");
            parents.Open(L"B");
            EXPECT_TRUE(parents.IsFull());
            connection->calls.clear();
            parents.Open(L"A");
            const strings flushFirst = readOnly ? strings{} : strings{"Flush", "SeekToClone 150"};
            strings expected = flushFirst;
            for (const char* call : {"CloseSecondary B", "OpenSecondary A", "CheckParentWIP A"})
                expected.push_back(call);
            EXPECT_EQ(connection->calls, expected) << readOnly;
            connection->calls.clear();
            parents.Open(L"b");
            EXPECT_EQ(connection->calls.at(flushFirst.size()), "CloseSecondary A") << readOnly;
            connection->calls.clear();
        }
        // The destructor closes what is open, flushing first unless read-only.
        strings expected = readOnly ? strings{} : strings{"Flush", "SeekToClone 150"};
        expected.push_back("CloseSecondary b");
        expected.push_back("CloseSecondary C");
        EXPECT_EQ(connection->calls, expected) << readOnly;
    }
}

TEST(StoreOnceCloneParents, KeysCompareWithoutLetterCase) {
    const auto connection = boost::make_shared<CRecordingDataConnection>();
    CStoreOnceCloneParents parents(connection, 4, false);
    parents.Open(L"Key");
    logging::log_capture_t capture;
    connection->calls.clear();
    parents.Open(L"KEY");
    parents.Close(L"other");
    EXPECT_TRUE(connection->calls.empty());
    EXPECT_TRUE(capture.GetLines().empty());
    parents.Close(L"kEy");
    EXPECT_EQ(connection->calls, strings({"CloseSecondary Key"}));
    EXPECT_TRUE(parents.IsEmpty());
    EXPECT_THAT(capture.GetText(),
                testing::HasSubstr("Secondary session has been closed. Primary data session: "
                                   "[[so-a] S:/f:1], Secondary session number: [0]"));
}

TEST(StoreOnceCloneParents, FailuresLeaveTheSetAsItWas) {
    const auto connection = boost::make_shared<CRecordingDataConnection>();
    CStoreOnceCloneParents parents(connection, 1, false);
    connection->failing = {"CheckParentWIP"};
    EXPECT_ANY_THROW(parents.Open(L"A"));
    EXPECT_TRUE(parents.IsEmpty());
    connection->failing.clear();
    parents.Open(L"A");
    connection->failing = {"CloseSecondary"};
    EXPECT_ANY_THROW(parents.Open(L"B"));
    EXPECT_ANY_THROW(parents.CloseAll());
    EXPECT_TRUE(parents.IsFull());
    connection->failing.clear();
}

TEST(StoreOnceCloneParents, AServerWithoutParentsFailsClearly) {
    const auto connection = boost::make_shared<CRecordingDataConnection>();
    CStoreOnceCloneParents parents(connection, 0, false);
    EXPECT_EQ(testsupport::FailureOf([&] { parents.Open(L"A"); }),
              "The server allows no secondary data sessions. Primary data session: [[so-a] S:/f:1]");
    EXPECT_TRUE(connection->calls.empty());
}

TEST(StoreOnceCloneParents, ADestructorThatFailsOnlyLogs) {
    const auto connection = boost::make_shared<CRecordingDataConnection>();
    logging::log_capture_t capture;
    {
        CStoreOnceCloneParents parents(connection, 2, false);
        parents.Open(L"A");
        connection->failing = {"Flush"};
    }
    EXPECT_THAT(capture.GetText(), testing::HasSubstr("Flush failed"));
}

}  // namespace
