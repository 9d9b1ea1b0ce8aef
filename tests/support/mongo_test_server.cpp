/*
 * Starts a Python script as a stand-alone Mongo server process and drives it from a test over a
 * private socket pair, with one JSON line per request and one per answer. The constructor turns
 * the options into a config file, spawns the script and waits for a "ready" line that carries the
 * port. After that the public calls build a small BSON request, render it as JSON, pass it through
 * Control and Request, and pick fields out of the parsed answer. One mutex covers the process id,
 * the control socket and the unread input, so requests from several threads go one after another.
 * Stop ends the process, after which requests fail but the server's stderr file can still be read
 * until the object is destroyed.
 */
#include "tests/support/mongo_test_server.h"

#include <bson/bson.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>

// POSIX leaves the declaration of this variable to the program. The constructor hands it to
// posix_spawn, so that the server inherits the environment of the test.
extern char** environ;

namespace testsupport {
namespace {

// The macro must expand to a string literal, since it is joined to the rest of the path at compile
// time. The path is therefore fixed by the build and does not depend on the working directory of
// the test.
const char* const kServerScript = ZU_SOURCE_DIR "/tests/mongo_server/mongo_test_server.py";

// Owns a heap bson_t (a unique_ptr<bson_t> would drop the type's alignment attribute).
class BsonPtr {
public:
    explicit BsonPtr(bson_t* doc = nullptr) : m_doc(doc) {}
    ~BsonPtr() {
        if (m_doc) bson_destroy(m_doc);
    }
    // The source is emptied so that only one of the two objects destroys the document. Assignment
    // is deleted, which spares the class from having to release a document it already holds.
    BsonPtr(BsonPtr&& other) noexcept : m_doc(other.m_doc) { other.m_doc = nullptr; }
    BsonPtr& operator=(BsonPtr&&) = delete;
    BsonPtr(const BsonPtr&) = delete;
    bson_t* get() const { return m_doc; }
    explicit operator bool() const { return m_doc != nullptr; }

private:
    bson_t* m_doc;
};

BsonPtr NewDoc() {
    return BsonPtr(bson_new());
}

// Relaxed extended JSON writes an int64 as a plain number, so a count of 5 goes out as 5 and not
// as a wrapper object with a type name. The text belongs to libbson's allocator: it is copied and
// then released with bson_free.
std::string ToJson(const bson_t* doc) {
    size_t len = 0;
    char* text = bson_as_relaxed_extended_json(doc, &len);
    if (!text) throw std::runtime_error("MongoTestServer: cannot render a request as JSON");
    std::string out(text, len);
    bson_free(text);
    return out;
}

// The result owns a new document, independent of the text it was parsed from. Malformed JSON
// throws with libbson's reason, so callers never get an empty BsonPtr from here.
BsonPtr ParseJson(const std::string& json) {
    bson_error_t error;
    bson_t* doc = bson_new_from_json(reinterpret_cast<const uint8_t*>(json.data()),
                                     static_cast<ssize_t>(json.size()), &error);
    if (!doc)
        throw std::runtime_error(std::string("MongoTestServer: bad JSON from the server: ") + error.message);
    return BsonPtr(doc);
}

void AppendString(bson_t* doc, const char* key, const std::string& value) {
    // The key is zero-terminated, hence -1, while the value goes with its own length and is not
    // measured up to its first zero byte.
    bson_append_utf8(doc, key, -1, value.data(), static_cast<int>(value.size()));
}

void AppendStrings(bson_t* doc, const char* key, const std::vector<std::string>& values) {
    bson_t array;
    bson_append_array_begin(doc, key, -1, &array);
    // A BSON array is a document whose keys are the decimal indexes "0", "1", "2" in order, so the
    // keys are made from the loop counter.
    for (size_t i = 0; i < values.size(); ++i)
        AppendString(&array, std::to_string(i).c_str(), values[i]);
    bson_append_array_end(doc, &array);
}

// Appends the description of a run of generated oplog entries as a sub-document under the key.
// Between a begin and its end only the inner document may be appended to: sizes is closed before
// spec gets its next field, and spec before doc does.
void AppendGeneration(bson_t* doc, const char* key, const OplogGeneration& g) {
    bson_t spec, sizes;
    bson_append_document_begin(doc, key, -1, &spec);
    bson_append_int64(&spec, "count", -1, static_cast<int64_t>(g.count));
    bson_append_array_begin(&spec, "sizes", -1, &sizes);
    for (size_t i = 0; i < g.sizes.size(); ++i)
        bson_append_int64(&sizes, std::to_string(i).c_str(), -1, g.sizes[i]);
    bson_append_array_end(&spec, &sizes);
    // A start of 0 means "not given" and is left out of the request, while the other numbers are
    // sent even when they are 0.
    if (g.startSecs) bson_append_int64(&spec, "start_secs", -1, g.startSecs);
    bson_append_int64(&spec, "start_inc", -1, g.startInc);
    bson_append_int64(&spec, "per_second", -1, g.perSecond);
    bson_append_int64(&spec, "seed", -1, g.seed);
    AppendString(&spec, "ns", g.ns);
    bson_append_document_end(doc, &spec);
}

// Readers of the server's responses; a missing or mistyped field is a broken protocol.
bool Find(const bson_t* doc, const char* key, bson_iter_t* it) {
    // On true the iterator stands on the field and its type can be tested; on false it must not be
    // read.
    return bson_iter_init_find(it, doc, key);
}

// The JSON parser picks int32 for a small number and int64 for one that does not fit, so the same
// field can arrive in either type. A double is cut towards zero (2.9 gives 2) and a boolean
// becomes 1 or 0, which lets Cursors read its flags through GetInt.
int64_t IntOf(const bson_iter_t* it) {
    if (BSON_ITER_HOLDS_INT32(it)) return bson_iter_int32(it);
    if (BSON_ITER_HOLDS_INT64(it)) return bson_iter_int64(it);
    if (BSON_ITER_HOLDS_DOUBLE(it)) return static_cast<int64_t>(bson_iter_double(it));
    if (BSON_ITER_HOLDS_BOOL(it)) return bson_iter_bool(it) ? 1 : 0;
    return 0;
}

// A missing field and a field of another type both read as 0. The constructor relies on this when
// it takes port 0 for a failed start.
int64_t GetInt(const bson_t* doc, const char* key) {
    bson_iter_t it;
    return Find(doc, key, &it) ? IntOf(&it) : 0;
}

std::string GetString(const bson_t* doc, const char* key) {
    bson_iter_t it;
    if (!Find(doc, key, &it) || !BSON_ITER_HOLDS_UTF8(&it)) return "";
    uint32_t len = 0;
    const char* s = bson_iter_utf8(&it, &len);
    // The iterator's pointer leads into the document's own buffer, so the text is copied out
    // before the document can be destroyed. GetBinary copies for the same reason.
    return std::string(s, len);
}

std::string GetBinary(const bson_t* doc, const char* key) {
    bson_iter_t it;
    if (!Find(doc, key, &it) || !BSON_ITER_HOLDS_BINARY(&it)) return "";
    bson_subtype_t subtype;
    uint32_t len = 0;
    const uint8_t* data = nullptr;
    bson_iter_binary(&it, &subtype, &len, &data);
    return std::string(reinterpret_cast<const char*>(data), len);
}

uint64_t GetTimestamp(const bson_t* doc, const char* key) {
    bson_iter_t it;
    if (!Find(doc, key, &it) || !BSON_ITER_HOLDS_TIMESTAMP(&it)) return 0;
    uint32_t secs = 0, inc = 0;
    bson_iter_timestamp(&it, &secs, &inc);
    // Both halves of the BSON timestamp, seconds and increment, are packed into one number by
    // MongoTs; a missing or mistyped field has already returned 0.
    return MongoTs(secs, inc);
}

// Calls fn(const bson_t&) for each document of an array field.
template <typename Fn>
void ForEachDocument(const bson_t* doc, const char* key, Fn fn) {
    bson_iter_t it, child;
    if (!Find(doc, key, &it) || !BSON_ITER_HOLDS_ARRAY(&it) || !bson_iter_recurse(&it, &child)) return;
    while (bson_iter_next(&child)) {
        if (!BSON_ITER_HOLDS_DOCUMENT(&child)) continue;
        uint32_t len = 0;
        const uint8_t* data = nullptr;
        bson_iter_document(&child, &len, &data);
        // The element only borrows bytes of the parent document, so it needs no bson_destroy, and
        // fn must copy whatever it wants to keep after it returns. Array members that are not
        // documents were skipped above.
        bson_t element;
        if (bson_init_static(&element, data, len)) fn(element);
    }
}

// Makes a user name or password fit for the credentials part of a URI, where a bare '@', ':' or
// '/' would be read as a separator. For example "p@ss:1" becomes "p%40ss%3A1".
std::string PercentEscape(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The byte is taken as unsigned because isalnum is not defined for negative values, and
    // because c >> 4 must stay within 0 to 15 to index the digits.
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string ConfigJson(const MongoServerOptions& o) {
    BsonPtr cfg = NewDoc();
    AppendString(cfg.get(), "host", "127.0.0.1");
    // Port 0 leaves the choice of a port to the server's side; the port in use comes back in the
    // "ready" line, where the constructor reads it. Servers started side by side so need no agreed
    // numbers.
    bson_append_int32(cfg.get(), "port", -1, 0);
    AppendString(cfg.get(), "replica_set", o.replicaSet);
    bson_append_int64(cfg.get(), "max_bson_object_size", -1, o.maxBsonObjectSize);
    bson_append_int64(cfg.get(), "max_wire_version", -1, o.maxWireVersion);
    bson_append_int64(cfg.get(), "first_batch_count", -1, o.firstBatchCount);
    bson_append_int64(cfg.get(), "batch_bytes", -1, static_cast<int64_t>(o.batchBytes));
    bson_append_int64(cfg.get(), "default_await_ms", -1, o.defaultAwaitMs);
    bson_append_bool(cfg.get(), "prebuilt_replies", -1, o.prebuiltReplies);
    bson_append_bool(cfg.get(), "verbose", -1, o.verbose);

    bson_t users, user, iterations;
    bson_append_array_begin(cfg.get(), "users", -1, &users);
    // One bson_t serves for each user in turn, which works because the sub-document is ended
    // before the next one begins.
    for (size_t i = 0; i < o.users.size(); ++i) {
        const MongoUser& u = o.users[i];
        bson_append_document_begin(&users, std::to_string(i).c_str(), -1, &user);
        AppendString(&user, "user", u.name);
        AppendString(&user, "password", u.password);
        AppendString(&user, "db", u.db);
        AppendStrings(&user, "mechanisms", u.mechanisms);
        bson_append_document_end(&users, &user);
    }
    bson_append_array_end(cfg.get(), &users);
    AppendStrings(cfg.get(), "x509_users", o.x509Users);
    // A single option sets the iteration count of both SCRAM mechanisms. With 0 the whole field is
    // left out of the config.
    if (o.scramIterations) {
        bson_append_document_begin(cfg.get(), "scram_iterations", -1, &iterations);
        bson_append_int64(&iterations, "SCRAM-SHA-1", -1, o.scramIterations);
        bson_append_int64(&iterations, "SCRAM-SHA-256", -1, o.scramIterations);
        bson_append_document_end(cfg.get(), &iterations);
    }
    if (o.tls) {
        bson_t tls;
        bson_append_document_begin(cfg.get(), "tls", -1, &tls);
        AppendString(&tls, "cert", o.tls->certFile);
        // The certificate is sent whenever TLS is set, but the key and CA files only when they are
        // named, so an empty path never reaches the server as a file name.
        if (!o.tls->keyFile.empty()) AppendString(&tls, "key", o.tls->keyFile);
        if (!o.tls->caFile.empty()) AppendString(&tls, "ca", o.tls->caFile);
        bson_append_bool(&tls, "require_client_cert", -1, o.tls->requireClientCert);
        bson_append_document_end(cfg.get(), &tls);
    }
    bson_t oplog;
    // The oplog section is written even when it stays empty. Its three parts are independent: a
    // file to load and entries to generate can both be present.
    bson_append_document_begin(cfg.get(), "oplog", -1, &oplog);
    if (!o.oplogNamespaces.empty()) AppendStrings(&oplog, "namespaces", o.oplogNamespaces);
    if (!o.oplogFile.empty()) AppendString(&oplog, "load", o.oplogFile);
    if (o.oplog.count) AppendGeneration(&oplog, "generate", o.oplog);
    bson_append_document_end(cfg.get(), &oplog);
    return ToJson(cfg.get());
}

// Takes the descriptor by reference and leaves -1 in it, so a second call does nothing and cannot
// close a number that has since been reused.
void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

// Canonical JSON keeps the number types apart, unlike the relaxed form used for requests: an int32
// 5 shows as {"$numberInt": "5"}. Bytes that are not a well-formed document give an empty text
// instead of an exception.
std::string MongoCommand::Json() const {
    bson_t doc;
    if (!bson_init_static(&doc, reinterpret_cast<const uint8_t*>(bson.data()), bson.size())) return "";
    size_t len = 0;
    char* text = bson_as_canonical_extended_json(&doc, &len);
    if (!text) return "";
    std::string out(text, len);
    bson_free(text);
    return out;
}

MongoTestServer::MongoTestServer(const MongoServerOptions& options) : m_dir("mongo-server") {
    const std::string config = m_dir.WriteFile("config.json", ConfigJson(options));
    m_logPath = (m_dir.Path() / "server.stderr").string();

    int pair[2];
    // Both ends are close-on-exec, so the server does not inherit them under their original
    // numbers. The copies that the spawn actions make as descriptors 0 and 1 do not carry the flag
    // and survive the exec.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw std::runtime_error(std::string("MongoTestServer: socketpair: ") + strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // One end of the pair becomes both stdin and stdout of the server, because the socket carries
    // data in both directions. Its stderr goes to a file, so log output cannot mix with the
    // answers and Fail can quote it.
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, m_logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argv{ZU_PYTHON, "-B", kServerScript, "--config", config};
    std::vector<char*> args;
    // args holds pointers into the strings of argv, so argv must stay unchanged until posix_spawn
    // has returned. The closing null pointer marks the end of the list.
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = posix_spawn(&m_pid, ZU_PYTHON, &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The test must give up its copy of the server's end; otherwise recv would not report the end
    // of the stream when the server dies, and ReadLine would wait for its full timeout.
    close(pair[1]);
    m_control = pair[0];
    // posix_spawn returns the error number instead of setting errno, hence strerror(rc). The
    // process id is not to be relied on after a failure, so it is set to -1, the mark of "no
    // process" that Stop and Request test.
    if (rc != 0) {
        m_pid = -1;
        CloseFd(m_control);
        throw std::runtime_error(std::string("MongoTestServer: cannot start " ZU_PYTHON ": ") + strerror(rc));
    }
    try {
        // The lock lives inside the try block and is released before the handler runs. Stop takes
        // the same mutex, so calling it with the lock still held would deadlock.
        std::lock_guard<std::mutex> lock(m_mutex);
        BsonPtr ready = ParseJson(ReadLine(options.startTimeout));
        m_port = static_cast<uint16_t>(GetInt(ready.get(), "port"));
        if (GetString(ready.get(), "event") != "ready" || m_port == 0)
            Fail("the server did not report its port");
    } catch (...) {
        // A constructor that throws gets no destructor call, so the child has to be ended here or
        // it would outlive the failed start.
        Stop();
        throw;
    }
}

MongoTestServer::~MongoTestServer() {
    try {
        // The process is stopped before its log is read, so that what it writes while shutting
        // down is included. Exceptions are swallowed because one that left a destructor would end
        // the test program.
        Stop();
        const std::string log = ServerLog();
        if (!log.empty()) std::cerr << "--- mongo test server stderr ---\n" << log << "--- end ---\n";
    } catch (...) {
    }
}

// Asks the server to end, waits about five seconds (500 rounds of 10 ms), then kills it. The call
// can be repeated: once m_pid is -1 it returns at once. The mutex is held throughout, so a request
// in progress is finished first and a later one finds the server stopped.
void MongoTestServer::Stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pid < 0) return;
    if (m_control >= 0) {
        static const char kShutdown[] = "{\"cmd\": \"shutdown\"}\n";
        (void)!send(m_control, kShutdown, sizeof kShutdown - 1, MSG_NOSIGNAL);
        // Closing the sending side gives the server an end of input as a second sign to leave,
        // even if the shutdown line could not be sent. MSG_NOSIGNAL above keeps a dead server from
        // raising SIGPIPE in the test.
        shutdown(m_control, SHUT_WR);
    }
    int status = 0;
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        const pid_t r = waitpid(m_pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, for instance because it was
        // already reaped, and it counts as gone. Other errors lead to another round.
        gone = r == m_pid || (r < 0 && errno == ECHILD);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!gone) {
        kill(m_pid, SIGKILL);
        // SIGKILL cannot be caught, so this wait may block; it collects the exit status so that no
        // zombie stays behind. Only an interrupted wait is repeated.
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    m_pid = -1;
    CloseFd(m_control);
}

// Returns an empty text when the file cannot be read, so that Fail can still report its own
// message. It takes no lock, which matters because Fail is called with the mutex held.
std::string MongoTestServer::ServerLog() const {
    try {
        return ReadFile(m_logPath);
    } catch (const std::exception&) {
        return "";
    }
}

void MongoTestServer::Fail(const std::string& what) const {
    throw std::runtime_error("MongoTestServer: " + what + "\nserver stderr:\n" + ServerLog());
}

// Returns the next line without its newline; the caller holds the mutex. Bytes after the newline
// stay in m_pending for the next call: if "A\nB" has arrived, "A" is returned and "B" waits for
// the rest of its line.
std::string MongoTestServer::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const size_t eol = m_pending.find('\n');
        if (eol != std::string::npos) {
            std::string line = m_pending.substr(0, eol);
            m_pending.erase(0, eol + 1);
            return line;
        }
        if (m_control < 0) Fail("the server is stopped");
        // The remaining time is worked out anew in each round, so interrupted polls and partial
        // lines do not extend the deadline. Less than a whole millisecond rounds down to 0 and
        // counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) Fail("no answer from the server in time");
        pollfd pfd{m_control, POLLIN, 0};
        const int n = poll(&pfd, 1, static_cast<int>(left.count()));
        if (n < 0 && errno != EINTR) Fail(std::string("poll: ") + strerror(errno));
        if (n <= 0) continue;
        char buf[65536];
        const ssize_t r = recv(m_control, buf, sizeof buf, 0);
        // A read of 0 bytes means that the server closed its end, usually by exiting, so Fail
        // reports it at once with the stderr text instead of waiting for the timeout.
        if (r == 0) Fail("the server ended");
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            Fail(std::string("recv: ") + strerror(errno));
        }
        m_pending.append(buf, static_cast<size_t>(r));
    }
}

