#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace testsupport {

// A BSON timestamp as one unsigned value: seconds in the high 32 bits, increment in the low 32 bits.
constexpr uint64_t MongoTs(uint32_t secs, uint32_t inc) {
    return (static_cast<uint64_t>(secs) << 32) | inc;
}

struct MongoUser {
    std::string name;
    std::string password;
    std::string db = "admin";
    std::vector<std::string> mechanisms;  // "SCRAM-SHA-1", "SCRAM-SHA-256"; empty: both
};

// Deterministic oplog entries: the same request always gives the same bytes. Entry i is an insert
// {op: "i", ns, ui, o: {_id: Int64, payload: BinData}, ts, t, v, wall} of exactly sizes[i % n] bytes.
struct OplogGeneration {
    uint64_t count = 0;
    std::vector<uint32_t> sizes = {256};  // BSON size of each entry, cycled; at least ~141 bytes
    uint32_t startSecs = 0;               // 0: 1700000000 at start-up, else the second after the last entry
    uint32_t startInc = 1;
    uint32_t perSecond = 1;  // entries per second: increments startInc, startInc + 1, ...
    uint32_t seed = 1;       // payload bytes and the collection UUID
    std::string ns = "test.coll";
};

struct MongoTlsOptions {
    std::string certFile;  // server certificate (PEM; may hold the key too)
    std::string keyFile;   // empty when certFile holds the key
    std::string caFile;    // CA that client certificates must chain to; empty: no client certificates
    bool requireClientCert = false;
};

struct MongoServerOptions {
    std::vector<MongoUser> users;        // no users and no x509Users: no authentication at all
    std::vector<std::string> x509Users;  // RFC 2253 subjects allowed to log in with MONGODB-X509
    std::optional<MongoTlsOptions> tls;  // set: TLS only
    std::string replicaSet = "rs0";      // empty: a standalone server
    int32_t maxBsonObjectSize = 16 * 1024 * 1024;
    OplogGeneration oplog;                     // generated at start-up, after oplogFile
    std::string oplogFile;                     // concatenated BSON entries to load at start-up
    std::vector<std::string> oplogNamespaces;  // collections that serve the oplog; empty: "local.oplog.rs"
    uint32_t firstBatchCount = 101;            // entries in a find's first batch when batchSize is absent
    uint64_t batchBytes = 16 * 1024 * 1024;
    uint32_t defaultAwaitMs = 1000;  // a getMore's wait when an awaitData cursor sends no maxTimeMS
    uint32_t scramIterations = 0;    // 0: 10000 for SCRAM-SHA-1 and 15000 for SCRAM-SHA-256
    int32_t maxWireVersion = 17;
    // Each reply batch is joined once and kept, so reading a range again costs the server one send
    // per batch (for benchmarks; keeps a second copy of what was read).
    bool prebuiltReplies = false;
    bool verbose = false;  // the server reports auth failures and dropped connections
    std::chrono::milliseconds startTimeout{120000};
};

// What goes wrong with the commands a fault matches: the first `skip` matching commands pass, the
// next `times` ones (-1: all) are hit. Actions: "error" (reply ok 0.0 with code and message; a
// getMore's cursor is killed unless killCursor is false), "close" (drop the connection, no reply),
// "ok_zero" / "ok_int32" (the normal reply with ok 0.0 / ok as int32 1), "delay" (delayMs only).
// `op` "msg" matches OP_MSG commands only, so the drivers' OP_QUERY handshake is not hit.
struct MongoFault {
    std::string command = "*";
    std::string action = "error";
    int32_t code = 8;
    std::string message = "injected fault";
    std::string codeName;  // empty: the server's name for the code
    uint32_t delayMs = 0;
    uint32_t skip = 0;
    int32_t times = 1;
    std::string op = "msg";  // "msg", "query", "any"
    bool killCursor = true;
};

// One command as the server received it.
struct MongoCommand {
    uint64_t seq = 0;
    uint64_t connection = 0;
    std::string op;            // "msg" (OP_MSG) or "query" (legacy OP_QUERY)
    std::string db;            // "$db", or the database of the OP_QUERY namespace
    std::string name;          // first key
    std::string bson;          // the raw command document
    std::string Json() const;  // canonical extended JSON of `bson`
};

