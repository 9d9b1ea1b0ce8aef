#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmdargs/version.h"
#include "plugin/mongo/connection/temp_instance_dir.h"
#include "plugin/mongo/driver/bson_document.h"
#include "plugin/mongo/driver/client_options.h"

namespace synch {
class CStopEvt;
}

namespace mongo {

class CMongoCursor;

// The find options the plug-in uses: the cursor type and, for an await cursor, how long the server
// waits for new documents per batch.
struct SFindOptions {
    enum class ECursorType { kNonTailable, kTailable, kTailableAwait };
    ECursorType cursorType = ECursorType::kNonTailable;
    std::optional<std::chrono::milliseconds> maxAwaitTime;
    // Bounds every read of the cursor's own client (its URI's "socketTimeoutMS" wins when set): a
    // server that stalls fails the read instead of holding its thread for the driver's default.
    std::optional<std::chrono::milliseconds> socketTimeout;
};

// The plug-in's connection to one MongoDB deployment and one database on it: a driver client made
// from a connection URI, the database, and one client session. Create makes one round trip, so a
// wrong password or an unreachable server fails Create itself with the driver's or the server's
// text.
//
// Threads: the connection's own client and session serve one thread at a time, the host's
// calling thread (commands, GetMaxBsonObjectSize, GetVersion, Aggregate and its cursors). Find
// reads through a new client of its own, made from the stored URI and options, that belongs to
// the returned cursor: an oplog queue takes it to its producer thread without sharing a client.
// StopClientSession (the stop hook) runs on whatever thread signals the stop event and uses a
// client of its own too; it only reads what never changes after Create.
//
// Secrets: the URI carries the password and the key password; it reaches no log and no failure
// text.
class CMongoDatabaseConnection {
public:
    static constexpr char kTag[] = "MongoDatabaseConnection";
    static constexpr int32_t kDefaultMaxBsonObjectSize = 16 * 1024 * 1024;

    // What Create takes (see ReadConnectionParams). A movable value; the URI is wiped from memory
    // when a record goes.
    struct SDbParams {
        std::string uri;
        std::string databaseName;
        SClientOptions clientOptions;
        // The directory of the certificate files the URI names; the connection keeps it.
        temp_dir_slot_t instanceDir;

        SDbParams() = default;
        SDbParams(const SDbParams&) = default;
        SDbParams(SDbParams&&) = default;
        SDbParams& operator=(const SDbParams&) = default;
        SDbParams& operator=(SDbParams&&) = default;
        ~SDbParams();
    };

    // Connects and checks the connection with a "ping". With a stop event, signalling it kills the
    // connection's server session (StopClientSession) while the connection lives.
    static boost::shared_ptr<CMongoDatabaseConnection> Create(SDbParams params,
                                                              synch::CStopEvt* stopEvt = nullptr);
    ~CMongoDatabaseConnection();
    CMongoDatabaseConnection(const CMongoDatabaseConnection&) = delete;
    CMongoDatabaseConnection& operator=(const CMongoDatabaseConnection&) = delete;

    // When set, every command, find and aggregate is logged with its JSON text.
    void SetVerboseLogging(bool verbose) { m_verbose.store(verbose, std::memory_order_relaxed); }
    const std::string& GetDatabaseName() const { return m_databaseName; }

    // Reads "oplog.rs" of the connection's database whatever the name says (the name is only
    // logged), without the session, through a client of the cursor's own.
    boost::shared_ptr<CMongoCursor> Find(const std::string& collectionName, const driver::CBsonView& filter,
                                         const SFindOptions& options);
    // Runs the command within the session on the named database (empty: the connection's) and
    // returns the reply. The driver's failures pass unchanged.
    driver::CBsonDocument RunCommand(const driver::CBsonView& command, const std::string& databaseName = "");
    // RunCommand, refused unless the reply's "ok" is the double 1.0: "Command failed: [<reply>]".
    // A reply whose "ok" is not a double fails on its type.
    driver::CBsonDocument RunCommandChecked(const driver::CBsonView& command,
                                            const std::string& databaseName = "");
    // The server's "maxBsonObjectSize" from "hello"; 16777216 (logged as an error) when the server
    // does not tell. Never throws.
    int32_t GetMaxBsonObjectSize() noexcept;
    // The server's version from "buildInfo", asked once and then cached.
    SVersion GetVersion();
    // Runs the pipeline within the session on a collection of the named database, or on the
    // database itself when the collection name is empty.
    boost::shared_ptr<CMongoCursor> Aggregate(const std::vector<driver::CBsonDocument>& stages,
                                              const std::string& databaseName = "",
                                              const std::string& collectionName = "");
    // Kills the connection's server session through a client of its own.
    void StopClientSession();

private:
    struct SHandles;

    explicit CMongoDatabaseConnection(SDbParams params);
    bool IsVerbose() const { return m_verbose.load(std::memory_order_relaxed); }
    // The reply even when the driver reports a failure (then `error` is set and true returned).
    bool RunCommandReply(const driver::CBsonView& command, const std::string& databaseName,
                         driver::CBsonDocument& reply, bson_error_t& error);
    void WarnAboutWeakTls() const;

    std::string m_uri;  // wiped when the connection goes
    const std::string m_databaseName;
    const SClientOptions m_clientOptions;
    const temp_dir_slot_t m_instanceDir;  // certificate files, read by every new TLS connection
    std::shared_ptr<SHandles> m_handles;  // client, database, session; shared with Aggregate cursors
    driver::CBsonDocument m_sessionId;    // a copy, so that the stop hook never touches the session
    std::atomic<bool> m_verbose{false};
    std::optional<SVersion> m_version;  // host thread only
};

}  // namespace mongo
