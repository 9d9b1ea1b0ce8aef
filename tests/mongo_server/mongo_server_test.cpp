// The real C driver (Debian's libmongoc) against the test server: handshake, SCRAM, X.509 over TLS,
// the tailable await cursor the plug-in reads the oplog with, and the injected faults.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/mongo_test_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"

namespace {

using testsupport::MongoServerOptions;
using testsupport::MongoTestServer;
using testsupport::MongoTs;

// libmongoc must be initialised before its first use and cleaned up once, after the last test,
// since it cannot be started again in the same process. A global environment gives that order
// around all the tests.
class MongocEnvironment : public ::testing::Environment {
public:
    void SetUp() override { mongoc_init(); }
    void TearDown() override { mongoc_cleanup(); }
};
// The variable exists to run the registration during static initialisation, before the tests
// start. GoogleTest takes ownership of the environment and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new MongocEnvironment);

// The first three need percent-encoding inside a URI, and the last two are outside ASCII. "Ⅸ" also
// changes under the SASLprep step of SCRAM-SHA-256, which turns it into "IX", so both ends must
// prepare the password alike.
const char kSpecialPassword[] = "p@ss/w:rd-\xC3\xA9\xE2\x85\xA8";  // "@", "/", ":", "é", "Ⅸ"
// Seconds of the first generated oplog entry. The tests count on entry i having the timestamp
// (kStart + i, 1), so a filter from kStart + 2 starts at index 2.
constexpr uint32_t kStart = 1700000000;

struct ClientDeleter {
    void operator()(mongoc_client_t* c) const { mongoc_client_destroy(c); }
};
struct CollectionDeleter {
    void operator()(mongoc_collection_t* c) const { mongoc_collection_destroy(c); }
};
struct CursorDeleter {
    void operator()(mongoc_cursor_t* c) const { mongoc_cursor_destroy(c); }
};
using ClientPtr = std::unique_ptr<mongoc_client_t, ClientDeleter>;
using CollectionPtr = std::unique_ptr<mongoc_collection_t, CollectionDeleter>;
using CursorPtr = std::unique_ptr<mongoc_cursor_t, CursorDeleter>;

// Owns a heap bson_t (a unique_ptr<bson_t> would drop the type's alignment attribute).
class BsonPtr {
public:
    // Takes ownership of the document; null is allowed and makes the object test false.
    explicit BsonPtr(bson_t* doc = nullptr) : m_doc(doc) {}
    ~BsonPtr() {
        if (m_doc) bson_destroy(m_doc);
    }
    // The source is emptied so that just one of the two objects destroys the document.
    BsonPtr(BsonPtr&& other) noexcept : m_doc(other.m_doc) { other.m_doc = nullptr; }
    BsonPtr& operator=(BsonPtr&&) = delete;
    BsonPtr(const BsonPtr&) = delete;
    bson_t* get() const { return m_doc; }
    explicit operator bool() const { return m_doc != nullptr; }

private:
    bson_t* m_doc;
};

// A reply document kept on the stack and freed at scope end.
struct Reply {
    // The initializer keeps the destructor valid when nothing was ever written here, as when
    // Command fails to parse its JSON and leaves the reply alone.
    bson_t doc = BSON_INITIALIZER;
    ~Reply() { bson_destroy(&doc); }
};

// Records a test failure and returns null when the URI or the client cannot be made, so callers
// must check the result before use. No login is tried here: the driver connects with the first
// operation, and wrong credentials show up there.
ClientPtr Connect(const std::string& uriText) {
    bson_error_t error;
    mongoc_uri_t* uri = mongoc_uri_new_with_error(uriText.c_str(), &error);
    if (!uri) ADD_FAILURE() << "bad URI " << uriText << ": " << error.message;
    if (!uri) return nullptr;
    // Without a usable server the first operation gives up after 5 seconds instead of the driver's
    // longer default.
    mongoc_uri_set_option_as_int32(uri, MONGOC_URI_SERVERSELECTIONTIMEOUTMS, 5000);
    ClientPtr client(mongoc_client_new_from_uri_with_error(uri, &error));
    // The client keeps its own copy of the URI, so this one can go whether or not the client was
    // made.
    mongoc_uri_destroy(uri);
    if (!client) ADD_FAILURE() << "no client: " << error.message;
    // With this version, errors reported by the server get an error domain of their own, apart
    // from those the driver raises itself.
    if (client) mongoc_client_set_error_api(client.get(), MONGOC_ERROR_API_VERSION_2);
    return client;
}

// Runs one command given as JSON text; the length -1 means that the text ends with a zero. Returns
// false both for text that does not parse and for a command that fails, with the reason in error.
bool Command(mongoc_client_t* client, const char* db, const char* json, bson_t* reply, bson_error_t* error) {
    BsonPtr cmd(bson_new_from_json(reinterpret_cast<const uint8_t*>(json), -1, error));
    if (!cmd) return false;
    return mongoc_client_command_simple(client, db, cmd.get(), nullptr, reply, error);
}

// Builds {ts: {$gte, $lte}} from packed timestamps: seconds in the upper 32 bits, the increment in
// the lower 32. For MongoTs(kStart + 2, 1) that gives 1700000002 and 1. A zero lte leaves out the
// upper bound, so entries appended later match too.
BsonPtr Filter(uint64_t gte, uint64_t lte) {
    BsonPtr filter(bson_new());
    bson_t ts;
    bson_append_document_begin(filter.get(), "ts", -1, &ts);
    bson_append_timestamp(&ts, "$gte", -1, static_cast<uint32_t>(gte >> 32), static_cast<uint32_t>(gte));
    if (lte)
        bson_append_timestamp(&ts, "$lte", -1, static_cast<uint32_t>(lte >> 32), static_cast<uint32_t>(lte));
    // The nested document is written into the filter's own buffer, so it must be closed before the
    // filter is used.
    bson_append_document_end(filter.get(), &ts);
    return filter;
}

// The plug-in's cursor: tailable, awaitData, maxAwaitTimeMS per getMore.
CursorPtr Tail(mongoc_collection_t* oplog, const bson_t* filter, int64_t awaitMs, int32_t batchSize = 0) {
    // The driver copies the filter and the options, so both may be freed once the cursor exists.
    // Nothing is sent until the first mongoc_cursor_next. A batchSize of 0 is left out, which
    // leaves the size of the batches to the server.
    BsonPtr opts(bson_new());
    BSON_APPEND_BOOL(opts.get(), "tailable", true);
    BSON_APPEND_BOOL(opts.get(), "awaitData", true);
    BSON_APPEND_INT64(opts.get(), "maxAwaitTimeMS", awaitMs);
    if (batchSize) BSON_APPEND_INT32(opts.get(), "batchSize", batchSize);
    return CursorPtr(mongoc_collection_find_with_opts(oplog, filter, opts.get(), nullptr));
}

// Documents up to the first empty batch, as raw bytes.
std::vector<std::string> ReadUntilEmpty(mongoc_cursor_t* cursor) {
    std::vector<std::string> out;
    const bson_t* doc = nullptr;
    // On a tailable cursor false can mean an empty batch or an error, so callers ask
    // mongoc_cursor_error to tell them apart. The bytes are copied because the document is valid
    // only until the next call.
    while (mongoc_cursor_next(cursor, &doc))
        out.emplace_back(reinterpret_cast<const char*>(bson_get_data(doc)), doc->len);
    return out;
}

// Puts the server's own entries in the form that ReadUntilEmpty returns, so the two compare byte
// for byte and in order.
std::vector<std::string> Bytes(const std::vector<testsupport::MongoOplogEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.bson);
    return out;
}

