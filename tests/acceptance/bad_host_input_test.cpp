// A host that gets things wrong: malformed XML, wrong types, missing keys, unknown methods, null
// pointers, file calls out of order and releases in an unexpected order. Each gets its clear
// error, and the library stays usable: every case ends with a backup that works.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/acceptance/acceptance_fixture.h"
#include "tests/host/backup/host_command_args.h"
#include "tests/host/err_record.h"

namespace acceptance {
namespace {

using testhost::err_slot_t;
using testhost::host_args_builder_t;
using ::testing::HasSubstr;

// Makes wrong calls through the plug-in's C interface and checks what comes back: the result, the
// error record and, in places, the host log and the output arguments. The fixture starts a server
// with a generated oplog and keeps a copy of its entries, against which the bytes of a later
// backup are compared. Two tests walk tables of calls that should fail without a queue being made.
// The other two drive real queues through misplaced file calls and releases, and there the order
// of the steps matters, since one step sets up the state that the next one needs.
class BadHostInput : public AcceptanceTest {
protected:
    void SetUp() override {
        AcceptanceTest::SetUp();
        // A skip in the base class returns from that function only, so it is asked for here;
        // without the check a skipped test would still start a server.
        if (IsSkipped()) return;
        StartServer(MixedOplog(200));
        m_all = Server().Oplog();
        // The range begins at the oldest entry and sets no end, because the expected bytes are
        // those of all of m_all.
        m_queue.start = m_all.front().ts;
        // The minimum chunk is 64 KiB and the buffer 1 MiB, so sixteen minimum chunks fit in it.
        // The test of file calls out of order needs the oplog to fill at least two files, which a
        // much larger minimum could prevent.
        m_queue.chunkMinSize = 64 << 10;
        m_queue.bufferSize = 1 << 20;
    }

    // The library still backs up the whole oplog, byte for byte.
    void ExpectLibraryUsable() {
        // The backup gets connection options and not a connection id, so the callers can remove
        // their own connection before they come here.
        testhost::memory_sink_t sink;
        testhost::RunOplogBackup(m_host, Connection(), m_queue, sink);
        EXPECT_EQ(sink.Concatenated(), Concatenate(m_all));
    }

    // ZuDispatch must fail with a record holding `error`, log it at level 0 and leave the output
    // untouched.
    void ExpectDispatchFails(const char* method, const std::string& xml, const std::string& error) {
        SCOPED_TRACE(std::string(method) + " " + xml);
        err_slot_t slot(m_host.Api());
        // The address of m_untouched serves as a marker: it is not null, and no successful call
        // would return it. A failing call that writes anything to the output, even null, is
        // therefore noticed, and 12345 does the same for the size.
        char* out = reinterpret_cast<char*>(&m_untouched);
        uint64_t size = 12345;
        const int32_t result =
            m_host.Api().ZuDispatch(m_host.Handle(), method, xml.c_str(), &out, &size, slot.Out());
        EXPECT_EQ(result, -1);
        // A call that succeeds by mistake has handed over a string, which must go back through
        // ZuReleaseString. The checks below would then have no error to look at, so the helper
        // stops here.
        if (result == 0) {
            ADD_FAILURE() << "succeeded with " << out;
            m_host.Api().ZuReleaseString(out);
            return;
        }
        EXPECT_EQ(out, reinterpret_cast<char*>(&m_untouched));
        EXPECT_EQ(size, 12345u);
        const auto record = slot.Take();
        // This ends the helper only, not the test, so the remaining rows of the table still run.
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->code, -1);
        EXPECT_THAT(record->message, HasSubstr(error));
        bool logged = false;
        // The log is searched for the record's whole message and not for `error`, so the host log
        // and the record must carry the same text.
        for (const auto& line : m_host.LogLines())
            logged |= line.level == 0 && line.text.find(record->message) != std::string::npos;
        EXPECT_TRUE(logged) << "not in the host log: " << record->message;
    }