std::string MongoTestServer::Request(const std::string& line) {
    // The lock spans both sending and reading, because an answer is matched to its request only by
    // order. The line must hold no newline of its own, or the server would see two requests.
    // Callers must not hold the mutex already.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pid < 0) Fail("the server is stopped");
    std::string out = line + "\n";
    size_t sent = 0;
    while (sent < out.size()) {
        // send may take only part of the line, so the loop continues from the first unsent byte.
        // With MSG_NOSIGNAL a closed peer comes back as an error that Fail can report.
        const ssize_t w = send(m_control, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            Fail(std::string("cannot send a control request: ") + strerror(errno));
        }
        sent += static_cast<size_t>(w);
    }
    return ReadLine(std::chrono::minutes(5));
}

std::string MongoTestServer::Control(const std::string& requestJson) {
    const std::string response = Request(requestJson);
    BsonPtr doc = ParseJson(response);
    bson_iter_t it;
    // Success needs a field "ok" that is the boolean true; a missing field or a number 1 counts as
    // failure. The raw text is returned, and callers that need a field parse it again.
    if (!Find(doc.get(), "ok", &it) || !BSON_ITER_HOLDS_BOOL(&it) || !bson_iter_bool(&it))
        throw std::runtime_error("MongoTestServer: control request " + requestJson +
                                 " failed: " + GetString(doc.get(), "error"));
    return response;
}

