// The eight commands end to end: the stand-in host sends the XML a host writes to the shipped
// library, which works against the wire-protocol test server; the outputs are read back as the host
// reads them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "plugin/instance/testing/instance_rig.h"
#include "tests/host/backup/host_command_args.h"
#include "tests/host/backup/oplog_commands.h"
#include "tests/host/plugin_host.h"
#include "tests/host/plugin_test_support.h"
#include "tests/support/mongo_test_server.h"

namespace commands_host_test {

using mongo::testing::EntryTs;
using mongo::testing::kOplogStartSecs;
using mongo::testing::kPassword;
using mongo::testing::kUser;
using testhost::host_args_t;
using testhost::HostArgsXml;
using testhost::log_line_t;
using testhost::ParseResultFileInfo;
using testhost::result_file_info_t;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr char kNullGuid[] = "{00000000-0000-0000-0000-000000000000}";
constexpr uint32_t kEntrySize = 300;
constexpr uint64_t kEntries = 10;

// ---- the host's XML, as it sends it

constexpr char kAddConnectionXml[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<PQXCommandArgs>
    <Item key="authMechanism" type="EString" value="SCRAM-SHA-256"/>
    <Item key="host" type="EString" value="{host}"/>
    <Item key="password" type="EPassword" value="{password}"/>
    <Item key="port" type="EUInt32" value="{port}"/>
    <Item key="query_db" type="EString" value="local"/>
    <Item key="tlsEnabled" type="EBoolean" value="false"/>
    <Item key="username" type="EString" value="{user}"/>
</PQXCommandArgs>
)";

// The same with the password sent as a plain string, as some hosts do.
constexpr char kAddConnectionPlainPasswordXml[] = R"(<PQXCommandArgs>
    <Item key="host" type="EString" value="{host}"/>
    <Item key="port" type="EUInt32" value="{port}"/>
    <Item key="query_db" type="EString" value="local"/>
    <Item key="username" type="EString" value="{user}"/>
    <Item key="password" type="EString" value="{password}"/>
</PQXCommandArgs>)";

// Items in the host's own order, not the plug-in's.
constexpr char kCreateQueueXml[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<PQXCommandArgs>
    <Item key="connectionId" type="EGuid" value="{connection}"/>
    <Item key="startTSSeconds" type="EUInt32" value="{startSecs}"/>
    <Item key="startTSOrdinal" type="EUInt32" value="{startOrdinal}"/>
    <Item key="endTSSeconds" type="EUInt32" value="{endSecs}"/>
    <Item key="endTSOrdinal" type="EUInt32" value="{endOrdinal}"/>
    <Item key="fileChunksMinSize" type="EUInt64" value="{chunk}"/>
    <Item key="processingBufferSize" type="EUInt64" value="{buffer}"/>
    <Item key="filesPathPrefix" type="EString" value="{prefix}"/>
</PQXCommandArgs>
)";

// Without processingBufferSize: the plug-in sizes the buffer from the server.
constexpr char kCreateQueueDefaultBufferXml[] = R"(<PQXCommandArgs>
    <Item key="connectionId" type="EGuid" value="{connection}"/>
    <Item key="endTSOrdinal" type="EUInt32" value="{endOrdinal}"/>
    <Item key="endTSSeconds" type="EUInt32" value="{endSecs}"/>
    <Item key="fileChunksMinSize" type="EUInt64" value="{chunk}"/>
    <Item key="filesPathPrefix" type="EString" value="{prefix}"/>
    <Item key="startTSOrdinal" type="EUInt32" value="{startOrdinal}"/>
    <Item key="startTSSeconds" type="EUInt32" value="{startSecs}"/>
</PQXCommandArgs>)";

constexpr char kQueueXml[] =
    R"(<PQXCommandArgs><Item key="fileEnumId" type="EGuid" value="{queue}"/></PQXCommandArgs>)";
constexpr char kConnectionXml[] =
    R"(<PQXCommandArgs><Item key="connectionId" type="EGuid" value="{connection}"/></PQXCommandArgs>)";

// What "CreateOplogQueue" asks for; the defaults cover the server's whole oplog in one chunk.
struct queue_request_t {
    std::string connection;
    uint32_t startSecs = kOplogStartSecs;
    uint32_t startOrdinal = 1;
    uint32_t endSecs = kOplogStartSecs + kEntries - 1;
    uint32_t endOrdinal = 1;
    uint64_t chunk = kEntries * kEntrySize + 1;
    std::optional<uint64_t> buffer = 1 << 20;
    std::string prefix = "oplog_";