    std::vector<testsupport::MongoOplogEntry> m_all;
    testhost::queue_options_t m_queue;
    // Only its address is used, never its value.
    int m_untouched = 0;
};

TEST_F(BadHostInput, CommandsWithBadArgumentsFailWithTheirCause) {
    // The connection is real, so that a "CreateOplogQueue" row fails on the argument it changes
    // and not on the lookup of its connection.
    const std::string connectionId = m_commands.AddConnection(Connection());
    // The arguments of a good "CreateOplogQueue", with some replaced (an empty type drops the key).
    using override_t = std::map<std::string, std::pair<std::string, std::string>>;
    auto queueXml = [&](const override_t& changes) {
        // Some rows rely on these values: the start is second 1, ordinal 0, the end is second 2,
        // ordinal 0, and the minimum chunk size is 1000. Change one and the rows that replace only
        // its counterpart may no longer fail, or may fail with another text.
        const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> items = {
            {"connectionId", {"EGuid", connectionId}}, {"startTSSeconds", {"EUInt32", "1"}},
            {"startTSOrdinal", {"EUInt32", "0"}},      {"endTSSeconds", {"EUInt32", "2"}},
            {"endTSOrdinal", {"EUInt32", "0"}},        {"fileChunksMinSize", {"EUInt64", "1000"}},
            {"filesPathPrefix", {"EString", "p_"}}};
        host_args_builder_t args;
        // The pair is taken by value, so a replacement changes this copy and leaves the const list
        // alone.
        for (auto [key, item] : items) {
            if (const auto it = changes.find(key); it != changes.end()) item = it->second;
            if (!item.first.empty()) args.Item(key, item.first, item.second);
        }
        // Changes to known keys were written by the loop above. What is left are keys that the
        // good arguments lack, such as "processingBufferSize"; without the test for them a
        // replaced key would appear twice in the XML.
        for (const auto& [key, item] : changes)
            if (std::none_of(items.begin(), items.end(), [&](const auto& i) { return i.first == key; }))
                args.Item(key, item.first, item.second);
        return args.Xml();
    };
    struct row_t {
        const char* method;
        std::string xml;
        std::string error;
    };
    // Two rows sit right on a limit. An end of second 1, ordinal 9 against a start of second 1,
    // ordinal 0 is later by its ordinal, yet it is refused, because the seconds must grow: 1 is
    // not larger than 1. A buffer of 1000 with a minimum chunk of 1000 is refused because equal is
    // not enough. The row with an unknown connection GUID expects the text that libstdc++ gives
    // when at() misses in an unordered map, so it depends on that standard library.
    const std::vector<row_t> rows = {
        {"AddConnection", "this is not XML", "Failed to parse PQX command arguments"},
        {"AddConnection", "<PQXCommandArgs><Item key='host' type='EString' value='x'>",
         "Failed to parse PQX command arguments"},
        {"AddConnection", "<Other/>", "Root node 'PQXCommandArgs' is not found"},
        {"AddConnection", "<PQXCommandArgs><Arg key='host' type='EString' value='x'/></PQXCommandArgs>",
         "Unexpected item node"},
        {"AddConnection", "<PQXCommandArgs><Item key='host' type='estring' value='x'/></PQXCommandArgs>",
         "Failed to convert string representation of argument type"},
        {"AddConnection", "<PQXCommandArgs><Item key='host' value='x'/></PQXCommandArgs>",
         "Attribute 'type' is not found"},
        {"AddConnection", "<PQXCommandArgs><Item key='host' type='EString' value='~'/></PQXCommandArgs>",
         "bad sequence"},
        {"addconnection", "<PQXCommandArgs/>", "ZuDispatch: method: addconnection is not supported"},
        {"Nonsense", "<PQXCommandArgs/>", "ZuDispatch: method: Nonsense is not supported"},
        {"AddConnection", "<PQXCommandArgs/>", "username"},
        {"AddConnection", host_args_builder_t().String("authMechanism", "PLAIN").Xml(),
         "Unsupported auth-mechanism [PLAIN]."},
        {"AddConnection", host_args_builder_t().String("authMechanism", "MONGODB-X509").Xml(),
         "TLS must be enabled in order to use X509 auth."},
        {"CreateOplogQueue", "<PQXCommandArgs/>", "connectionId"},
        {"CreateOplogQueue", queueXml({{"fileChunksMinSize", {"EUInt64", "abc"}}}),
         "Cannot convert string value to unsigned integer. Given string: [abc]"},
        {"AddConnection",
         host_args_builder_t()
             .String("username", "u")
             .String("password", "p")
             .Item("tlsEnabled", "EBoolean", "yes")
             .Xml(),
         "yes"},
        {"CreateOplogQueue", queueXml({{"startTSSeconds", {"EStringArray", "1~n2~n"}}}), "startTSSeconds"},
        {"CreateOplogQueue", queueXml({{"filesPathPrefix", {"", ""}}}), "filesPathPrefix"},
        {"CreateOplogQueue", queueXml({{"connectionId", {"EGuid", "no-guid"}}}), "no-guid"},
        {"CreateOplogQueue",
         queueXml({{"connectionId", {"EGuid", "{00000000-0000-0000-0000-000000000001}"}}}), "_Map_base::at"},
        {"CreateOplogQueue",
         queueXml({{"endTSSeconds", {"EUInt32", "1"}}, {"endTSOrdinal", {"EUInt32", "9"}}}),
         "'endTimestampSecs' must be larger than 'startTimestampSecs'."},
        {"CreateOplogQueue", queueXml({{"processingBufferSize", {"EUInt64", "1000"}}}),
         "'processingBufferSize' [1000] must be larger than 'fileChunksMinSize' [1000]."},
        {"GetOplogQueueLastTs",
         host_args_builder_t().Guid("fileEnumId", "{00000000-0000-0000-0000-000000000002}").Xml(),
         "Failed to get oplog backup queue by #"},
        {"StopOplogQueue",
         host_args_builder_t().Guid("fileEnumId", "{00000000-0000-0000-0000-000000000002}").Xml(),
         "Failed to stop oplog backup queue."},
        {"StopOplogQueue", "<PQXCommandArgs/>", "fileEnumId"},
        {"InitMongoLog", "<PQXCommandArgs/>", "logPath"},
    };
    for (const row_t& row : rows)
        ExpectDispatchFails(row.method, row.xml, row.error);
    // Each "CreateOplogQueue" row is expected to fail, so no queue should be using the connection
    // by now.
    m_commands.RemoveConnection(connectionId);
    ExpectLibraryUsable();
}

TEST_F(BadHostInput, NullPointersAreRefusedWithTheArgumentsName) {
    const auto& api = m_host.Api();
    const ZuPluginHandle hplg = m_host.Handle();
    const std::string xml = "<PQXCommandArgs/>";
    char* out = nullptr;
    uint64_t size = 0;
    char buffer[16];
    // A real handle, so that the calls to open a file get past the check of the handle and reach
    // the check of the path.
    ZuFsHandle fs = m_host.CreateFsOperations();
    // Well formed, but its GUID belongs to no queue: the path can be parsed, and the call fails
    // only when the queue is looked up.
    const std::string bogusPath = "mongoFS://oplog/00000000-0000-0000-0000-000000000003/oplog_0.bson";

    // The calls differ in their parameters and return types; wrapped like this they share one
    // signature that takes just the place for the error record. Their return values are dropped,
    // and the record alone decides.
    struct row_t {
        std::string error;
        std::function<void(ZuErrInfo**)> call;
    };
    // The rows about null pointers pass a single null and fill the other arguments properly, so
    // the message must name that one. The last three rows pass no null: they give a path to an
    // unknown queue, a path that stops after "oplog", and a call that is not implemented.
    const std::vector<row_t> rows = {
        {"ZuDispatch: hplg argument is null",
         [&](ZuErrInfo** e) { api.ZuDispatch(nullptr, "TryReloadConfig", xml.c_str(), &out, &size, e); }},
        {"ZuDispatch: pFuncName argument is null",
         [&](ZuErrInfo** e) { api.ZuDispatch(hplg, nullptr, xml.c_str(), &out, &size, e); }},
        {"ZuDispatch: pInArgsXml argument is a null",
         [&](ZuErrInfo** e) { api.ZuDispatch(hplg, "TryReloadConfig", nullptr, &out, &size, e); }},
        {"ZuDispatch: ppOutArgsXml argument is a null",
         [&](ZuErrInfo** e) { api.ZuDispatch(hplg, "TryReloadConfig", xml.c_str(), nullptr, &size, e); }},
        {"ZuDispatch: pOutSize argument is a null",
         [&](ZuErrInfo** e) { api.ZuDispatch(hplg, "TryReloadConfig", xml.c_str(), &out, nullptr, e); }},
        {"ZuRegisterAddFileEnumCallback: pAddCallback argument is not initialized",
         [&](ZuErrInfo** e) { api.ZuRegisterAddFileEnumCallback(hplg, nullptr, e); }},
        {"ZuRegisterRemoveFileEnumCallback: hplg argument is not initialized",
         [&](ZuErrInfo** e) {
             api.ZuRegisterRemoveFileEnumCallback(nullptr, m_host.FileEnumCallbacks().RemoveRecord(), e);
         }},
        {"ZuFEFindNextPath: hfe argument is not initialized",
         [&](ZuErrInfo** e) { api.ZuFEFindNextPath(nullptr, &size, e); }},
        {"ZuFERelease: hfe argument is not initialized", [&](ZuErrInfo** e) { api.ZuFERelease(nullptr, e); }},
        {"ZuCreateFsOperations: pFsConfig argument is not initialized",
         [&](ZuErrInfo** e) { api.ZuCreateFsOperations(hplg, nullptr, e); }},
        {"ZuOpenFile4Read: fsHandle argument is not initialized",
         [&](ZuErrInfo** e) { api.ZuOpenFile4Read(nullptr, bogusPath.c_str(), e); }},
        {"ZuOpenFile4Read: filePath argument is not initialized",
         [&](ZuErrInfo** e) { api.ZuOpenFile4Read(fs, nullptr, e); }},
        {"ZuFileReadBytes: fileHandle argument is not initialized",
         [&](ZuErrInfo** e) { api.ZuFileReadBytes(nullptr, buffer, sizeof buffer, e); }},
        {"ZuFileGetSize: fileHandle argument is not initialized",
         [&](ZuErrInfo** e) { api.ZuFileGetSize(nullptr, e); }},
        {"Failed to get oplog backup queue from fs path.",
         [&](ZuErrInfo** e) { api.ZuOpenFile4Read(fs, bogusPath.c_str(), e); }},
        {"Operations type is required in path.",
         [&](ZuErrInfo** e) { api.ZuOpenFile4Read(fs, "mongoFS://oplog", e); }},
        {"ZuOpenFile4Write: not implemented",
         [&](ZuErrInfo** e) { api.ZuOpenFile4Write(fs, bogusPath.c_str(), 0, e); }},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.error);
        // A new slot for each row, so that a record left by one call cannot pass for the next
        // one's.
        err_slot_t slot(api);
        row.call(slot.Out());
        const auto record = slot.Take();
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->code, -1);
        EXPECT_THAT(record->message, HasSubstr(row.error));
    }
    // Without a place for the record, the failure goes to the host log only.
    m_host.ClearLog();
    // The log was emptied just before, so its last line must come from this call. The result is
    // still -1, although there is nowhere to put a record.
    EXPECT_EQ(api.ZuDispatch(hplg, "TryReloadConfig", xml.c_str(), &out, &size, nullptr), -1);
    // Calling back() on an empty list is undefined, so the test stops here if nothing was logged.
    ASSERT_FALSE(m_host.LogLines().empty());
    EXPECT_EQ(m_host.LogLines().back().text, "ZuDispatch: ppErrInfo argument is null");
    m_host.ReleaseFsOperations(fs);
    ExpectLibraryUsable();
}

