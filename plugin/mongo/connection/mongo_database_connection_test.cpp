// The connection through the real C driver against the wire-protocol test server over loopback.
#include "plugin/mongo/connection/mongo_database_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "io/testing/log_lines.h"
#include "plugin/mongo/connection/mongo_cursor.h"
#include "plugin/mongo/connection/uri_text.h"
#include "plugin/mongo/testing/connection_fixture.h"
#include "tests/support/failure_of.h"
#include "threads/synch/stop_evt.h"

namespace mongo {
namespace {

using driver::CBsonDocument;
using driver::CBsonView;
using testsupport::MongoFault;
using testsupport::MongoServerOptions;
using testsupport::MongoTestServer;
using testsupport::MongoTs;

const char kDbUser[] = "zu-backup";
// Characters such as "@", "/" and ":" separate the parts of a connection URI, and the literal
// "%20" would be read back as a space if its "%" were not escaped in turn. A login with this value
// therefore succeeds only when the password is percent-encoded on its way into the URI. The bytes
// at the end add a two-byte and a three-byte UTF-8 sequence.
const char kDbPassword[] = "p@ss/w:rd,%20 \xC3\xA9\xE2\x85\xA8~";
// Base second of the test oplog. Entry i is expected at second kStart + i with increment 1, so
// entry 2 has the timestamp (1700000002, 1).
constexpr uint32_t kStart = 1700000000;

// Turns the raw bytes the test server recorded for a command into a document, so that tests check
// what really went over the wire and not what the connection meant to send.
CBsonDocument CommandDoc(const testsupport::MongoCommand& command) {
    return CBsonDocument::FromBytes(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(command.bson.data()), command.bson.size()));
}

// The one user lives in "admin" and accepts SCRAM-SHA-256 alone, while the tests query "local": a
// login works only if authentication database and queried database are kept apart. The oplog stays
// empty unless a test asks for entries.
MongoServerOptions ScramServer(uint64_t oplogCount = 0) {
    MongoServerOptions options;
    options.users = {{kDbUser, kDbPassword, "admin", {"SCRAM-SHA-256"}}};
    options.oplog.count = oplogCount;
    options.oplog.startSecs = kStart;
    return options;
}

// Shared set-up for connections that log in with the user above. Failures of Create go through one
// helper, so that every such case also checks that the password stays out of the text.
class MongoDatabaseConnectionTest : public testing::ConnectionTest {
protected:
    // Runs ahead of each test body, so the password is registered before the first connection is
    // made.
    void SetUp() override { Secret(kDbPassword); }

    boost::shared_ptr<CMongoDatabaseConnection> ConnectScram(const MongoTestServer& server) {
        return Connect(ServerArgs(server, {{"username", kDbUser}, {"password", kDbPassword}}));
    }