    std::string Xml() const {
        return HostArgsXml(buffer ? kCreateQueueXml : kCreateQueueDefaultBufferXml,
                           {{"connection", connection},
                            {"startSecs", std::to_string(startSecs)},
                            {"startOrdinal", std::to_string(startOrdinal)},
                            {"endSecs", std::to_string(endSecs)},
                            {"endOrdinal", std::to_string(endOrdinal)},
                            {"chunk", std::to_string(chunk)},
                            {"buffer", std::to_string(buffer.value_or(0))},
                            {"prefix", prefix}});
    }
};

// The file name of a "mongoFS://oplog/<GUID>/<name>" path.
std::string FileNameOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

class CommandsThroughHost : public ::testing::Test {
protected:
    CommandsThroughHost() {
        host.Init();
        host.RegisterFileEnumCallbacks();
        host.ClearLog();
    }

    host_args_t Run(const std::string& method, const std::string& xml) {
        return testhost::ParseHostArgs(host.Dispatch(method, xml));
    }

    // The record's text of a command that must fail; checks the level-0 line that goes with it.
    std::string Failure(const std::string& method, const std::string& xml) {
        host.ClearLog();
        try {
            host.Dispatch(method, xml);
        } catch (const testhost::call_error_t& e) {
            EXPECT_EQ(e.Record().code, -1);
            EXPECT_THAT(host.LogLines(),
                        ElementsAre(log_line_t{0, "ZuDispatch failed: " + e.Record().message}));
            return e.Record().message;
        }
        ADD_FAILURE() << method << " succeeded";
        return "";
    }

    std::string AddConnection() {
        const host_args_t out =
            Run("AddConnection", HostArgsXml(kAddConnectionXml, {{"host", server.Host()},
                                                                 {"port", std::to_string(server.Port())},
                                                                 {"user", kUser},
                                                                 {"password", kPassword}}));
        EXPECT_EQ(out.size(), 1u);
        EXPECT_EQ(out.at("connectionId").type, "EGuid");
        return out.at("connectionId").value;
    }

    host_args_t CreateQueue(const queue_request_t& request) { return Run("CreateOplogQueue", request.Xml()); }

    host_args_t QueueCommand(const std::string& method, const std::string& queue) {
        return Run(method, HostArgsXml(kQueueXml, {{"queue", queue}}));
    }

    // The handle the host took for the queue.
    ZuFileEnumHandle HandleOf(const std::string& queue) {
        return host.FileEnumCallbacks().AcceptedHandle(queue.substr(1, 36));
    }

    std::vector<result_file_info_t> Stop(const std::string& queue) {
        const host_args_t out = QueueCommand("StopOplogQueue", queue);
        EXPECT_EQ(out.size(), 1u);
        EXPECT_EQ(out.at("Stats").type, "EStringArray");
        std::vector<result_file_info_t> files;
        for (const std::string& text : out.at("Stats").values)
            files.push_back(ParseResultFileInfo(text));
        return files;
    }

    uint64_t LastTimestamp(const std::string& queue) {
        const host_args_t out = QueueCommand("GetOplogQueueLastTs", queue);
        EXPECT_EQ(out.size(), 2u);
        EXPECT_EQ(out.at("tLastSeconds").type, "EUInt32");
        EXPECT_EQ(out.at("tLastOrdinal").type, "EUInt32");
        return testsupport::MongoTs(static_cast<uint32_t>(std::stoul(out.at("tLastSeconds").value)),
                                    static_cast<uint32_t>(std::stoul(out.at("tLastOrdinal").value)));
    }

    testsupport::TempDir dir{"zu_commands_host"};
    plugintest::scoped_env_t config{"ZU_MONGOPLG_CONFIG", dir / "missing.conf"};
    testsupport::MongoTestServer server{mongo::testing::OplogServer(kEntries, kEntrySize)};
    testhost::plugin_host_t host;
};

