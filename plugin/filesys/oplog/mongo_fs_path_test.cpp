// The "mongoFS://" path format and the operations type.

#include "plugin/filesys/oplog/mongo_fs_path.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/exc/runtime_exc.h"

namespace mongo {
namespace {

TEST(OperationsType, OnlyTheExactTextNamesTheOplog) {
    EXPECT_EQ(OperationsTypeFromString("oplog"), EOperationsType::oplog);
    EXPECT_EQ(OperationsTypeToString(EOperationsType::oplog), "oplog");
    for (const char* text : {"OPLOG", "Oplog", "oplog ", " oplog", "", "oplogs", "op"}) {
        try {
            OperationsTypeFromString(text);
            ADD_FAILURE() << "accepted [" << text << "]";
        } catch (const exc::runtime_exc_t& e) {
            EXPECT_EQ(e.what(), "Unknown operations type string: [" + std::string(text) + "]");
        }
    }
    try {
        OperationsTypeToString(static_cast<EOperationsType>(7));
        ADD_FAILURE() << "named an unknown value";
    } catch (const exc::runtime_exc_t& e) {
        EXPECT_STREQ(e.what(), "Unknown operations type value: [7]");
    }
}

struct ChunkNameCase {
    const char* prefix;
    uint64_t index;
    const char* name;
};

TEST(MongoFsPath, ChunkFileNames) {
    const ChunkNameCase cases[] = {
        {"oplog_", 7, "oplog_7.bson"},
        {"", 0, "0.bson"},
        {"", 10, "10.bson"},
        {"a/b/", 3, "a/b/3.bson"},
        {"x", std::numeric_limits<uint64_t>::max(), "x18446744073709551615.bson"},
    };
    for (const ChunkNameCase& c : cases)
        EXPECT_EQ(MakeChunkFileName(c.prefix, c.index), c.name) << c.prefix << " " << c.index;
}

TEST(MongoFsPath, FullPathHasTheSchemeTheTypeTheGuidAndTheName) {
    const guid::guid_t id = guid::guid_t::Parse("{ABCDEF01-2345-6789-ABCD-EF0123456789}");
    EXPECT_EQ(MakeMongoFsPath(EOperationsType::oplog, id, "oplog_7.bson"),
              "mongoFS://oplog/abcdef01-2345-6789-abcd-ef0123456789/oplog_7.bson");
    EXPECT_EQ(MakeMongoFsPath(EOperationsType::oplog, guid::guid_t(), ""),
              "mongoFS://oplog/00000000-0000-0000-0000-000000000000/");
    EXPECT_EQ(kMongoFsPathPrefix, "mongoFS://");
}

}  // namespace
}  // namespace mongo