// Reads one field of a logged command.
struct LoggedDoc {
    bson_t doc;
    explicit LoggedDoc(const std::string& raw) {
        // The document is a view of raw, not a copy: the string must outlive this object.
        EXPECT_TRUE(bson_init_static(&doc, reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
    }
    bool Has(const char* path) const {
        bson_iter_t it;
        return bson_iter_init(&it, &doc) && bson_iter_find_descendant(&it, path, &it);
    }
    bson_iter_t At(const char* path) const {
        bson_iter_t it, found;
        EXPECT_TRUE(bson_iter_init(&it, &doc) && bson_iter_find_descendant(&it, path, &found)) << path;
        return found;
    }
    // A field of another type, such as the number 1, counts as false, so the checks also prove
    // that the driver sent a real boolean.
    bool Bool(const char* path) const {
        bson_iter_t it = At(path);
        return BSON_ITER_HOLDS_BOOL(&it) && bson_iter_bool(&it);
    }
    // Converts from the other numeric types, so a check does not depend on the integer width the
    // driver picked.
    int64_t Int(const char* path) const {
        bson_iter_t it = At(path);
        return bson_iter_as_int64(&it);
    }
    // A field that is no timestamp yields MongoTs(0, 0), which fails a comparison with a real one.
    uint64_t Ts(const char* path) const {
        bson_iter_t it = At(path);
        uint32_t s = 0, i = 0;
        if (BSON_ITER_HOLDS_TIMESTAMP(&it)) bson_iter_timestamp(&it, &s, &i);
        return MongoTs(s, i);
    }
};

MongoServerOptions ScramServer() {
    MongoServerOptions o;
    // The empty list of mechanisms leaves alice free to log in with SCRAM-SHA-1 and SCRAM-SHA-256;
    // "old" is limited to the first.
    o.users = {{"alice", kSpecialPassword, "admin", {}}, {"old", "secret1", "admin", {"SCRAM-SHA-1"}}};
    o.oplog.count = 12;
    o.oplog.sizes = {200, 700, 3000};
    return o;
}

TEST(MongoServerWithMongoc, ScramSha256TailableFindInOrderThenEmptyGetMoreOnALiveCursor) {
    MongoTestServer server(ScramServer());
    ClientPtr client = Connect(server.Uri("alice", kSpecialPassword, "authMechanism=SCRAM-SHA-256"));
    ASSERT_TRUE(client);
    Reply ping;
    bson_error_t error;
    ASSERT_TRUE(Command(client.get(), "admin", "{\"ping\": 1}", &ping.doc, &error)) << error.message;

    CollectionPtr oplog(mongoc_client_get_collection(client.get(), "local", "oplog.rs"));
    // Both bounds are inclusive: seconds +2 to +9 select 8 of the 12 entries, which is what
    // Oplog(2, 8) returns below.
    BsonPtr filter = Filter(MongoTs(kStart + 2, 1), MongoTs(kStart + 9, 1));
    CursorPtr cursor = Tail(oplog.get(), filter.get(), 1000);
    const auto started = std::chrono::steady_clock::now();
    // After the eighth entry the driver sends a getMore that finds nothing, and the read ends when
    // the server's wait of up to 1000 ms runs out. The elapsed time is printed but not checked, as
    // it depends on the machine.
    EXPECT_EQ(ReadUntilEmpty(cursor.get()), Bytes(server.Oplog(2, 8)));
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(mongoc_cursor_error(cursor.get(), &error)) << error.message;
    EXPECT_TRUE(mongoc_cursor_more(cursor.get())) << "the tailable cursor must stay alive";
    std::cout << "empty getMore after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms\n";

    const auto cursors = server.Cursors();
    ASSERT_EQ(cursors.size(), 1u);
    // The server's own record tells that the wait ended by time and not by new data.
    EXPECT_EQ(cursors[0].lastWait, "timeout");
    EXPECT_GE(cursors[0].emptyBatches, 1u);

    const auto finds = server.Commands("find");
    ASSERT_EQ(finds.size(), 1u);
    LoggedDoc find(finds[0].bson);
    EXPECT_TRUE(find.Bool("tailable"));
    EXPECT_TRUE(find.Bool("awaitData"));
    EXPECT_EQ(find.Ts("filter.ts.$gte"), MongoTs(kStart + 2, 1));
    EXPECT_EQ(find.Ts("filter.ts.$lte"), MongoTs(kStart + 9, 1));
    // The test asks for no session; the driver adds an implicit one to the find and must repeat it
    // on the getMore.
    EXPECT_TRUE(find.Has("lsid.id"));
    EXPECT_EQ(finds[0].db, "local");
    const auto getMores = server.Commands("getMore");
    ASSERT_FALSE(getMores.empty());
    // maxAwaitTimeMS from the find options travels as maxTimeMS on the getMore.
    EXPECT_EQ(LoggedDoc(getMores.back().bson).Int("maxTimeMS"), 1000);
    EXPECT_TRUE(LoggedDoc(getMores.back().bson).Has("lsid.id"));

    // Destroying a cursor that is still open makes the driver send killCursors, so this comes
    // before the two checks that follow.
    cursor.reset();
    EXPECT_TRUE(server.Cursors().empty());
    EXPECT_EQ(server.Commands("killCursors").size(), 1u);
}

// Tries right and wrong combinations of user, password and mechanism against one server. Empty
// options let the driver negotiate the mechanism, which must end in SCRAM-SHA-1 for "old"; forcing
// SCRAM-SHA-256 on that user fails though the password is right.
TEST(MongoServerWithMongoc, LoginsByMechanism) {
    struct Case {
        const char* user;
        const char* password;
        const char* options;
        bool works;
    } cases[] = {
        {"alice", kSpecialPassword, "authMechanism=SCRAM-SHA-256", true},
        {"alice", kSpecialPassword, "authMechanism=SCRAM-SHA-1", true},
        {"alice", kSpecialPassword, "", true},
        {"old", "secret1", "authMechanism=SCRAM-SHA-1", true},
        {"old", "secret1", "", true},
        {"old", "secret1", "authMechanism=SCRAM-SHA-256", false},
        {"alice", "wrong", "authMechanism=SCRAM-SHA-256", false},
        {"alice", "wrong", "authMechanism=SCRAM-SHA-1", false},
        {"nobody", "secret1", "", false},
    };
    MongoTestServer server(ScramServer());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " " + c.options);
        ClientPtr client = Connect(server.Uri(c.user, c.password, c.options));
        // Holds for the failing cases too, since the login runs with the ping and not while the
        // client is made.
        ASSERT_TRUE(client);
        Reply reply;
        bson_error_t error;
        const bool ok = Command(client.get(), "admin", "{\"ping\": 1}", &reply.doc, &error);
        EXPECT_EQ(ok, c.works) << error.message;
        if (!c.works) {
            // A wrong password, an unknown user and a mechanism the user lacks must all give the
            // same text.
            EXPECT_STREQ(error.message, "Authentication failed.");
        }
    }
}