struct MongoOplogEntry {
    uint64_t ts = 0;
    std::string bson;
};

struct MongoCursorInfo {
    int64_t id = 0;
    std::string ns;
    bool tailable = false;
    bool awaitData = false;
    uint64_t position = 0;  // index of the next oplog entry the cursor looks at
    uint64_t returned = 0;
    uint64_t getMores = 0;
    uint64_t emptyBatches = 0;
    std::string lastWait;  // how the last getMore's wait ended: "none", "data" or "timeout"
};

struct MongoServerInfo {
    uint64_t oplogCount = 0;
    uint64_t oplogBytes = 0;
    uint64_t lastTs = 0;
    uint64_t cursorsOpen = 0;
    uint64_t cursorsOpened = 0;
    uint64_t connectionsOpen = 0;
    uint64_t connectionsOpened = 0;
};

// The MongoDB wire-protocol test server (tests/mongo_server/mongo_test_server.py) as a child
// process on 127.0.0.1 with a free port. The constructor returns once the server listens; the
// destructor stops it (and the server also ends by itself when this process goes away).
//
// Control channel: a socket pair on the server's standard input and output carrying one JSON
// object per line each way (MongoDB relaxed extended JSON): {"cmd": name, ...} answered by
// {"ok": true, ...} or {"ok": false, "error": text}; the commands are listed in
// tests/mongo_server/mtserver/control.py. Its standard error goes to a file (ServerLog()).
//
// Thread safety: every method may be called from any thread; control requests are serialised by
// an internal mutex, so a test may append entries while another thread reads through a cursor.
class MongoTestServer {
public:
    explicit MongoTestServer(const MongoServerOptions& options = {});
    ~MongoTestServer();
    MongoTestServer(const MongoTestServer&) = delete;
    MongoTestServer& operator=(const MongoTestServer&) = delete;

    uint16_t Port() const { return m_port; }
    std::string Host() const { return "127.0.0.1"; }
    std::string Address() const { return Host() + ":" + std::to_string(m_port); }
    // "mongodb://127.0.0.1:<port>/" followed by "?" and `options` when not empty.
    std::string Uri(const std::string& options = "") const;
    // The same with percent-escaped credentials before the host.
    std::string Uri(const std::string& user, const std::string& password, const std::string& options) const;

    // Appends entries after the last one; returns the oplog's new entry count.
    uint64_t AppendOplog(const OplogGeneration& generation);
    uint64_t AppendOplogDocuments(const std::vector<std::string>& bsonDocuments);
    // The server's own entries [from, from + limit), byte for byte.
    std::vector<MongoOplogEntry> Oplog(uint64_t from = 0, uint64_t limit = kAll);
    std::string OplogBytes(uint64_t from = 0, uint64_t limit = kAll);

    void InjectFault(const MongoFault& fault);
    void ClearFaults();

    // Commands received since `fromSeq`, only those named `name` when it is not empty.
    std::vector<MongoCommand> Commands(const std::string& name = "", uint64_t fromSeq = 0);
    void ClearCommands();

    std::vector<MongoCursorInfo> Cursors();
    MongoServerInfo Info();
    uint64_t KillAllCursors();
    uint64_t DropConnections();
    // Changes a setting at run time: "max_bson_object_size", "default_await_ms",
    // "first_batch_count" or "batch_bytes".
    void Set(const std::string& key, int64_t value);

    // Sends one request (a JSON object) and returns the response line; throws if it is not ok.
    std::string Control(const std::string& requestJson);
    // What the server wrote to its standard error so far.
    std::string ServerLog() const;
    // Stops the server (idempotent); the destructor calls it.
    void Stop();

    static constexpr uint64_t kAll = std::numeric_limits<uint64_t>::max();

private:
    std::string Request(const std::string& line);
    std::string ReadLine(std::chrono::milliseconds timeout);
    [[noreturn]] void Fail(const std::string& what) const;

    TempDir m_dir;
    std::string m_logPath;
    pid_t m_pid = -1;
    int m_control = -1;
    uint16_t m_port = 0;
    std::string m_pending;  // bytes read from the control channel after the last full line
    uint64_t m_dumps = 0;
    mutable std::mutex m_mutex;  // guards the control channel, m_pending, m_dumps and m_pid
};

}  // namespace testsupport