// The files of a queue in the wrong order: every misstep fails on its own, and the queue still
// hands out all of its bytes afterwards.
TEST_F(BadHostInput, FileCallsOutOfOrderFailAndLoseNothing) {
    const auto& api = m_host.Api();
    const std::string connectionId = m_commands.AddConnection(Connection());
    const testhost::created_queue_t queue = m_commands.CreateOplogQueue(connectionId, m_queue);
    ASSERT_EQ(queue.resultCode, 0u) << queue.errMsg;
    ZuFsHandle fs = m_host.CreateFsOperations();
    // The id comes in braces, but paths carry the bare GUID in lower case. For example, "{AB-1}"
    // has 6 characters, substr(1, 4) gives "AB-1", and the loop turns that into "ab-1".
    std::string queueGuid = queue.fileEnumId.substr(1, queue.fileEnumId.size() - 2);
    for (char& c : queueGuid)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string firstPath = "mongoFS://oplog/" + queueGuid + "/oplog_0.bson";

    // Opening a file before it was handed out.
    EXPECT_THROW(
        {
            try {
                m_host.OpenFile4Read(fs, firstPath);
            } catch (const testhost::call_error_t& e) {
                EXPECT_THAT(e.Record().message, HasSubstr("File not found on path: [oplog_0.bson]"));
                // The message is checked inside the handler, and the exception is then thrown on
                // so that EXPECT_THROW sees it too.
                throw;
            }
        },
        testhost::call_error_t);

    std::string got;
    // The path was predicted before the queue handed it out. Getting exactly this one also shows
    // that the failed open above did not use up the first file.
    ASSERT_EQ(m_host.FindNextPath(queue.hfe), firstPath);
    ZuFileHandle file = m_host.OpenFile4Read(fs, firstPath);
    char head[10];
    {
        err_slot_t slot(api);
        // Ten bytes leave the file open and partly read, which is the state that the next two
        // missteps need. They are kept in `got`, because the later read goes on after them.
        ASSERT_EQ(api.ZuFileReadBytes(file, head, sizeof head, slot.Out()), sizeof head);
        got.append(head, sizeof head);
    }
    // Asking for the next file before this one was read to its end.
    try {
        m_host.FindNextPath(queue.hfe);
        ADD_FAILURE() << "the next path came before the file was read";
    } catch (const testhost::call_error_t& e) {
        EXPECT_THAT(e.Record().message, HasSubstr("Previous chunk was not yet consumed fully."));
    }
    // Seeking is not supported; writing neither.
    {
        err_slot_t slot(api);
        // Position 0 is also what was asked for, so a result of 0 proves little; the record is
        // what shows that the call failed.
        EXPECT_EQ(api.ZuFileSeekTo(file, 0, 0, slot.Out()), 0u);
        const auto record = slot.Take();
        ASSERT_TRUE(record.has_value());
        EXPECT_THAT(record->message, HasSubstr("SeekTo"));
    }
    // Continues at byte 10. Had the refused calls moved the read position, the comparison at the
    // end of the test would fail.
    got += m_host.FileReadAll(file);
    m_host.ReleaseFileHandle(file);

    // The previous file cannot be opened once the next was handed out.
    const std::string secondPath = m_host.FindNextPath(queue.hfe);
    // An empty path means that the queue has finished, and the check below needs a second file to
    // have been handed out.
    ASSERT_FALSE(secondPath.empty());
    EXPECT_THROW(m_host.OpenFile4Read(fs, firstPath), testhost::call_error_t);
    file = m_host.OpenFile4Read(fs, secondPath);
    got += m_host.FileReadAll(file);
    m_host.ReleaseFileHandle(file);

    testhost::queue_reader_t reader(m_host, fs);
    testhost::memory_sink_t rest;
    reader.ReadAll(queue.hfe, rest);
    // `got` holds the first two files and `rest` the files from the third on, so joining them in
    // this order must give the oplog without a gap or a repeat.
    EXPECT_EQ(got + rest.Concatenated(), Concatenate(m_all));

    m_host.ReleaseFsOperations(fs);
    // The stop comes before the enumerator handle is released, since stopping a queue whose handle
    // is gone is an error, as the next test shows.
    m_commands.StopOplogQueue(queue.fileEnumId);
    m_commands.DestroyOplogQueue(queue.fileEnumId);
    m_host.ReleaseFileEnum(queue.hfe);
    m_commands.RemoveConnection(connectionId);
    ExpectLibraryUsable();
}