TEST(MongoServerWithMongoc, UnauthenticatedCommandsGetCode13) {
    MongoTestServer server(ScramServer());
    // With no user in the URI the driver tries no login and sends the find as it is, so the
    // refusal comes from the server's check of the command.
    ClientPtr client = Connect(server.Uri());
    ASSERT_TRUE(client);
    Reply reply;
    bson_error_t error;
    EXPECT_FALSE(Command(client.get(), "local", "{\"find\": \"oplog.rs\"}", &reply.doc, &error));
    EXPECT_EQ(error.code, 13u);
}

TEST(MongoServerWithMongoc, AppendWakesAWaitingGetMore) {
    MongoServerOptions options;
    options.oplog.count = 3;
    MongoTestServer server(options);
    ClientPtr client = Connect(server.Uri());
    ASSERT_TRUE(client);
    CollectionPtr oplog(mongoc_client_get_collection(client.get(), "local", "oplog.rs"));
    BsonPtr filter = Filter(MongoTs(kStart, 1), 0);
    // A long await: only the append can end the wait before the test's own timeout.
    CursorPtr cursor = Tail(oplog.get(), filter.get(), 60000);
    const bson_t* doc = nullptr;
    // Uses up the entries present at the start, so the next read has to wait in a getMore.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(mongoc_cursor_next(cursor.get(), &doc));

    // The delay gives the main thread time to enter its getMore. Between here and the join there
    // must be no ASSERT: its early return would destroy a joinable thread, which ends the process.
    std::thread appender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        testsupport::OplogGeneration more;
        more.count = 2;
        more.sizes = {500};
        server.AppendOplog(more);
    });
    std::vector<std::string> got;
    // A false from mongoc_cursor_next may be just an empty batch, so the loop goes on while the
    // cursor is alive; a dead cursor ends it and the comparison below fails.
    while (got.size() < 2 && mongoc_cursor_more(cursor.get())) {
        if (mongoc_cursor_next(cursor.get(), &doc))
            got.emplace_back(reinterpret_cast<const char*>(bson_get_data(doc)), doc->len);
    }
    appender.join();
    // Oplog(3) starts behind the three original entries and so holds the two appended ones. It is
    // read after the join, when the append is complete.
    EXPECT_EQ(got, Bytes(server.Oplog(3)));
    const auto cursors = server.Cursors();
    ASSERT_EQ(cursors.size(), 1u);
    // The wait was ended by the new entries and not by its time limit.
    EXPECT_EQ(cursors[0].lastWait, "data");
}