    // Expects Connect to fail, checks the context line that Create adds, and hands the whole text
    // back so that the caller can check the part specific to its case.
    std::string ExpectCreateFailure(const testing::arg_map_t& args) {
        const std::string failure = testsupport::FailureOf([&] { Connect(args); });
        EXPECT_NE(failure.find("--tr:MongoDatabaseConnection: Failed to create database [local] connection."),
                  std::string::npos)
            << failure;
        // This piece occurs in the right password and in the wrong one used below, so one check
        // serves both. It matches the plain spelling only; the percent-encoded one contains "%2F"
        // in place of the slash.
        EXPECT_EQ(failure.find("ss/w"), std::string::npos) << failure;
        return failure;
    }
};

TEST_F(MongoDatabaseConnectionTest, ScramWithATrickyPassword) {
    MongoTestServer server(ScramServer());
    const auto connection = ConnectScram(server);
    EXPECT_EQ(connection->GetDatabaseName(), "local");
    // Create made its round trip on the connection's database, within the session.
    const auto pings = server.Commands("ping");
    // Stops the test on a wrong count, since the next lines index the first element. Exactly one
    // ping also shows that Create makes no second round trip.
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(pings[0].db, "local");
    EXPECT_TRUE(CommandDoc(pings[0]).View().Has("lsid"));
    // Logged in as the user of "admin".
    const std::string status =
        connection->RunCommand(CBsonDocument().AppendInt32("connectionStatus", 1)).ToJson();
    EXPECT_NE(status.find(R"("authenticatedUsers" : [ { "user" : "zu-backup", "db" : "admin" } ])"),
              std::string::npos)
        << status;
}

// The order of the blocks matters: the first two need a running server, the third stops it for
// good, and the last needs none because the URI itself is refused.
TEST_F(MongoDatabaseConnectionTest, CreateFailsWithTheDriversText) {
    MongoTestServer server(ScramServer());
    {
        SCOPED_TRACE("wrong password");
        // The wrong password is the beginning of the right one, so a password cut off at the space
        // would show up as this same failure in the other tests.
        const std::string failure =
            ExpectCreateFailure(ServerArgs(server, {{"username", kDbUser}, {"password", "p@ss/w:rd,%20"}}));
        // rfind with position 0 returns 0 only if the text starts with the phrase: the cause comes
        // first and the context lines follow.
        EXPECT_EQ(failure.rfind("Authentication failed.", 0), 0u) << failure;
    }
    {
        SCOPED_TRACE("unknown user");
        const std::string failure =
            ExpectCreateFailure(ServerArgs(server, {{"username", "nobody"}, {"password", kDbPassword}}));
        EXPECT_EQ(failure.rfind("Authentication failed.", 0), 0u) << failure;
    }
    {
        SCOPED_TRACE("nobody listens");
        // The port is read while the server still runs; after Stop the arguments point at an
        // address where it no longer listens.
        const uint16_t port = server.Port();
        server.Stop();
        testing::arg_map_t args = {{"username", kDbUser},
                                   {"password", kDbPassword},
                                   {"host", "127.0.0.1"},
                                   {"port", std::to_string(port)},
                                   {"query_db", "local"}};
        const std::string failure = ExpectCreateFailure(args);
        EXPECT_NE(failure.find("No suitable servers found"), std::string::npos) << failure;
    }
    {
        SCOPED_TRACE("a URI the driver refuses");
        CMongoDatabaseConnection::SDbParams params;
        // The password is escaped by hand because this case builds the URI itself. Unescaped, its
        // "@" and "/" would break the URI apart, and the refusal would no longer be about the
        // mechanism.
        params.uri = "mongodb://u:" + EscapeUriComponent(kDbPassword) + "@127.0.0.1/?authMechanism=NOPE";
        params.databaseName = "local";
        const std::string failure = testsupport::FailureOf([&] { CMongoDatabaseConnection::Create(params); });
        EXPECT_NE(failure.find("--tr:MongoDatabaseConnection: Failed to create database [local] connection."),
                  std::string::npos)
            << failure;
        // Within a URI the password appears encoded, "ss/w" becoming "ss%2Fw", so this is the
        // spelling a leaked URI would show.
        EXPECT_EQ(failure.find("ss%2Fw"), std::string::npos) << failure;
        Secret(EscapeUriComponent(kDbPassword));
    }
}

TEST_F(MongoDatabaseConnectionTest, FindReadsTheOplogThroughAClientOfItsOwn) {
    MongoTestServer server(ScramServer(7));
    const auto connection = ConnectScram(server);
    CBsonDocument range;
    // Both bounds are inclusive: of the seven entries at seconds +0 to +6, those at +2, +3, +4 and
    // +5 match, which makes four documents starting at index 2.
    range.AppendTimestamp("$gte", MongoTs(kStart + 2, 1)).AppendTimestamp("$lte", MongoTs(kStart + 5, 1));
    CBsonDocument filter;
    filter.AppendDocument("ts", range);
    SFindOptions options;
    options.cursorType = SFindOptions::ECursorType::kTailableAwait;
    options.maxAwaitTime = std::chrono::milliseconds(1000);
    server.Set("default_await_ms", 60000);  // only the cursor's own wait may end a getMore quickly

    const auto cursor = connection->Find("any name", filter, options);
    std::string bytes;
    std::vector<uint64_t> stamps;
    // Find returns a cursor that already stands on its first document, so the loop tests before it
    // advances. It ends once an awaited batch brings nothing new, which the "timeout" check below
    // confirms.
    for (; cursor->HasDocument(); cursor->Advance()) {
        const auto document = cursor->Document();
        bytes.append(reinterpret_cast<const char*>(document.data()), document.size());
        stamps.push_back(cursor->Current().GetTimestamp("ts"));
    }
    // Comparing the joined raw bytes proves that the documents arrive unchanged, complete and in
    // oplog order.
    EXPECT_EQ(bytes, server.OplogBytes(2, 4));
    EXPECT_EQ(stamps, (std::vector<uint64_t>{MongoTs(kStart + 2, 1), MongoTs(kStart + 3, 1),
                                             MongoTs(kStart + 4, 1), MongoTs(kStart + 5, 1)}));
    // Reading past the end must fail with a clear text instead of returning the last document
    // again.
    EXPECT_EQ(testsupport::FailureOf([&] { cursor->Current(); }),
              "MongoCursor: No current document: the cursor is at its end.");

    const auto finds = server.Commands("find");
    ASSERT_EQ(finds.size(), 1u);
    const CBsonDocument find = CommandDoc(finds[0]);
    // The name passed to Find was "any name", yet the collection read is the oplog.
    EXPECT_EQ(find.View().GetString("find"), "oplog.rs");
    EXPECT_EQ(finds[0].db, "local");
    EXPECT_TRUE(find.View().GetBool("tailable"));
    EXPECT_TRUE(find.View().GetBool("awaitData"));
    EXPECT_EQ(find.View().GetDocument("filter").ToJson(),
              R"({ "ts" : { "$gte" : { "$timestamp" : { "t" : 1700000002, "i" : 1 } }, )"
              R"("$lte" : { "$timestamp" : { "t" : 1700000005, "i" : 1 } } } })");
    // The await time belongs to getMore. On the find command, "maxTimeMS" would limit the
    // execution of the query itself.
    EXPECT_FALSE(find.View().Has("maxTimeMS"));
    EXPECT_FALSE(find.View().Has("batchSize"));
    const auto getMores = server.Commands("getMore");
    // Without this check an empty list would let the loop below pass without testing anything.
    ASSERT_FALSE(getMores.empty());
    for (const auto& getMore : getMores)
        EXPECT_EQ(CommandDoc(getMore).View().GetInt64("maxTimeMS"), 1000);
    EXPECT_EQ(server.Cursors().at(0).lastWait, "timeout");

    // The find went through a connection of its own, not through the connection's client.
    const auto pings = server.Commands("ping");
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_NE(finds[0].connection, pings[0].connection);
    // A driver may attach an implicit session of its own, so an "lsid" alone is no failure; only
    // one equal to the connection's is. The && also keeps GetDocument from being called when the
    // field is absent.
    EXPECT_FALSE(CommandDoc(finds[0]).View().Has("lsid") &&
                 CommandDoc(finds[0]).View().GetDocument("lsid").ToJson() ==
                     CommandDoc(pings[0]).View().GetDocument("lsid").ToJson())
        << "the find runs without the connection's session";
}

TEST_F(MongoDatabaseConnectionTest, CursorOnAnotherThreadWhileTheHostThreadRunsCommands) {
    MongoTestServer server(ScramServer(300));
    const auto connection = ConnectScram(server);
    CBsonDocument range;
    // The range reaches past the last of the 300 entries, at second +299, so all of them match.
    range.AppendTimestamp("$gte", MongoTs(kStart, 1)).AppendTimestamp("$lte", MongoTs(kStart + 1000, 1));
    CBsonDocument filter;
    filter.AppendDocument("ts", range);
    SFindOptions options;
    options.cursorType = SFindOptions::ECursorType::kTailableAwait;
    options.maxAwaitTime = std::chrono::milliseconds(100);
    // Only three documents come with the find, so the producer has to send getMore commands while
    // the host thread sends pings.
    server.Set("first_batch_count", 3);
    const auto cursor = connection->Find("oplog.rs", filter, options);

    // Atomic because the producer increments it while the host thread polls it.
    std::atomic<size_t> documents{0};
    std::thread producer([&] {
        for (; cursor->HasDocument(); cursor->Advance())
            ++documents;
    });
    int commands = 0;
    // The cap of 1000 commands keeps this loop finite should the cursor deliver fewer documents
    // than expected.
    while (documents.load() < 300 && commands < 1000) {
        connection->RunCommand(CBsonDocument().AppendInt32("ping", 1));
        ++commands;
    }
    // The count is final only after the join; before it the producer may still be advancing or
    // waiting for its last batch.
    producer.join();
    EXPECT_EQ(documents.load(), 300u);
}

TEST_F(MongoDatabaseConnectionTest, FindFailures) {
    MongoTestServer server(ScramServer(3));
    const auto connection = ConnectScram(server);
    SFindOptions options;
    options.cursorType = SFindOptions::ECursorType::kTailableAwait;
    options.maxAwaitTime = std::chrono::milliseconds(100);
    {
        SCOPED_TRACE("the find itself");
        MongoFault fault;
        fault.command = "find";
        fault.code = 96;
        fault.message = "no oplog today";
        server.InjectFault(fault);
        // The failure comes out of Find itself, not out of the first use of the cursor: the first
        // batch is fetched before Find returns.
        const std::string failure =
            testsupport::FailureOf([&] { connection->Find("oplog.rs", CBsonDocument(), options); });
        EXPECT_EQ(failure.rfind("no oplog today", 0), 0u) << failure;
        EXPECT_NE(failure.find("--tr:MongoDatabaseConnection: Failed to run find command."),
                  std::string::npos);
    }
    {
        SCOPED_TRACE("a later batch");
        // With one document in the first batch, HasDocument succeeds without a getMore, and the
        // first Advance is the call that meets the injected fault.
        server.Set("first_batch_count", 1);
        MongoFault fault;
        fault.command = "getMore";
        fault.code = 136;
        fault.message = "capped position lost";
        server.InjectFault(fault);
        const auto cursor = connection->Find("oplog.rs", CBsonDocument(), options);
        ASSERT_TRUE(cursor->HasDocument());
        const std::string failure = testsupport::FailureOf([&] { cursor->Advance(); });
        EXPECT_EQ(failure.rfind("capped position lost", 0), 0u) << failure;
        EXPECT_NE(failure.find("--tr:Server reply: "), std::string::npos) << failure;
        // A failed Advance leaves the cursor without a document, so a caller that catches the
        // failure cannot process the previous one twice.
        EXPECT_FALSE(cursor->HasDocument());
    }
}

TEST_F(MongoDatabaseConnectionTest, RunCommandChecked) {
    MongoTestServer server(ScramServer());
    const auto connection = ConnectScram(server);
    const CBsonDocument ping = CBsonDocument().AppendInt32("ping", 1);
    EXPECT_EQ(connection->RunCommandChecked(ping).View().GetDouble("ok"), 1.0);

    struct Case {
        std::string action;
        std::string failure;
    };
    // The first two replies carry "ok" as 0.0 and are quoted in full. The third has an integer
    // "ok", which is refused on its type before its value counts.
    const std::vector<Case> cases = {
        {"ok_zero", R"(Command failed: [{ "ok" : 0.0, "errmsg" : "injected fault", "code" : 8 }])"},
        {"error", R"(Command failed: [{ "ok" : 0.0, "errmsg" : "injected fault", "code" : 8, )"
                  R"("codeName" : "UnknownError" }])"},
        {"ok_int32", "BSON element [ok] has type [int32], expected [double]."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        MongoFault fault;
        fault.command = "ping";
        fault.action = c.action;
        // A fault is used up by one matching command, so each round injects its own and the next
        // ping is answered normally.
        server.InjectFault(fault);
        // The comparison is for equality: RunCommandChecked adds no context lines to these
        // failures.
        EXPECT_EQ(testsupport::FailureOf([&] { connection->RunCommandChecked(ping); }), c.failure);
    }
    MongoFault fault;
    fault.command = "ping";
    server.InjectFault(fault);
    // Unlike the checked call, RunCommand passes the driver's own text on, without the "Command
    // failed" prefix and the quoted reply.
    EXPECT_EQ(testsupport::FailureOf([&] { connection->RunCommand(ping); }), "injected fault");
    EXPECT_EQ(connection->RunCommand(ping, "admin").View().GetDouble("ok"), 1.0);
    EXPECT_EQ(server.Commands("ping").back().db, "admin");
}

TEST_F(MongoDatabaseConnectionTest, MaxBsonObjectSize) {
    MongoServerOptions options = ScramServer();
    // Differs from the fallback of 16 * 1024 * 1024 = 16777216, so a match proves that the number
    // came from the server.
    options.maxBsonObjectSize = 1234567;
    MongoTestServer server(options);
    const auto connection = ConnectScram(server);
    EXPECT_EQ(connection->GetMaxBsonObjectSize(), 1234567);
    const std::string errorLine =
        "MongoDatabaseConnection: Failed to obtain maximum BSON object size from Mongo.";
    EXPECT_TRUE(iotest::LinesWith(m_log, errorLine).empty());

    // An error reply, an "ok" of the wrong type and a dropped connection all have to end in the
    // fallback value and one error line, without an exception.
    for (const char* action : {"error", "ok_int32", "close"}) {
        SCOPED_TRACE(action);
        // A new capture per round, so that the count of one line refers to this fault alone.
        logging::log_capture_t log;
        MongoFault fault;
        fault.command = "hello";
        fault.action = action;
        server.InjectFault(fault);
        EXPECT_EQ(connection->GetMaxBsonObjectSize(), 16777216);
        const auto lines = iotest::LinesWith(log, errorLine);
        ASSERT_EQ(lines.size(), 1u) << log.GetText();
        EXPECT_NE(lines[0].find("mongo_lib| ERR |"), std::string::npos) << lines[0];
        if (std::string(action) == "close") {
            // The driver reconnects on the next command.
            connection->GetMaxBsonObjectSize();
        }
    }
    // The fallback is not remembered: the next successful "hello" gives the server's value again.
    EXPECT_EQ(connection->GetMaxBsonObjectSize(), 1234567);
}

TEST_F(MongoDatabaseConnectionTest, VersionIsAskedOnce) {
    MongoTestServer server(ScramServer());
    const auto connection = ConnectScram(server);
    MongoFault fault;
    fault.command = "buildInfo";
    server.InjectFault(fault);
    EXPECT_EQ(testsupport::FailureOf([&] { connection->GetVersion(); }),
              "injected fault\n--tr:MongoDatabaseConnection: Failed to obtain instance DB version.");
    EXPECT_EQ(connection->GetVersion(), SVersion(6, 0, 0, 0));
    EXPECT_EQ(connection->GetVersion(), SVersion(6, 0, 0, 0));
    // Three calls make two commands: the first fails and caches nothing, the second stores the
    // version, the third is answered from the cache.
    EXPECT_EQ(server.Commands("buildInfo").size(), 2u) << "asked again after the failure, then cached";
}

TEST_F(MongoDatabaseConnectionTest, VerboseLogging) {
    MongoTestServer server(ScramServer(2));
    const auto connection = ConnectScram(server);
    const CBsonDocument ping = CBsonDocument().AppendInt32("ping", 1);
    {
        // Scoped to the block, so the check for silence covers only what runs before verbose
        // logging is switched on.
        logging::log_capture_t log;
        connection->RunCommand(ping);
        connection->Find("oplog.rs", CBsonDocument(), {});
        EXPECT_TRUE(iotest::LinesWith(log, "Execute").empty()) << log.GetText();
    }
    connection->SetVerboseLogging(true);
    logging::log_capture_t log;
    connection->RunCommand(ping, "admin");
    const auto commandLines =
        iotest::LinesWith(log, "MongoDatabaseConnection: Execute command: [{ \"ping\" : 1 }] on DB [admin]");
    EXPECT_EQ(commandLines.size(), 1u) << log.GetText();
    const auto resultLines =
        iotest::LinesWith(log, "MongoDatabaseConnection: Execute result: { \"ok\" : 1.0 }");
    EXPECT_EQ(resultLines.size(), 1u) << log.GetText();
    EXPECT_NE(commandLines.at(0).find("mongo_lib| "), std::string::npos);
    // The line shows the name given to Find, here "coll", even though the query reads "oplog.rs".
    connection->Find("coll", CBsonDocument(), {});
    EXPECT_EQ(
        iotest::LinesWith(log, "MongoDatabaseConnection: Execute find command: filter [{ }] on DB [coll]")
            .size(),
        1u)
        << log.GetText();
}

TEST_F(MongoDatabaseConnectionTest, StopEventKillsTheSession) {
    MongoTestServer server(ScramServer());
    // Declared before the connection and so destroyed after it; the connection is handed no more
    // than a raw pointer to the event.
    synch::CStopEvt stop;
    temp_dir_slot_t slot;
    auto connection = CMongoDatabaseConnection::Create(
        ReadConnectionParams(
            *testing::MakeArgs(ServerArgs(server, {{"username", kDbUser}, {"password", kDbPassword}})),
            "localhost", slot),
        &stop);
    // The ping ran within the connection's session, so its "lsid" is the id that killSessions has
    // to name.
    const std::string lsid = CommandDoc(server.Commands("ping").at(0)).View().GetDocument("lsid").ToJson();
    EXPECT_TRUE(server.Commands("killSessions").empty());

    // The hook runs inside Set: the command is already recorded when Set returns, and no waiting
    // is needed.
    stop.Set(true);
    const auto kills = server.Commands("killSessions");
    ASSERT_EQ(kills.size(), 1u);
    const CBsonDocument kill = CommandDoc(kills[0]);
    EXPECT_EQ(kills[0].db, "local");
    // The bracket after the id closes the array, so the match also shows that no other session is
    // killed.
    EXPECT_NE(kill.ToJson().find("{ \"killSessions\" : [ " + lsid + " ]"), std::string::npos)
        << kill.ToJson();
    EXPECT_NE(kills[0].connection, server.Commands("ping").at(0).connection) << "a client of its own";
    EXPECT_EQ(iotest::LinesWith(m_log, "WARN|MongoDatabaseConnection: Client session stopped for db [local].")
                  .size(),
              1u)
        << m_log.GetText();

    // Once the connection is gone, the event reaches nothing.
    stop.Set(false);
    connection.reset();
    // The event was cleared first, so this is a new signal and not a repeat of the old state. The
    // count staying at 1 shows that the destroyed connection no longer reacts.
    stop.Set(true);
    EXPECT_EQ(server.Commands("killSessions").size(), 1u);
}

TEST_F(MongoDatabaseConnectionTest, StopHookFailureIsLoggedOnly) {
    MongoTestServer server(ScramServer());
    synch::CStopEvt stop;
    temp_dir_slot_t slot;
    const auto connection = CMongoDatabaseConnection::Create(
        ReadConnectionParams(
            *testing::MakeArgs(ServerArgs(server, {{"username", kDbUser}, {"password", kDbPassword}})),
            "localhost", slot),
        &stop);
    MongoFault fault;
    fault.command = "killSessions";
    fault.message = "cannot kill";
    server.InjectFault(fault);
    // The failure of killSessions must not leave Set, because the thread that signals the stop has
    // no part in the connection's work; it shows up in the log alone.
    stop.Set(true);
    const auto lines = iotest::LinesWith(m_log, "cannot kill");
    ASSERT_EQ(lines.size(), 1u) << m_log.GetText();
    EXPECT_NE(lines[0].find("mongo_lib| ERR |"), std::string::npos);
    EXPECT_EQ(
        iotest::LinesWith(m_log, "MongoDatabaseConnection: Failed to stop client session for db [local].")
            .size(),
        1u)
        << m_log.GetText();
}

TEST_F(MongoDatabaseConnectionTest, AggregateRunsWithinTheSession) {
    MongoTestServer server(ScramServer());
    const auto connection = ConnectScram(server);
    std::vector<CBsonDocument> stages;
    stages.push_back(CBsonDocument().AppendDocument("$match", CBsonDocument().AppendInt32("x", 1)));
    // The test server knows no "aggregate": the server's refusal comes back with the context.
    const std::string failure = testsupport::FailureOf([&] { connection->Aggregate(stages, "", "coll"); });
    EXPECT_NE(failure.find("--tr:MongoDatabaseConnection: Failed to run aggregate command."),
              std::string::npos)
        << failure;
    const auto aggregates = server.Commands("aggregate");
    ASSERT_EQ(aggregates.size(), 1u);
    const CBsonDocument aggregate = CommandDoc(aggregates[0]);
    EXPECT_EQ(aggregate.View().GetString("aggregate"), "coll");
    EXPECT_EQ(aggregates[0].db, "local");
    // Equal to the session id of Create's ping: unlike Find, Aggregate uses the connection's own
    // client and session.
    EXPECT_EQ(aggregate.View().GetDocument("lsid").ToJson(),
              CommandDoc(server.Commands("ping").at(0)).View().GetDocument("lsid").ToJson());
    // With an empty collection name the pipeline goes to the database itself. The failure text is
    // dropped here; what counts is that a second command reached the server.
    testsupport::FailureOf([&] { connection->Aggregate(stages, "admin", ""); });
    EXPECT_EQ(server.Commands("aggregate").size(), 2u);
}

}  // namespace
}  // namespace mongo
