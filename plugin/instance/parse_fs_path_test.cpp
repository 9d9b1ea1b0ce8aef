// Path resolution against an instance holding one real queue: the scheme in any case or left out,
// the remainder handed on, and each way a path can fail to name a queue.

#include "plugin/instance/parse_fs_path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/filesys/oplog/fs_handles.h"
#include "plugin/instance/testing/instance_rig.h"
#include "tests/support/failure_of.h"

namespace mongo {
namespace {

using ::testing::HasSubstr;

// Each test gets its own server, instance and registered queue over entries 0 to 9, so the success
// path and the refusals both run against a lookup that could succeed.
class ParseFsPathTest : public ::testing::Test {
protected:
    ParseFsPathTest() {
        rig.RegisterCallbacks();
        const SCreateQueueResult result = rig.CreateQueue(0, 9, 1000, "oplog_");
        // EXPECT, because GoogleTest's fatal ASSERT macros can't be used in a constructor.
        EXPECT_EQ(result.resultCode, 0) << result.errMsg;
        queueId = result.fileEnumId.ToUnbracedString();
    }

    testing::instance_rig_t rig;
    std::string queueId;
    // Must stay declared after `rig`, whose instance pointer it takes. It is built before the
    // constructor body creates the queue, which works because ParseFsPath looks the queue up at
    // each call.
    CFsHandle handle{rig.instance.get(), &ParseFsPath};
};

struct resolve_case_t {
    const char* name;
    // Cases are built before any fixture exists, so the GUID can't be part of them; the test body
    // inserts it.
    std::string pathBeforeGuid;  // the GUID, "/" and the file name follow
    std::string fileName;
    friend std::ostream& operator<<(std::ostream& out, const resolve_case_t& c) { return out << c.name; }
};

class ParseFsPathResolves : public ParseFsPathTest, public ::testing::WithParamInterface<resolve_case_t> {};

// The queue's own operations object, asked about the file name alone.
TEST_P(ParseFsPathResolves, ToTheQueuesOperationsAndTheFileName) {
    const resolve_case_t& c = GetParam();
    // A non-empty start value proves the remainder is overwritten, above all in the EmptyFileName
    // case, where the expected result is "".
    std::string remainder = "stale";
    const fslib::fs_operations_ptr_t operations =
        ParseFsPath(handle, c.pathBeforeGuid + queueId + "/" + c.fileName, remainder);
    EXPECT_EQ(operations, rig.instance->GetOplogQueue(guid::guid_t::Parse(queueId))->GetFsOperations());
    EXPECT_EQ(remainder, c.fileName);
}

// Only the slash after the type and the first one after the GUID split the path, so "db/run
// 1/oplog_0.bson" comes back whole. The slash after the GUID is required but the name behind it
// may be empty.
INSTANTIATE_TEST_SUITE_P(
    Paths, ParseFsPathResolves,
    ::testing::Values(resolve_case_t{"FullPath", "mongoFS://oplog/", "oplog_0.bson"},
                      // Schemes are compared without regard to case; the rest byte for byte.
                      resolve_case_t{"SchemeUpperCase", "MONGOFS://oplog/", "oplog_0.bson"},
                      resolve_case_t{"SchemeLowerCase", "mongofs://oplog/", "Oplog_0.BSON"},
                      resolve_case_t{"WithoutScheme", "oplog/", "oplog_0.bson"},
                      resolve_case_t{"FileNameWithSlashes", "mongoFS://oplog/", "db/run 1/oplog_0.bson"},
                      resolve_case_t{"EmptyFileName", "mongoFS://oplog/", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct refusal_case_t {
    const char* name;
    std::string path;  // "<queue>" stands for the queue's GUID
    // Each must occur in the failure text, in any order: the instance adds its own context to the
    // inner cause, and both are checked.
    std::vector<std::string> texts;
    friend std::ostream& operator<<(std::ostream& out, const refusal_case_t& c) { return out << c.name; }
};

class ParseFsPathRefuses : public ParseFsPathTest, public ::testing::WithParamInterface<refusal_case_t> {};

TEST_P(ParseFsPathRefuses, WithItsText) {
    const refusal_case_t& c = GetParam();
    std::string path = c.path;
    // 7 is the length of "<queue>". Paths without the marker are used as written.
    if (const std::size_t at = path.find("<queue>"); at != std::string::npos) path.replace(at, 7, queueId);
    std::string remainder = "untouched";
    const std::string failure = testsupport::FailureOf([&] { ParseFsPath(handle, path, remainder); });
    for (const std::string& text : c.texts)
        EXPECT_THAT(failure, HasSubstr(text));
    // ParseFsPath assigns the remainder only after it has the operations object, so a refused path
    // leaves the caller's string alone.
    EXPECT_EQ(remainder, "untouched");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ParseFsPathRefuses,
    ::testing::Values(
        refusal_case_t{"TypeWithoutSlash", "mongoFS://oplog", {"Operations type is required in path."}},
        refusal_case_t{"NothingAfterTheScheme", "mongoFS://", {"Operations type is required in path."}},
        // The type is compared exactly, unlike the scheme.
        refusal_case_t{"TypeInUpperCase",
                       "mongoFS://OPLOG/<queue>/oplog_0.bson",
                       {"Unknown operations type string: [OPLOG]"}},
        refusal_case_t{
            "EmptyType", "mongoFS:///<queue>/oplog_0.bson", {"Unknown operations type string: []"}},
        // Another scheme is not stripped: its text becomes the type.
        refusal_case_t{
            "OtherScheme", "file://oplog/<queue>/oplog_0.bson", {"Unknown operations type string: [file:]"}},
        refusal_case_t{"GuidWithoutFileName",
                       "mongoFS://oplog/<queue>",
                       {"Queue ID not found on path.", "Failed to get oplog backup queue from fs path."}},
        refusal_case_t{
            "NotAGuid",
            "mongoFS://oplog/queue/oplog_0.bson",
            {"Failed to convert [queue] to UUID.", "Failed to get oplog backup queue from fs path."}},
        refusal_case_t{"UnknownQueue",
                       "mongoFS://oplog/0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9/oplog_0.bson",
                       {"_Map_base::at", "Failed to get oplog backup queue from fs path."}}),
    [](const auto& info) { return std::string(info.param.name); });

// The path names a queue that exists in the rig's instance, so only the null binding can cause the
// first refusal. Both texts are compared whole, since ParseFsPath throws them itself, with no
// context from the instance.
TEST_F(ParseFsPathTest, HandleBoundToNoInstanceRefusesEveryPath) {
    const CFsHandle unbound(nullptr, &ParseFsPath);
    std::string remainder;
    EXPECT_EQ(testsupport::FailureOf(
                  [&] { ParseFsPath(unbound, "mongoFS://oplog/" + queueId + "/oplog_0.bson", remainder); }),
              "The fs handle is not bound to a plug-in instance.");
    // The path's own faults come first.
    EXPECT_EQ(testsupport::FailureOf([&] { ParseFsPath(unbound, "mongoFS://oplog", remainder); }),
              "Operations type is required in path.");
}

}  // namespace
}  // namespace mongo