TEST(MongoServerWithMongoc, HelloReportsPrimaryOfItsReplicaSetWithConfiguredLimits) {
    MongoServerOptions options;
    options.maxBsonObjectSize = 1 << 20;
    options.replicaSet = "zuset";
    MongoTestServer server(options);
    // Naming the set makes the driver compare it with the setName the server reports; with another
    // name it would find no usable server.
    ClientPtr client = Connect(server.Uri("replicaSet=zuset"));
    ASSERT_TRUE(client);
    Reply hello;
    bson_error_t error;
    ASSERT_TRUE(Command(client.get(), "admin", "{\"hello\": 1}", &hello.doc, &error)) << error.message;
    bson_iter_t it;
    ASSERT_TRUE(bson_iter_init_find(&it, &hello.doc, "maxBsonObjectSize"));
    EXPECT_TRUE(BSON_ITER_HOLDS_INT32(&it));
    EXPECT_EQ(bson_iter_int32(&it), 1 << 20);
    ASSERT_TRUE(bson_iter_init_find(&it, &hello.doc, "setName"));
    EXPECT_STREQ(bson_iter_utf8(&it, nullptr), "zuset");
    // The field is absent when the server offers no compressor, and the driver then sends its
    // messages uncompressed.
    EXPECT_FALSE(bson_iter_init_find(&it, &hello.doc, "compression"));
    // The log is in order of arrival, so its first record is what the driver sent before the
    // explicit hello.
    const auto handshake = server.Commands();
    ASSERT_FALSE(handshake.empty());
    EXPECT_EQ(handshake[0].op, "query") << "libmongoc opens with a legacy OP_QUERY handshake";
}