std::string MongoTestServer::Uri(const std::string& options) const {
    // The options are appended as given, without escaping: "x=1" ends the URI with "/?x=1", and an
    // empty text leaves just the "/".
    return "mongodb://" + Address() + "/" + (options.empty() ? "" : "?" + options);
}

std::string MongoTestServer::Uri(const std::string& user, const std::string& password,
                                 const std::string& options) const {
    return "mongodb://" + PercentEscape(user) + ":" + PercentEscape(password) + "@" + Address() + "/" +
           (options.empty() ? "" : "?" + options);
}

uint64_t MongoTestServer::AppendOplog(const OplogGeneration& generation) {
    BsonPtr req = NewDoc();
    AppendString(req.get(), "cmd", "append");
    AppendGeneration(req.get(), "generate", generation);
    // The parsed answer is a temporary that lives until the end of the full expression, long
    // enough for GetInt to copy the number out of it.
    return static_cast<uint64_t>(GetInt(ParseJson(Control(ToJson(req.get()))).get(), "count"));
}

uint64_t MongoTestServer::AppendOplogDocuments(const std::vector<std::string>& bsonDocuments) {
    BsonPtr req = NewDoc();
    AppendString(req.get(), "cmd", "append");
    bson_t docs;
    bson_append_array_begin(req.get(), "documents", -1, &docs);
    for (size_t i = 0; i < bsonDocuments.size(); ++i) {
        const std::string& d = bsonDocuments[i];
        // Raw BSON cannot stand in a JSON text, so each document is wrapped as a binary value,
        // which ToJson renders in base64.
        bson_append_binary(&docs, std::to_string(i).c_str(), -1, BSON_SUBTYPE_BINARY,
                           reinterpret_cast<const uint8_t*>(d.data()), static_cast<uint32_t>(d.size()));
    }
    bson_append_array_end(req.get(), &docs);
    return static_cast<uint64_t>(GetInt(ParseJson(Control(ToJson(req.get()))).get(), "count"));
}