// A whole run: connect, create a queue over the server's oplog, take its one chunk, ask for the
// last timestamp, stop, destroy, release and disconnect; each command's outputs as the host reads
// them, and one level-2 line per command.
TEST_F(CommandsThroughHost, WholeRunThroughEveryCommand) {
    const std::string connection = AddConnection();
    EXPECT_EQ(connection.size(), 38u);
    EXPECT_NE(connection, kNullGuid);

    queue_request_t request;
    request.connection = connection;
    const host_args_t created = CreateQueue(request);
    ASSERT_EQ(created.size(), 4u);
    EXPECT_EQ(created.at("resultCode").type, "EUInt32");
    EXPECT_EQ(created.at("resultCode").value, "0");
    EXPECT_EQ(created.at("errMsg").type, "EString");
    EXPECT_EQ(created.at("errMsg").value, "");
    EXPECT_EQ(created.at("warnings").type, "EStringArray");
    EXPECT_THAT(created.at("warnings").values, IsEmpty());
    EXPECT_EQ(created.at("fileEnumId").type, "EGuid");
    const std::string queue = created.at("fileEnumId").value;
    ASSERT_NE(queue, kNullGuid);
    // The host was given the queue under the GUID the command returns.
    const auto added = host.FileEnumCallbacks().Added();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ("{" + testhost::GuidBytesToText(added[0].guid) + "}", queue);

    EXPECT_EQ(LastTimestamp(queue), 0u);
    const ZuFileEnumHandle hfe = HandleOf(queue);
    ASSERT_NE(hfe, nullptr);
    const std::string path = host.FindNextPath(hfe);
    EXPECT_EQ(path, "mongoFS://oplog/" + queue.substr(1, 36) + "/oplog_0.bson");
    EXPECT_EQ(LastTimestamp(queue), EntryTs(kEntries - 1));

    EXPECT_THAT(Stop(queue),
                ElementsAre(result_file_info_t{FileNameOf(path), 0, server.OplogBytes(0, kEntries).size(),
                                               EntryTs(0), EntryTs(kEntries - 1)}));
    // The queue stays registered after the stop.
    EXPECT_EQ(LastTimestamp(queue), EntryTs(kEntries - 1));

    EXPECT_THAT(QueueCommand("DestroyOplogQueue", queue), IsEmpty());
    ASSERT_EQ(host.FileEnumCallbacks().Removed().size(), 1u);
    EXPECT_EQ(host.FileEnumCallbacks().Removed()[0], added[0].guid);
    host.ReleaseFileEnum(hfe);
    EXPECT_THAT(Failure("GetOplogQueueLastTs", HostArgsXml(kQueueXml, {{"queue", queue}})),
                HasSubstr("_Map_base::at"));

    EXPECT_THAT(Run("RemoveConnection", HostArgsXml(kConnectionXml, {{"connection", connection}})),
                IsEmpty());
    EXPECT_THAT(Failure("CreateOplogQueue", request.Xml()), HasSubstr("_Map_base::at"));
}

TEST_F(CommandsThroughHost, EverySuccessfulCommandWritesOneInformationLine) {
    const std::string connection = AddConnection();
    queue_request_t request;
    request.connection = connection;
    host.ClearLog();
    const std::string queue = CreateQueue(request).at("fileEnumId").value;
    const std::vector<std::string> methods = {"GetOplogQueueLastTs", "StopOplogQueue", "DestroyOplogQueue"};
    for (const std::string& method : methods)
        QueueCommand(method, queue);
    Run("RemoveConnection", HostArgsXml(kConnectionXml, {{"connection", connection}}));
    const std::vector<log_line_t> lines = host.LogLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_THAT(lines[0].text, StartsWith("ZuDispatch: invoke method: CreateOplogQueue; input arguments: "));
    EXPECT_THAT(lines[0].text, HasSubstr("(EGuid) fileEnumId = " + queue));
    for (size_t i = 0; i < methods.size(); ++i) {
        EXPECT_EQ(lines[i + 1].level, 2);
        EXPECT_THAT(lines[i + 1].text,
                    StartsWith("ZuDispatch: invoke method: " + methods[i] + "; input arguments:"));
    }
    EXPECT_EQ(lines[4].text,
              "ZuDispatch: invoke method: RemoveConnection; input arguments:   (EGuid) connectionId = " +
                  connection + "\n; output arguments: ");
}