// Shares one set of certificates among the tests of the suite, while each test starts a server of
// its own. The certificate files lie in the temporary folder, so the folder must stay until the
// last test is done.
class MongoServerX509 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new testsupport::TempDir("mongo-x509");
        s_certs =
            new testsupport::TestCertificates(testsupport::MakeTestCertificates(s_dir->Path().string()));
    }
    static void TearDownTestSuite() {
        delete s_certs;
        delete s_dir;
    }
    static MongoServerOptions Options(bool requireClientCert) {
        MongoServerOptions o;
        o.tls = testsupport::MongoTlsOptions{s_certs->serverPemFile, "", s_certs->caFile, requireClientCert};
        // The subject of the client certificate is registered as a user: a certificate that passes
        // the TLS check still needs an entry here to log in.
        o.x509Users = {s_certs->clientSubject};
        o.oplog.count = 5;
        return o;
    }
    // The URI names no user; the identity comes from the certificate in pem. The CA file is the
    // one the client checks the server against.
    static std::string X509Uri(const MongoTestServer& server, const std::string& pem) {
        return server.Uri("tls=true&tlsCAFile=" + s_certs->caFile + "&tlsCertificateKeyFile=" + pem +
                          "&authMechanism=MONGODB-X509");
    }
    static testsupport::TempDir* s_dir;
    static testsupport::TestCertificates* s_certs;
};
testsupport::TempDir* MongoServerX509::s_dir = nullptr;
testsupport::TestCertificates* MongoServerX509::s_certs = nullptr;