std::string MongoTestServer::OplogBytes(uint64_t from, uint64_t limit) {
    uint64_t n;
    {
        // The counter gives each dump a file name of its own, such as "oplog-3.bson", so calls
        // from several threads do not overwrite each other. The block releases the mutex early
        // because Control locks it again further down.
        std::lock_guard<std::mutex> lock(m_mutex);
        n = m_dumps++;
    }
    const std::string path = (m_dir.Path() / ("oplog-" + std::to_string(n) + ".bson")).string();
    BsonPtr req = NewDoc();
    AppendString(req.get(), "cmd", "oplog_dump");
    AppendString(req.get(), "path", path);
    bson_append_int64(req.get(), "from", -1, static_cast<int64_t>(from));
    if (limit != kAll) bson_append_int64(req.get(), "limit", -1, static_cast<int64_t>(limit));
    // The entries travel through a file in the server's folder and not in the answer line. Control
    // returns only after the server has confirmed the dump, so the file is read after that and
    // then removed.
    Control(ToJson(req.get()));
    std::string bytes = ReadFile(path);
    std::filesystem::remove(path);
    return bytes;
}

std::vector<MongoOplogEntry> MongoTestServer::Oplog(uint64_t from, uint64_t limit) {
    const std::string bytes = OplogBytes(from, limit);
    std::vector<MongoOplogEntry> entries;
    size_t pos = 0;
    // The dump is a row of BSON documents with nothing between them, and each begins with its
    // total length as a 4-byte integer that counts itself. With lengths 20 and 30, pos goes 0, 20,
    // 50 and the loop ends.
    while (pos + 4 <= bytes.size()) {
        int32_t len = 0;
        memcpy(&len, bytes.data() + pos, 4);
        // Five bytes is the smallest BSON document: the length and the closing zero byte. The
        // check also ensures that pos moves forward and that substr does not cut an entry short.
        if (len < 5 || pos + static_cast<size_t>(len) > bytes.size()) Fail("the oplog dump is malformed");
        MongoOplogEntry entry;
        entry.bson = bytes.substr(pos, static_cast<size_t>(len));
        bson_t doc;
        // doc borrows the bytes of entry.bson, so the timestamp is read before the entry is moved
        // into the list.
        if (bson_init_static(&doc, reinterpret_cast<const uint8_t*>(entry.bson.data()), entry.bson.size()))
            entry.ts = GetTimestamp(&doc, "ts");
        entries.push_back(std::move(entry));
        pos += static_cast<size_t>(len);
    }
    return entries;
}