// Stats lists the chunks handed out to the host, not those the producer made ahead.
TEST_F(CommandsThroughHost, StatsHoldOnlyTheChunksHandedOut) {
    queue_request_t request;
    request.connection = AddConnection();
    request.chunk = 4 * kEntrySize - 1;  // four entries per chunk: three chunks in all
    const std::string queue = CreateQueue(request).at("fileEnumId").value;
    EXPECT_THAT(Stop(queue), IsEmpty());

    request.prefix = "second_";
    const std::string second = CreateQueue(request).at("fileEnumId").value;
    const std::string path = host.FindNextPath(HandleOf(second));
    EXPECT_EQ(FileNameOf(path), "second_0.bson");
    EXPECT_EQ(LastTimestamp(second), EntryTs(3));
    EXPECT_THAT(Stop(second),
                ElementsAre(result_file_info_t{"second_0.bson", 0, server.OplogBytes(0, 4).size(), EntryTs(0),
                                               EntryTs(3)}));
}

// A start the oplog does not hold: the queue is made and reports where it really begins.
TEST_F(CommandsThroughHost, AMissingStartIsAWarning) {
    queue_request_t request;
    request.connection = AddConnection();
    request.startSecs = kOplogStartSecs - 5;
    request.startOrdinal = 0;
    const host_args_t created = CreateQueue(request);
    EXPECT_EQ(created.at("resultCode").value, "0");
    EXPECT_NE(created.at("fileEnumId").value, kNullGuid);
    ASSERT_EQ(created.at("warnings").values.size(), 1u);
    const std::string& warning = created.at("warnings").values[0];
    const auto elements = testhost::XmlElements(warning);
    ASSERT_EQ(elements.size(), 2u) << warning;
    EXPECT_EQ(elements[0].name, "OplogWarning");
    EXPECT_EQ(elements[0].attributes.at("Kind"), "2");
    EXPECT_EQ(
        elements[0].attributes.at("Message"),
        "Begin timestamp inconsistency - expected [secs [1699999995] inc [0]] found [secs [1700000000] inc "
        "[1]]");
    EXPECT_EQ(elements[1].name, "ActualBeginTimestamp");
    EXPECT_EQ(elements[1].attributes.at("Seconds"), std::to_string(EntryTs(0) >> 32));
    EXPECT_EQ(elements[1].attributes.at("Ordinal"), std::to_string(EntryTs(0) & 0xFFFFFFFFu));
}

// Refusals before a queue is made: the command fails with the exact text, and the host is given
// nothing.
TEST_F(CommandsThroughHost, RefusedQueueRequests) {
    const std::string connection = AddConnection();
    struct row_t {
        const char* name;
        queue_request_t request;
        std::string text;
    };
    const auto with = [&](auto change) {
        queue_request_t request;
        request.connection = connection;
        change(request);
        return request;
    };
    const row_t rows[] = {
        {"equal seconds, smaller start ordinal", with([](queue_request_t& r) {
             r.startSecs = r.endSecs = kOplogStartSecs + 3;
             r.startOrdinal = 1;
             r.endOrdinal = 9;
         }),
         "'endTimestampSecs' must be larger than 'startTimestampSecs'."},
        {"start after end", with([](queue_request_t& r) { r.startSecs = r.endSecs + 1; }),
         "'endTimestampSecs' must be larger than 'startTimestampSecs'."},
        {"buffer equal to the chunk", with([](queue_request_t& r) { r.chunk = *r.buffer = 65536; }),
         "'processingBufferSize' [65536] must be larger than 'fileChunksMinSize' [65536]."},
        {"buffer below the chunk", with([](queue_request_t& r) {
             r.chunk = 65537;
             r.buffer = 4096;
         }),
         "'processingBufferSize' [4096] must be larger than 'fileChunksMinSize' [65537]."},
        {"chunk of zero", with([](queue_request_t& r) { r.chunk = 0; }),
         "'fileChunksMinSize' must be larger than 0."},
        {"chunk of zero, default buffer", with([](queue_request_t& r) {
             r.chunk = 0;
             r.buffer.reset();
         }),
         "'fileChunksMinSize' must be larger than 0."},
        {"unknown connection",
         with([](queue_request_t& r) { r.connection = "{0b7d8e2c-1f00-4a5b-9c6d-7e8f90a1b2c3}"; }),
         "_Map_base::at"},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Failure("CreateOplogQueue", row.request.Xml()), row.text);
    }
    EXPECT_THAT(host.FileEnumCallbacks().Added(), IsEmpty());
}