TEST_F(MongoServerX509, LogsInWithTheClientCertificateAndTailsTheOplog) {
    MongoTestServer server(Options(true));
    ClientPtr client = Connect(X509Uri(server, s_certs->clientPemFile));
    ASSERT_TRUE(client);
    Reply status;
    bson_error_t error;
    ASSERT_TRUE(Command(client.get(), "admin", "{\"connectionStatus\": 1}", &status.doc, &error))
        << error.message;
    bson_iter_t it;
    // Array elements are reached by their index as a key, so ".0." is the first authenticated
    // user.
    ASSERT_TRUE(bson_iter_init(&it, &status.doc) &&
                bson_iter_find_descendant(&it, "authInfo.authenticatedUsers.0.user", &it));
    EXPECT_EQ(std::string(bson_iter_utf8(&it, nullptr)), s_certs->clientSubject);

    CollectionPtr oplog(mongoc_client_get_collection(client.get(), "local", "oplog.rs"));
    // Starts at the second entry, so 4 of the 5 are expected, the same as Oplog(1) returns.
    BsonPtr filter = Filter(MongoTs(kStart + 1, 1), 0);
    CursorPtr cursor = Tail(oplog.get(), filter.get(), 100);
    EXPECT_EQ(ReadUntilEmpty(cursor.get()), Bytes(server.Oplog(1)));
}

// Covers two separate barriers. In the first case the certificate comes from the server's CA but
// its subject is not among the users, so the login fails. In the second the user list is unchanged
// and the certificate was issued by a CA the server was not given.
TEST_F(MongoServerX509, RefusesClientsItCannotTrust) {
    testsupport::TempDir otherDir("mongo-x509-other");
    const auto other = testsupport::MakeTestCertificates(otherDir.Path().string(), "stranger");
    struct Case {
        const char* what;
        bool knownSubject;
        std::string pem;
    } cases[] = {
        {"subject is no user", false, s_certs->clientPemFile},
        {"certificate of another CA", true, other.clientPemFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MongoServerOptions o = Options(true);
        if (!c.knownSubject) o.x509Users = {"CN=someone else"};
        MongoTestServer server(o);
        ClientPtr client = Connect(X509Uri(server, c.pem));
        // Making the client opens no connection, so the refusal can only show in the ping below.
        ASSERT_TRUE(client);
        Reply reply;
        bson_error_t error;
        EXPECT_FALSE(Command(client.get(), "admin", "{\"ping\": 1}", &reply.doc, &error));
    }
}

// One injected fault with what the reader must see: how many documents arrive before it, and which
// error follows.
struct FaultCase {
    const char* name;
    testsupport::MongoFault fault;
    size_t documentsBeforeFailure;
    uint32_t expectedCode;  // 0: a network error
};

// GoogleTest finds this by argument-dependent lookup; without it a failure message would show the
// bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class MongoServerFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(MongoServerFaults, CursorSeesTheFault) {
    MongoServerOptions options;
    options.oplog.count = 10;
    MongoTestServer server(options);
    // The fault is tied to getMore, so the handshake and the find that come first are not touched
    // by it.
    server.InjectFault(GetParam().fault);
    ClientPtr client = Connect(server.Uri());
    ASSERT_TRUE(client);
    CollectionPtr oplog(mongoc_client_get_collection(client.get(), "local", "oplog.rs"));
    BsonPtr filter = Filter(MongoTs(kStart, 1), 0);
    // Batches of 2 make the number of documents before the fault exact: 2 from the find, then 2
    // from each getMore that succeeds.
    CursorPtr cursor = Tail(oplog.get(), filter.get(), 100, 2);
    EXPECT_EQ(ReadUntilEmpty(cursor.get()).size(), GetParam().documentsBeforeFailure);
    bson_error_t error;
    // ReadUntilEmpty also stops at a quiet end of data; this tells that the stop was an error.
    ASSERT_TRUE(mongoc_cursor_error(cursor.get(), &error));
    if (GetParam().expectedCode) {
        EXPECT_EQ(error.code, GetParam().expectedCode) << error.message;
        EXPECT_TRUE(server.Cursors().empty()) << "the failed cursor is gone on the server too";
    } else {
        // When the connection drops there is no reply and so no server code; the driver reports
        // the failure in its stream domain.
        EXPECT_EQ(error.domain, static_cast<uint32_t>(MONGOC_ERROR_STREAM)) << error.message;
    }
}