void MongoTestServer::InjectFault(const MongoFault& fault) {
    BsonPtr req = NewDoc();
    AppendString(req.get(), "cmd", "fault");
    bson_t f;
    bson_append_document_begin(req.get(), "fault", -1, &f);
    AppendString(&f, "command", fault.command);
    AppendString(&f, "action", fault.action);
    bson_append_int64(&f, "code", -1, fault.code);
    AppendString(&f, "message", fault.message);
    // The code name is sent only when set; the other fields of the fault go out with whatever
    // value they hold.
    if (!fault.codeName.empty()) AppendString(&f, "code_name", fault.codeName);
    bson_append_int64(&f, "delay_ms", -1, fault.delayMs);
    bson_append_int64(&f, "skip", -1, fault.skip);
    bson_append_int64(&f, "times", -1, fault.times);
    AppendString(&f, "op", fault.op);
    bson_append_bool(&f, "kill_cursor", -1, fault.killCursor);
    bson_append_document_end(req.get(), &f);
    Control(ToJson(req.get()));
}

void MongoTestServer::ClearFaults() {
    Control("{\"cmd\": \"clear_faults\"}");
}

std::vector<MongoCommand> MongoTestServer::Commands(const std::string& name, uint64_t fromSeq) {
    BsonPtr req = NewDoc();
    AppendString(req.get(), "cmd", "commands");
    bson_append_int64(req.get(), "from", -1, static_cast<int64_t>(fromSeq));
    // An empty name leaves the filter out of the request. The sequence number is sent in either
    // case.
    if (!name.empty()) AppendString(req.get(), "name", name);
    BsonPtr resp = ParseJson(Control(ToJson(req.get())));
    std::vector<MongoCommand> out;
    // The lambda copies each field out of the borrowed element, so the resulting commands stay
    // valid after resp is destroyed.
    ForEachDocument(resp.get(), "commands", [&](const bson_t& e) {
        MongoCommand c;
        c.seq = static_cast<uint64_t>(GetInt(&e, "seq"));
        c.connection = static_cast<uint64_t>(GetInt(&e, "connection"));
        c.op = GetString(&e, "op");
        c.db = GetString(&e, "db");
        c.name = GetString(&e, "name");
        c.bson = GetBinary(&e, "bson");
        out.push_back(std::move(c));
    });
    return out;
}

