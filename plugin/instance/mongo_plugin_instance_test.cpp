// The plug-in instance against the wire-protocol test server: connections and queues kept by
// GUID, the host's add and remove functions with their failures, queues the host has released,
// and lookups by GUID and by path.

#include "plugin/instance/mongo_plugin_instance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "plugin/instance/file_enum_handle.h"
#include "plugin/instance/testing/instance_rig.h"
#include "plugin/mongo/backup/testing/queue_consumer.h"
#include "tests/host/plugin_library.h"
#include "tests/support/run_command.h"

namespace mongo {
namespace {

using testing::EntryTs;
using ::testing::HasSubstr;
using testing::instance_rig_t;
using ::testing::IsEmpty;

std::string FailureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no failure>";
}

// The 16 bytes Python's uuid module gives for the text in the GUID structure's order, in hex.
std::string PythonBytesLe(const std::string& guidText) {
    const testsupport::CommandResult result =
        testsupport::RunPython("import uuid\nprint(uuid.UUID('" + guidText + "').bytes_le.hex())\n");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::string hex = result.out;
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r'))
        hex.pop_back();
    return hex;
}

std::string Hex(const testhost::guid_bytes_t& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t byte : bytes) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0xf];
    }
    return hex;
}

class PluginInstanceTest : public ::testing::Test {
protected:
    instance_rig_t rig;
    CMongoPluginInstance& instance = *rig.instance;
};

// ---- Creating a queue

TEST_F(PluginInstanceTest, NewQueueIsHandedToTheHostAndRegistered) {
    rig.RegisterCallbacks();
    const SCreateQueueResult result = rig.CreateQueue(0, 9, 1000, "oplog_");
    EXPECT_EQ(result.resultCode, 0);
    EXPECT_EQ(result.errMsg, "");
    EXPECT_THAT(result.warnings, IsEmpty());
    ASSERT_FALSE(result.fileEnumId.IsNull());
    EXPECT_TRUE(instance.IsQueueRegistered(result.fileEnumId));

    const auto added = rig.callbacks.Added();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_FALSE(added[0].refused);
    // The GUID reaches the host in the GUID structure's byte order, as Python's bytes_le.
    const std::string text = result.fileEnumId.ToUnbracedString();
    EXPECT_EQ(Hex(added[0].guid), PythonBytesLe(text));
    EXPECT_EQ(testhost::GuidBytesToText(added[0].guid), text);
    // The handle the host holds and the registry name one enumerator.
    EXPECT_EQ(CFileEnumHandle::Lock(added[0].hfe), instance.GetOplogQueue(result.fileEnumId));
    EXPECT_EQ(instance.GetOplogQueue(result.fileEnumId)->GetFilePrefix(), "oplog_");
}

TEST_F(PluginInstanceTest, WarningsOfTheQueueComeWithTheResult) {
    rig.RegisterCallbacks();
    // The range starts one increment before the first entry.
    const SCreateQueueResult result =
        instance.CreateOplogQueue(rig.connectionId, EntryTs(0) - 1, EntryTs(9), 1000, 1 << 20, "oplog_");
    EXPECT_EQ(result.resultCode, 0) << result.errMsg;
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(result.warnings[0]->Kind, 2);
    EXPECT_THAT(result.warnings[0]->Message, HasSubstr("Begin timestamp inconsistency"));
}

// The host refuses the queue: the command reports the host's text with code 1, nothing is
// registered, the handle the host was given is gone and no producer runs.
TEST_F(PluginInstanceTest, RefusedQueueLeavesNothingBehind) {
    rig.RegisterCallbacks();
    rig.callbacks.FailAdd(testhost::host_failure_t{7, "host refuses the queue"});
    const SCreateQueueResult result = rig.CreateQueue(0, 9, 1000, "oplog_");
    EXPECT_EQ(result.resultCode, 1);
    EXPECT_EQ(result.errMsg, "host refuses the queue");
    EXPECT_TRUE(result.fileEnumId.IsNull());

    const auto added = rig.callbacks.Added();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_TRUE(added[0].refused);
    EXPECT_FALSE(CFileEnumHandle::IsLive(added[0].hfe));
    EXPECT_FALSE(instance.IsQueueRegistered(guid::guid_t::Parse(testhost::GuidBytesToText(added[0].guid))));
    // The producer ("Mongo oplog backup", cut to 15 characters by the kernel) was joined.
    EXPECT_EQ(testhost::CountProcessThreads("Mongo oplog"), 0);
}

