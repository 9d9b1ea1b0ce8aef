#include "plugin/mongo/backup/oplog_timestamp.h"

#include <bson/bson.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "plugin/mongo/backup/testing/fake_oplog_source.h"

namespace mongo::backup {
namespace {

using ::testing::HasSubstr;

TEST(OplogTimestamp, TextHasSecondsAndIncrement) {
    EXPECT_EQ(TimestampToString(MakeTimestamp(5, 7)), "secs [5] inc [7]");
    EXPECT_EQ(TimestampToString(MakeTimestamp(4294967295u, 4294967295u)),
              "secs [4294967295] inc [4294967295]");
    EXPECT_EQ(TimestampToString(0), "secs [0] inc [0]");
}

TEST(OplogTimestamp, OrdersAsTheServer) {
    EXPECT_LT(MakeTimestamp(1000, 4294967295u), MakeTimestamp(1001, 0));
    EXPECT_LT(MakeTimestamp(1000, 1), MakeTimestamp(1000, 2));
    EXPECT_EQ(TimestampSeconds(MakeTimestamp(5, 7)), 5u);
    EXPECT_EQ(TimestampIncrement(MakeTimestamp(5, 7)), 7u);
}

std::string Bytes(const bson_t* doc) {
    return std::string(reinterpret_cast<const char*>(bson_get_data(doc)), doc->len);
}

oplog_ts_t Read(const std::string& bytes) {
    return ReadOplogTimestamp({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

TEST(OplogTimestamp, ReadsTheTopLevelTs) {
    EXPECT_EQ(Read(testing::MakeOplogDocument(MakeTimestamp(1700000000, 42), 80)),
              MakeTimestamp(1700000000, 42));
    // A "ts" inside a sub-document is not the entry's.
    bson_t doc = BSON_INITIALIZER;
    bson_t child;
    BSON_APPEND_DOCUMENT_BEGIN(&doc, "o", &child);
    BSON_APPEND_TIMESTAMP(&child, "ts", 1, 1);
    bson_append_document_end(&doc, &child);
    BSON_APPEND_TIMESTAMP(&doc, "ts", 9, 3);
    EXPECT_EQ(Read(Bytes(&doc)), MakeTimestamp(9, 3));
    bson_destroy(&doc);
}

TEST(OplogTimestamp, RefusesWhatIsNoOplogEntry) {
    bson_t noTs = BSON_INITIALIZER;
    BSON_APPEND_INT32(&noTs, "t", 1);
    bson_t wrongType = BSON_INITIALIZER;
    BSON_APPEND_UTF8(&wrongType, "ts", "now");
    const std::string good = testing::MakeOplogDocument(MakeTimestamp(1, 1), 60);
    const struct {
        std::string bytes;
        const char* text;
    } cases[] = {
        {Bytes(&noTs), "has no field [ts]."},
        {Bytes(&wrongType), "Field [ts] of an oplog entry is not a timestamp (BSON type [2])."},
        {good.substr(0, 40), "Oplog entry of [40] bytes is not a BSON document."},
        {std::string(), "Oplog entry of [0] bytes is not a BSON document."},
        {good.substr(0, good.size() - 1) + "x", "is not a BSON document."},
    };
    bson_destroy(&noTs);
    bson_destroy(&wrongType);
    for (const auto& c : cases) {
        try {
            Read(c.bytes);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::exception& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.text));
        }
    }
}

}  // namespace
}  // namespace mongo::backup