void MongoTestServer::ClearCommands() {
    Control("{\"cmd\": \"clear_commands\"}");
}

std::vector<MongoCursorInfo> MongoTestServer::Cursors() {
    BsonPtr resp = ParseJson(Control("{\"cmd\": \"cursors\"}"));
    std::vector<MongoCursorInfo> out;
    ForEachDocument(resp.get(), "cursors", [&](const bson_t& e) {
        MongoCursorInfo c;
        c.id = GetInt(&e, "id");
        c.ns = GetString(&e, "ns");
        // The flags may come as JSON booleans or as numbers; GetInt turns both into an integer,
        // and a missing flag reads as false.
        c.tailable = GetInt(&e, "tailable") != 0;
        c.awaitData = GetInt(&e, "await_data") != 0;
        c.position = static_cast<uint64_t>(GetInt(&e, "position"));
        c.returned = static_cast<uint64_t>(GetInt(&e, "returned"));
        c.getMores = static_cast<uint64_t>(GetInt(&e, "getmores"));
        c.emptyBatches = static_cast<uint64_t>(GetInt(&e, "empty_batches"));
        c.lastWait = GetString(&e, "last_wait");
        out.push_back(std::move(c));
    });
    return out;
}

// The figures come from a single answer. A field that the answer lacks reads as 0, the timestamp
// included.
MongoServerInfo MongoTestServer::Info() {
    BsonPtr resp = ParseJson(Control("{\"cmd\": \"info\"}"));
    MongoServerInfo info;
    info.oplogCount = static_cast<uint64_t>(GetInt(resp.get(), "oplog_count"));
    info.oplogBytes = static_cast<uint64_t>(GetInt(resp.get(), "oplog_bytes"));
    info.lastTs = GetTimestamp(resp.get(), "last_ts");
    info.cursorsOpen = static_cast<uint64_t>(GetInt(resp.get(), "cursors_open"));
    info.cursorsOpened = static_cast<uint64_t>(GetInt(resp.get(), "cursors_opened"));
    info.connectionsOpen = static_cast<uint64_t>(GetInt(resp.get(), "connections_open"));
    info.connectionsOpened = static_cast<uint64_t>(GetInt(resp.get(), "connections_opened"));
    return info;
}

uint64_t MongoTestServer::KillAllCursors() {
    return static_cast<uint64_t>(GetInt(ParseJson(Control("{\"cmd\": \"kill_cursors\"}")).get(), "killed"));
}

uint64_t MongoTestServer::DropConnections() {
    return static_cast<uint64_t>(
        GetInt(ParseJson(Control("{\"cmd\": \"drop_connections\"}")).get(), "dropped"));
}

void MongoTestServer::Set(const std::string& key, int64_t value) {
    BsonPtr req = NewDoc();
    AppendString(req.get(), "cmd", "set");
    // The key becomes a field name beside "cmd" in the request, so one call changes one setting,
    // and only to an integer value.
    bson_append_int64(req.get(), key.c_str(), -1, value);
    Control(ToJson(req.get()));
}

}  // namespace testsupport