// Handles released before the commands that name them, and the plug-in released while the host
// still holds a queue: clear errors, no crash, no leak, no thread left behind.
TEST_F(BadHostInput, ReleasesInAnyOrderAreSafe) {
    const std::string connectionId = m_commands.AddConnection(Connection());

    // The enumerator handle released first: the queue is gone, the commands say so.
    testhost::created_queue_t queue = m_commands.CreateOplogQueue(connectionId, m_queue);
    ASSERT_EQ(queue.resultCode, 0u) << queue.errMsg;
    m_host.ReleaseFileEnum(queue.hfe);
    EXPECT_THROW(m_commands.GetOplogQueueLastTs(queue.fileEnumId), testhost::call_error_t);
    EXPECT_THROW(m_commands.StopOplogQueue(queue.fileEnumId), testhost::call_error_t);
    // Unlike the two commands above, this one must still succeed after the handle is gone: an
    // exception here would fail the test.
    m_commands.DestroyOplogQueue(queue.fileEnumId);
    EXPECT_EQ(testhost::CountProcessThreads("Mongo oplog"), 0);
    // Counted once a queue has come and gone: ThreadSanitizer starts a thread of its own with the
    // process's first new thread.
    const int threadsBefore = testhost::CountProcessThreads();

    // A file handle kept after its queue was released refuses to read.
    queue = m_commands.CreateOplogQueue(connectionId, m_queue);
    ASSERT_EQ(queue.resultCode, 0u) << queue.errMsg;
    ZuFsHandle fs = m_host.CreateFsOperations();
    // The file is opened while the queue is alive; the steps below then take the queue away from
    // under the open handle.
    ZuFileHandle file = m_host.OpenFile4Read(fs, m_host.FindNextPath(queue.hfe));
    m_commands.StopOplogQueue(queue.fileEnumId);
    m_commands.DestroyOplogQueue(queue.fileEnumId);
    m_host.ReleaseFileEnum(queue.hfe);
    {
        char buffer[64];
        err_slot_t slot(m_host.Api());
        EXPECT_EQ(m_host.Api().ZuFileReadBytes(file, buffer, sizeof buffer, slot.Out()), 0u);
        EXPECT_TRUE(slot.Take().has_value());
    }
    // The handle outlives its queue but still belongs to the host, which has to give it back.
    m_host.ReleaseFileHandle(file);
    m_host.ReleaseFsOperations(fs);
    m_commands.RemoveConnection(connectionId);

    // The plug-in released while the host holds a running queue; the handle ends it later.
    const std::string second = m_commands.AddConnection(Connection());
    queue = m_commands.CreateOplogQueue(second, m_queue);
    ASSERT_EQ(queue.resultCode, 0u) << queue.errMsg;
    m_host.Release();
    // The handle must stay usable after the plug-in's release, and releasing it has to end the
    // queue's threads, as the count below checks.
    m_host.ReleaseFileEnum(queue.hfe);
    EXPECT_EQ(testhost::CountProcessThreads(), threadsBefore);

    // The backup that follows needs a plug-in instance, and the old one was released above.
    m_host.Init();
    ExpectLibraryUsable();
}

}  // namespace
}  // namespace acceptance