// What the host registered as its add record.
enum class EAddRecord { none, withoutFunction, registered };

struct CreateFailureCase {
    const char* name;
    EAddRecord addRecord;
    bool knownConnection;
    const char* text;
    friend std::ostream& operator<<(std::ostream& out, const CreateFailureCase& c) { return out << c.name; }
};

class QueueCreationFailure : public PluginInstanceTest,
                             public ::testing::WithParamInterface<CreateFailureCase> {};

// Failures before the queue exists: code 1 with the text, no cursor opened, nothing registered.
TEST_P(QueueCreationFailure, IsReportedInTheResult) {
    const CreateFailureCase& c = GetParam();
    const ZuFileEnumCallback withoutFunction{&rig.callbacks, {}};
    if (c.addRecord == EAddRecord::registered) rig.RegisterCallbacks();
    if (c.addRecord == EAddRecord::withoutFunction) instance.SetAddFileEnumCallback(&withoutFunction);
    const guid::guid_t connectionId = c.knownConnection ? rig.connectionId : guid::guid_t::Create();
    const SCreateQueueResult result =
        instance.CreateOplogQueue(connectionId, EntryTs(0), EntryTs(9), 1000, 1 << 20, "oplog_");
    EXPECT_EQ(result.resultCode, 1);
    EXPECT_THAT(result.errMsg, HasSubstr(c.text));
    EXPECT_TRUE(result.fileEnumId.IsNull());
    EXPECT_THAT(rig.callbacks.Added(), IsEmpty());
    EXPECT_THAT(rig.server.Commands("find"), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Instance, QueueCreationFailure,
    ::testing::Values(CreateFailureCase{"NoAddCallback", EAddRecord::none, true,
                                        "The host has not registered its add file enumeration callback."},
                      CreateFailureCase{"AddRecordWithoutFunction", EAddRecord::withoutFunction, true,
                                        "The host has not registered its add file enumeration callback."},
                      CreateFailureCase{"UnknownConnection", EAddRecord::registered, false, "_Map_base::at"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PluginInstanceTest, QueueCreationFailureOfTheQueueItself) {
    rig.RegisterCallbacks();
    // No entry in the range.
    const SCreateQueueResult result =
        instance.CreateOplogQueue(rig.connectionId, EntryTs(20), EntryTs(30), 1000, 1 << 20, "oplog_");
    EXPECT_EQ(result.resultCode, 1);
    EXPECT_THAT(result.errMsg, HasSubstr("Failed to start Mongo oplog backup."));
    EXPECT_THAT(rig.callbacks.Added(), IsEmpty());
}

TEST_F(PluginInstanceTest, SecondAddRecordReplacesTheFirst) {
    testhost::file_enum_callbacks_t first;
    instance.SetAddFileEnumCallback(first.AddRecord());
    rig.RegisterCallbacks();
    EXPECT_EQ(rig.CreateQueue(0, 9, 1000, "oplog_").resultCode, 0);
    EXPECT_THAT(first.Added(), IsEmpty());
    EXPECT_EQ(rig.callbacks.Added().size(), 1u);
}

// ---- Destroying a queue

TEST_F(PluginInstanceTest, DestroyTellsTheHostAndUnregistersButTheHandleStillOwnsTheQueue) {
    rig.RegisterCallbacks();
    const guid::guid_t id = rig.CreateQueue(0, 9, 1000, "oplog_").fileEnumId;
    instance.DestroyOplogQueue(id);
    ASSERT_EQ(rig.callbacks.Removed().size(), 1u);
    EXPECT_EQ(testhost::GuidBytesToText(rig.callbacks.Removed()[0]), id.ToUnbracedString());
    EXPECT_EQ(Hex(rig.callbacks.Removed()[0]), PythonBytesLe(id.ToUnbracedString()));
    EXPECT_FALSE(instance.IsQueueRegistered(id));
    EXPECT_THAT(FailureOf([&] { instance.GetOplogQueue(id); }), HasSubstr("_Map_base::at"));
    // The queue lives on in the host's handle until it is released.
    EXPECT_TRUE(CFileEnumHandle::IsLive(rig.HandleOf(id)));
    EXPECT_EQ(rig.ReleaseHandle(rig.HandleOf(id)), "");
}

TEST_F(PluginInstanceTest, DestroyOfAnUnknownQueueStillTellsTheHost) {
    rig.RegisterCallbacks();
    const guid::guid_t id = guid::guid_t::Create();
    instance.DestroyOplogQueue(id);
    ASSERT_EQ(rig.callbacks.Removed().size(), 1u);
    EXPECT_EQ(testhost::GuidBytesToText(rig.callbacks.Removed()[0]), id.ToUnbracedString());
}

// The host fails the remove function: the command fails with its text and code, and the queue
// stays registered until a later destroy succeeds.
TEST_F(PluginInstanceTest, RefusedRemovalKeepsTheQueueRegistered) {
    rig.RegisterCallbacks();
    const guid::guid_t id = rig.CreateQueue(0, 9, 1000, "oplog_").fileEnumId;
    rig.callbacks.FailRemove(testhost::host_failure_t{9, "host cannot forget the queue"});
    try {
        instance.DestroyOplogQueue(id);
        ADD_FAILURE() << "destroyed";
    } catch (const exc::runtime_exc_t& e) {
        EXPECT_THAT(e.what(), HasSubstr("host cannot forget the queue"));
        EXPECT_THAT(e.what(), HasSubstr("Failed to destroy oplog backup queue."));
        EXPECT_EQ(e.GetErrorCode(), 9);
    }
    EXPECT_TRUE(instance.IsQueueRegistered(id));
    EXPECT_EQ(instance.GetOplogQueue(id)->GetLastTimestamp(), 0u);
    // Nor was the queue ended: it still names its files.
    const CMongoPluginInstance::queue_ptr_t queue = instance.GetOplogQueue(id);
    EXPECT_EQ(backup::testing::Bounded([&] { return queue->FindNextPath(); }),
              "mongoFS://oplog/" + id.ToUnbracedString() + "/oplog_0.bson");

    rig.callbacks.FailRemove(std::nullopt);
    instance.DestroyOplogQueue(id);
    EXPECT_FALSE(instance.IsQueueRegistered(id));
    EXPECT_EQ(rig.callbacks.Removed().size(), 2u);
}

// No record, or a record without a function: a clear failure, never a call through a null
// pointer; the queue stays registered.
TEST_F(PluginInstanceTest, DestroyWithoutARemoveCallbackFailsClearly) {
    instance.SetAddFileEnumCallback(rig.callbacks.AddRecord());
    const guid::guid_t id = rig.CreateQueue(0, 9, 1000, "oplog_").fileEnumId;
    const ZuFileEnumCallback withoutFunction{&rig.callbacks, {}};
    for (const ZuFileEnumCallback* record :
         {static_cast<const ZuFileEnumCallback*>(nullptr), &withoutFunction}) {
        instance.SetRemoveFileEnumCallback(record);
        const std::string failure = FailureOf([&] { instance.DestroyOplogQueue(id); });
        EXPECT_THAT(failure, HasSubstr("The host has not registered its remove file enumeration callback."));
        EXPECT_THAT(failure, HasSubstr("Failed to destroy oplog backup queue."));
        EXPECT_TRUE(instance.IsQueueRegistered(id));
    }
}

// ---- Connections under queues

// The host drops the connection while a queue reads through it: the queue keeps it and reads
// every entry.
TEST_F(PluginInstanceTest, RemovedConnectionLivesOnWhileItsQueueReads) {
    rig.RegisterCallbacks();
    const guid::guid_t id = rig.CreateQueue(0, 9, 1000, "oplog_").fileEnumId;
    instance.RemoveConnection(rig.connectionId);
    EXPECT_THAT(FailureOf([&] { instance.GetConnection(rig.connectionId); }), HasSubstr("_Map_base::at"));

    const CMongoPluginInstance::queue_ptr_t queue = instance.GetOplogQueue(id);
    const std::string dir = "mongoFS://oplog/" + id.ToUnbracedString() + "/";
    std::string content;
    backup::testing::Bounded([&] {
        for (std::string path = queue->FindNextPath(); !path.empty(); path = queue->FindNextPath())
            content += testing::ReadFile(*queue, path.substr(dir.size()));
        return 0;
    });
    EXPECT_EQ(content, rig.server.OplogBytes(0, 10));
}

// ---- Queues the host released

// The registry refers to queues weakly: once the host released one, every command treats it as
// unknown and nothing touches the freed queue.
TEST_F(PluginInstanceTest, ReleasedQueueIsTreatedLikeAnUnknownOne) {
    rig.RegisterCallbacks();
    const guid::guid_t id = rig.CreateQueue(0, 9, 1000, "oplog_").fileEnumId;
    EXPECT_EQ(rig.ReleaseHandle(rig.HandleOf(id)), "");

    const std::string byId = FailureOf([&] { instance.GetOplogQueue(id); });
    EXPECT_THAT(byId, HasSubstr("_Map_base::at"));
    EXPECT_THAT(byId, HasSubstr("Failed to get oplog backup queue by #" + id.ToString() + "."));
    const std::string stop = FailureOf([&] { instance.StopOplogQueue(id); });
    EXPECT_THAT(stop, HasSubstr("_Map_base::at"));
    EXPECT_THAT(stop, HasSubstr("Failed to stop oplog backup queue."));
    std::string path = id.ToString() + "/oplog_0.bson";
    EXPECT_THAT(FailureOf([&] { instance.GetOplogQueueByPath(path); }), HasSubstr("_Map_base::at"));

    instance.DestroyOplogQueue(id);
    EXPECT_EQ(rig.callbacks.Removed().size(), 1u);
    EXPECT_FALSE(instance.IsQueueRegistered(id));
}

// ---- Lookups

TEST_F(PluginInstanceTest, QueueByPathLeavesTheFileName) {
    rig.RegisterCallbacks();
    const guid::guid_t id = rig.CreateQueue(0, 9, 1000, "oplog_").fileEnumId;
    for (const std::string& guidText : {id.ToString(), id.ToUnbracedString()}) {
        std::string path = guidText + "/dir/oplog_0.bson";
        EXPECT_EQ(instance.GetOplogQueueByPath(path), instance.GetOplogQueue(id));
        EXPECT_EQ(path, "dir/oplog_0.bson");
    }
}

struct PathFailureCase {
    const char* name;
    std::string path;
    std::vector<std::string> texts;
    friend std::ostream& operator<<(std::ostream& out, const PathFailureCase& c) { return out << c.name; }
};

class QueueByPathFailure : public PluginInstanceTest,
                           public ::testing::WithParamInterface<PathFailureCase> {};

TEST_P(QueueByPathFailure, AddsItsContext) {
    std::string path = GetParam().path;
    const std::string failure = FailureOf([&] { instance.GetOplogQueueByPath(path); });
    for (const std::string& text : GetParam().texts)
        EXPECT_THAT(failure, HasSubstr(text));
    EXPECT_THAT(failure, HasSubstr("Failed to get oplog backup queue from fs path."));
}

INSTANTIATE_TEST_SUITE_P(
    Instance, QueueByPathFailure,
    ::testing::Values(
        PathFailureCase{"NoSlash", "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9", {"Queue ID not found on path."}},
        PathFailureCase{"NotAGuid", "queue/oplog_0.bson", {"Failed to convert [queue] to UUID."}},
        PathFailureCase{"UnknownQueue",
                        "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9/oplog_0.bson",
                        {"_Map_base::at",
                         "Failed to get oplog backup queue by #{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}."}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Connections

TEST_F(PluginInstanceTest, ConnectionsByGuid) {
    EXPECT_TRUE(instance.GetConnection(rig.connectionId));
    const guid::guid_t unknown = guid::guid_t::Create();
    EXPECT_EQ(FailureOf([&] { instance.GetConnection(unknown); }), "_Map_base::at");
    instance.RemoveConnection(unknown);  // ignored
    EXPECT_TRUE(instance.GetConnection(rig.connectionId));
    instance.RemoveConnection(rig.connectionId);
    EXPECT_EQ(FailureOf([&] { instance.GetConnection(rig.connectionId); }), "_Map_base::at");
}

}  // namespace
}  // namespace mongo