TEST_F(CommandsThroughHost, MissingRequiredKeysFailWithTheMissingKeyText) {
    struct row_t {
        const char* method;
        const char* xml;
        const char* key;
    };
    const row_t rows[] = {
        {"GetOplogQueueLastTs", "<PQXCommandArgs/>", "fileEnumId"},
        {"InitMongoLog", "<PQXCommandArgs/>", "logPath"},
        {"RemoveConnection", "<PQXCommandArgs/>", "connectionId"},
        {"CreateOplogQueue", "<PQXCommandArgs/>", "connectionId"},
        {"StopOplogQueue", "<PQXCommandArgs/>", "fileEnumId"},
        {"DestroyOplogQueue", "<PQXCommandArgs/>", "fileEnumId"},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.method);
        EXPECT_EQ(Failure(row.method, row.xml),
                  std::string("Agent: Argument '") + row.key + "' does not exist");
    }
    // The prefix is read last, after the sizes were checked.
    const std::string withoutPrefix = HostArgsXml(R"(<PQXCommandArgs>
    <Item key="connectionId" type="EGuid" value="{connection}"/>
    <Item key="endTSOrdinal" type="EUInt32" value="1"/>
    <Item key="endTSSeconds" type="EUInt32" value="1700000009"/>
    <Item key="fileChunksMinSize" type="EUInt64" value="1000"/>
    <Item key="processingBufferSize" type="EUInt64" value="100000"/>
    <Item key="startTSOrdinal" type="EUInt32" value="1"/>
    <Item key="startTSSeconds" type="EUInt32" value="1700000000"/>
</PQXCommandArgs>)",
                                                  {{"connection", AddConnection()}});
    EXPECT_EQ(Failure("CreateOplogQueue", withoutPrefix), "Agent: Argument 'filesPathPrefix' does not exist");
    EXPECT_THAT(host.FileEnumCallbacks().Added(), IsEmpty());
}

// Without processingBufferSize the buffer is the server's largest document size times the
// multiplier (12 unless configured); a server that tells no usable size counts as a 16 MiB one.
// The refusal of a chunk as large as the buffer shows the size chosen.
TEST_F(CommandsThroughHost, TheDefaultBufferComesFromTheServer) {
    queue_request_t request;
    request.connection = AddConnection();
    request.buffer.reset();
    struct row_t {
        int64_t serverSize;
        uint64_t buffer;
    };
    const row_t rows[] = {{16777216, 201326592}, {0, 201326592}, {-5, 201326592}, {1000, 12000}};
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.serverSize);
        server.Set("max_bson_object_size", row.serverSize);
        request.chunk = row.buffer;
        EXPECT_EQ(Failure("CreateOplogQueue", request.Xml()),
                  "'processingBufferSize' [" + std::to_string(row.buffer) +
                      "] must be larger than 'fileChunksMinSize' [" + std::to_string(row.buffer) + "].");
    }
    // One byte less fits.
    request.chunk = 11999;
    const host_args_t created = CreateQueue(request);
    EXPECT_EQ(created.at("resultCode").value, "0") << created.at("errMsg").value;
}

// A host that refuses the new queue's enumerator: the command succeeds and reports the failure;
// nothing is registered.
TEST_F(CommandsThroughHost, AnAddCallbackThatFailsIsReportedInTheOutput) {
    queue_request_t request;
    request.connection = AddConnection();
    host.FileEnumCallbacks().FailAdd(testhost::host_failure_t{42, "the host has no room for the enumerator"});
    const host_args_t created = CreateQueue(request);
    EXPECT_EQ(created.at("resultCode").value, "1");
    EXPECT_EQ(created.at("fileEnumId").value, kNullGuid);
    EXPECT_THAT(created.at("errMsg").value, HasSubstr("the host has no room for the enumerator"));
    EXPECT_THAT(created.at("warnings").values, IsEmpty());

    const auto added = host.FileEnumCallbacks().Added();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_TRUE(added[0].refused);
    const std::string refusedQueue = "{" + testhost::GuidBytesToText(added[0].guid) + "}";
    EXPECT_THAT(Failure("GetOplogQueueLastTs", HostArgsXml(kQueueXml, {{"queue", refusedQueue}})),
                HasSubstr("_Map_base::at"));

    // The plug-in stays usable: the next queue is taken.
    host.FileEnumCallbacks().FailAdd(std::nullopt);
    EXPECT_EQ(CreateQueue(request).at("resultCode").value, "0");
}