// Describes a fault on getMore that strikes after skip of them have gone through. The code is 0
// where the action closes the connection.
testsupport::MongoFault Fault(const char* action, int32_t code, uint32_t skip) {
    testsupport::MongoFault f;
    f.command = "getMore";
    f.action = action;
    f.code = code;
    f.message = "CappedPositionLost: injected";
    f.skip = skip;
    return f;
}

// With skip 0 the first getMore fails and the 2 documents of the find remain. With skip 2 two
// getMores succeed first, so 2 + 2 * 2 = 6 arrive, for an error reply and for a dropped connection
// alike.
INSTANTIATE_TEST_SUITE_P(Faults, MongoServerFaults,
                         ::testing::Values(FaultCase{"GetMoreError", Fault("error", 136, 0), 2, 136},
                                           FaultCase{"GetMoreErrorLater", Fault("error", 136, 2), 6, 136},
                                           FaultCase{"DropAfterTwoGetMores", Fault("close", 0, 2), 6, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Changes the "ok" field of a hello reply in two ways and checks what the driver makes of it. All
// the commands share one client, and each fault is injected just before the command meant to meet
// it.
TEST(MongoServerWithMongoc, OkFieldFaults) {
    MongoTestServer server;
    ClientPtr client = Connect(server.Uri());
    ASSERT_TRUE(client);
    bson_error_t error;
    {
        testsupport::MongoFault f;
        f.command = "hello";
        f.action = "ok_int32";
        server.InjectFault(f);
        Reply reply;
        // An "ok" of another numeric type still means success to the driver; only its BSON type
        // differs.
        ASSERT_TRUE(Command(client.get(), "admin", "{\"hello\": 1}", &reply.doc, &error)) << error.message;
        bson_iter_t it;
        ASSERT_TRUE(bson_iter_init_find(&it, &reply.doc, "ok"));
        EXPECT_TRUE(BSON_ITER_HOLDS_INT32(&it));
    }
    {
        testsupport::MongoFault f;
        f.command = "hello";
        f.action = "ok_zero";
        f.code = 8;
        server.InjectFault(f);
        Reply reply;
        // An "ok" of 0.0 fails the command, but the driver still hands over the reply, so its
        // other fields can be read.
        EXPECT_FALSE(Command(client.get(), "admin", "{\"hello\": 1}", &reply.doc, &error));
        bson_iter_t it;
        ASSERT_TRUE(bson_iter_init_find(&it, &reply.doc, "ok"));
        EXPECT_TRUE(BSON_ITER_HOLDS_DOUBLE(&it));
        EXPECT_EQ(bson_iter_double(&it), 0.0);
        EXPECT_TRUE(bson_iter_init_find(&it, &reply.doc, "maxBsonObjectSize"))
            << "the rest of the reply stays";
    }
    Reply reply;
    EXPECT_TRUE(Command(client.get(), "admin", "{\"hello\": 1}", &reply.doc, &error)) << "faults hit once";
}

// Mixes entries of 100 KiB, 16 KiB and 300 bytes, so large and small ones share the stream and
// none may be cut, lost or moved.
TEST(MongoServerWithMongoc, LargeEntriesArriveWhole) {
    MongoServerOptions options;
    options.oplog.count = 1500;
    options.oplog.sizes = {16 * 1024, 100 * 1024, 300};
    MongoTestServer server(options);
    ClientPtr client = Connect(server.Uri());
    ASSERT_TRUE(client);
    CollectionPtr oplog(mongoc_client_get_collection(client.get(), "local", "oplog.rs"));
    BsonPtr filter = Filter(MongoTs(kStart, 1), 0);
    // The 50 ms limit keeps the final empty wait short.
    CursorPtr cursor = Tail(oplog.get(), filter.get(), 50);
    const std::vector<std::string> got = ReadUntilEmpty(cursor.get());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print the contents of both lists on a
    // mismatch.
    EXPECT_TRUE(got == Bytes(server.Oplog())) << "the entries differ from the server's own";
    EXPECT_EQ(got.size(), 1500u);
}

}  // namespace