TEST_F(CommandsThroughHost, UnknownQueues) {
    const std::string unknown = "{5d4c3b2a-1908-4776-a5b4-c3d2e1f00112}";
    const std::string stop = Failure("StopOplogQueue", HostArgsXml(kQueueXml, {{"queue", unknown}}));
    EXPECT_THAT(stop, HasSubstr("_Map_base::at"));
    EXPECT_THAT(stop, HasSubstr("Failed to stop oplog backup queue."));
    const std::string last = Failure("GetOplogQueueLastTs", HostArgsXml(kQueueXml, {{"queue", unknown}}));
    EXPECT_THAT(last, HasSubstr("_Map_base::at"));
    EXPECT_THAT(last, HasSubstr("Failed to get oplog backup queue by #" + unknown + "."));
    // Destroying one still tells the host, once, and succeeds.
    EXPECT_THAT(QueueCommand("DestroyOplogQueue", unknown), IsEmpty());
    ASSERT_EQ(host.FileEnumCallbacks().Removed().size(), 1u);
    EXPECT_EQ("{" + testhost::GuidBytesToText(host.FileEnumCallbacks().Removed()[0]) + "}", unknown);
    // Removing an unknown connection changes nothing.
    EXPECT_THAT(Run("RemoveConnection", HostArgsXml(kConnectionXml, {{"connection", unknown}})), IsEmpty());
}

TEST_F(CommandsThroughHost, ARemoveCallbackThatFailsFailsTheCommandAndKeepsTheQueue) {
    queue_request_t request;
    request.connection = AddConnection();
    const std::string queue = CreateQueue(request).at("fileEnumId").value;
    host.FileEnumCallbacks().FailRemove(testhost::host_failure_t{-7, "the host still reads the queue"});
    const std::string text = Failure("DestroyOplogQueue", HostArgsXml(kQueueXml, {{"queue", queue}}));
    EXPECT_THAT(text, HasSubstr("the host still reads the queue"));
    EXPECT_THAT(text, HasSubstr("Failed to destroy oplog backup queue."));
    EXPECT_EQ(LastTimestamp(queue), 0u);

    host.FileEnumCallbacks().FailRemove(std::nullopt);
    EXPECT_THAT(QueueCommand("DestroyOplogQueue", queue), IsEmpty());
}

// The line that logs every command shows no secret, whichever type the host gave it.
TEST_F(CommandsThroughHost, TheCommandLineHidesThePassword) {
    const std::map<std::string, std::string> values = {{"host", server.Host()},
                                                       {"port", std::to_string(server.Port())},
                                                       {"user", kUser},
                                                       {"password", kPassword}};
    for (const char* xml : {kAddConnectionXml, kAddConnectionPlainPasswordXml}) {
        host.ClearLog();
        const host_args_t out = Run("AddConnection", HostArgsXml(xml, values));
        EXPECT_EQ(out.at("connectionId").type, "EGuid");
        const std::vector<log_line_t> lines = host.LogLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(lines[0].text, StartsWith("ZuDispatch: invoke method: AddConnection; input arguments: "));
        EXPECT_THAT(lines[0].text, HasSubstr("(EString) username = backup\n"));
        EXPECT_THAT(lines[0].text, Not(HasSubstr(kPassword)));
        EXPECT_THAT(lines[0].text, Not(HasSubstr("s3cret")));
    }
    EXPECT_THAT(host.LogLines()[0].text, HasSubstr("(EString) password = <hidden>\n"));
}

TEST_F(CommandsThroughHost, AWrongPasswordFailsTheConnectionWithoutShowingIt) {
    const std::string text =
        Failure("AddConnection", HostArgsXml(kAddConnectionXml, {{"host", server.Host()},
                                                                 {"port", std::to_string(server.Port())},
                                                                 {"user", kUser},
                                                                 {"password", "not the password"}}));
    EXPECT_THAT(text, Not(IsEmpty()));
    EXPECT_THAT(text, Not(HasSubstr("not the password")));
}

}  // namespace commands_host_test
