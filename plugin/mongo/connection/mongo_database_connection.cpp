#include "plugin/mongo/connection/mongo_database_connection.h"

#include <exception>
#include <utility>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/util/secure_zero.h"
#include "plugin/mongo/connection/mongo_cursor.h"
#include "plugin/mongo/driver/client_factory.h"
#include "plugin/mongo/driver/driver_error.h"
#include "plugin/mongo/host_log.h"
#include "plugin/mongo/mongo_lib_section.h"
#include "plugin/mongo/tls/driver_trust.h"
#include "threads/synch/stop_evt.h"
#include "threads/synch/trigger_sink.h"

namespace mongo {

using driver::CBsonDocument;
using driver::CBsonView;

struct CMongoDatabaseConnection::SHandles {
    driver::client_ptr_t client;  // declared first: goes last
    driver::database_ptr_t database;
    driver::session_ptr_t session;
};

namespace {

constexpr char kOplogCollection[] = "oplog.rs";

// A client of its own with the collection a Find reads; the cursor keeps it alive, and with it the
// certificate files the client reads when it reconnects.
struct SCursorClient {
    temp_dir_slot_t instanceDir;  // declared first: goes last
    driver::client_ptr_t client;
    driver::collection_ptr_t collection;
};

CBsonDocument FindOptionsDocument(const SFindOptions& options) {
    CBsonDocument opts;
    if (options.cursorType != SFindOptions::ECursorType::kNonTailable) opts.AppendBool("tailable", true);
    if (options.cursorType == SFindOptions::ECursorType::kTailableAwait) opts.AppendBool("awaitData", true);
    if (options.maxAwaitTime) opts.AppendInt64("maxAwaitTimeMS", options.maxAwaitTime->count());
    return opts;
}

// The trusted certificates the TLS trust hook would give a connection that names no CA file,
// written for the driver into the connection's private directory.
void PrepareTlsTrust(CMongoDatabaseConnection::SDbParams& params) {
    if (params.clientOptions.HasTlsTrust()) return;
    const driver::uri_ptr_t uri = driver::ParseUri(params.uri);
    if (!mongoc_uri_get_tls(uri.get()) ||
        mongoc_uri_get_option_as_utf8(uri.get(), MONGOC_URI_TLSCAFILE, nullptr))
        return;
    const std::optional<SDriverTrust> trust = ComputeDriverTrust();
    if (!trust) return;
    if (!params.instanceDir) params.instanceDir = std::make_shared<CTempInstanceDir>();
    if (!trust->pemText.empty())
        params.clientOptions.tlsTrustCaFile =
            WriteTextFile(params.instanceDir->GetPath(), kTrustFileName, trust->pemText);
    params.clientOptions.tlsTrustCaDir = trust->caDirs;
}

}  // namespace

CMongoDatabaseConnection::SDbParams::~SDbParams() {
    util::SecureZero(uri.data(), uri.size());
}

CMongoDatabaseConnection::CMongoDatabaseConnection(SDbParams params)
    : m_uri(std::move(params.uri)),
      m_databaseName(std::move(params.databaseName)),
      m_clientOptions(std::move(params.clientOptions)),
      m_instanceDir(std::move(params.instanceDir)) {
    auto handles = std::make_shared<SHandles>();
    handles->client = driver::CreateClient(m_uri, m_clientOptions);
    handles->database.reset(mongoc_client_get_database(handles->client.get(), m_databaseName.c_str()));
    bson_error_t error;
    handles->session.reset(mongoc_client_start_session(handles->client.get(), nullptr, &error));
    if (!handles->session) driver::ThrowDriverError(error);
    m_sessionId = CBsonDocument::FromView(CBsonView(mongoc_client_session_get_lsid(handles->session.get())));
    m_handles = std::move(handles);
}

CMongoDatabaseConnection::~CMongoDatabaseConnection() {
    // The cursors of Aggregate may still hold the handles; the URI copy goes now.
    util::SecureZero(m_uri.data(), m_uri.size());
}

boost::shared_ptr<CMongoDatabaseConnection> CMongoDatabaseConnection::Create(SDbParams params,
                                                                             synch::CStopEvt* stopEvt) {
    const std::string databaseName = params.databaseName;
    try {
        PrepareTlsTrust(params);
        boost::shared_ptr<CMongoDatabaseConnection> connection(
            new CMongoDatabaseConnection(std::move(params)));
        // The driver connects lazily; one round trip makes a wrong password or an unreachable
        // server fail here rather than at the first real command.
        connection->RunCommand(CBsonDocument().AppendInt32("ping", 1));
        connection->WarnAboutWeakTls();
        if (stopEvt != nullptr) {
            CMongoDatabaseConnection* const raw = connection.get();
            stopEvt->AddTriggerSink(synch::MakeTriggerSink(connection, [raw] {
                try {
                    raw->StopClientSession();
                } catch (const std::exception& e) {
                    mongo_lib_section.Error(e);
                }
            }));
        }
        return connection;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to create database [%2] connection.", kTag, databaseName, e);
    }
}

void CMongoDatabaseConnection::WarnAboutWeakTls() const {
    const std::string disabled = driver::DisabledTlsChecks(driver::ParseUri(m_uri).get());
    if (disabled.empty()) return;
    const std::string text = FormatMessage(
        "%1: TLS checks of the server are turned off for database [%2] (%3): its identity is not "
        "verified.",
        kTag, m_databaseName, disabled);
    mongo_lib_section.Warning(text);
    HostLog(kHostLogWarning, text);
}

boost::shared_ptr<CMongoCursor> CMongoDatabaseConnection::Find(const std::string& collectionName,
                                                               const CBsonView& filter,
                                                               const SFindOptions& options) {
    try {
        if (IsVerbose()) {
            mongo_lib_section.Info(FormatMessage("%1: Execute find command: filter [%2] on DB [%3]", kTag,
                                                 filter.ToJson(), collectionName));
        }
        auto own = std::make_shared<SCursorClient>();
        own->instanceDir = m_instanceDir;
        SClientOptions clientOptions = m_clientOptions;
        if (options.socketTimeout)
            clientOptions.socketTimeoutMs = static_cast<int32_t>(options.socketTimeout->count());
        own->client = driver::CreateClient(m_uri, clientOptions);
        own->collection.reset(
            mongoc_client_get_collection(own->client.get(), m_databaseName.c_str(), kOplogCollection));
        const CBsonDocument opts = FindOptionsDocument(options);
        driver::cursor_ptr_t cursor(
            mongoc_collection_find_with_opts(own->collection.get(), filter.Get(), opts.Get(), nullptr));
        return boost::shared_ptr<CMongoCursor>(new CMongoCursor(std::move(own), std::move(cursor)));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to run find command.", kTag, e);
    }
}

bool CMongoDatabaseConnection::RunCommandReply(const CBsonView& command, const std::string& databaseName,
                                               CBsonDocument& reply, bson_error_t& error) {
    if (IsVerbose()) {
        mongo_lib_section.Info(
            FormatMessage("%1: Execute command: [%2] on DB [%3]", kTag, command.ToJson(), databaseName));
    }
    driver::database_ptr_t other;
    mongoc_database_t* database = m_handles->database.get();
    if (!databaseName.empty()) {
        other.reset(mongoc_client_get_database(m_handles->client.get(), databaseName.c_str()));
        database = other.get();
    }
    bson_t opts = BSON_INITIALIZER;
    bool ok = mongoc_client_session_append(m_handles->session.get(), &opts, &error);
    if (ok) {
        bson_t raw;
        ok = mongoc_database_command_with_opts(database, command.Get(), nullptr, &opts, &raw, &error);
        reply = CBsonDocument::Take(raw);
    }
    bson_destroy(&opts);
    if (ok && IsVerbose())
        mongo_lib_section.Info(FormatMessage("%1: Execute result: %2", kTag, reply.ToJson()));
    return ok;
}

CBsonDocument CMongoDatabaseConnection::RunCommand(const CBsonView& command,
                                                   const std::string& databaseName) {
    CBsonDocument reply;
    bson_error_t error;
    if (!RunCommandReply(command, databaseName, reply, error)) driver::ThrowDriverError(error);
    return reply;
}

CBsonDocument CMongoDatabaseConnection::RunCommandChecked(const CBsonView& command,
                                                          const std::string& databaseName) {
    CBsonDocument reply;
    bson_error_t error;
    // The driver itself refuses a reply whose "ok" is false; when the server did answer, its reply
    // decides, so that the failure shows what the server said.
    if (!RunCommandReply(command, databaseName, reply, error) && !reply.View().Has("ok"))
        driver::ThrowDriverError(error);
    if (reply.View().GetDouble("ok") != 1.0) throw exc::runtime_exc_t("Command failed: [%1]", reply.ToJson());
    return reply;
}

int32_t CMongoDatabaseConnection::GetMaxBsonObjectSize() noexcept {
    try {
        const CBsonDocument reply = RunCommandChecked(CBsonDocument().AppendInt32("hello", 1));
        return reply.View().GetInt32("maxBsonObjectSize");
    } catch (const std::exception& e) {
        mongo_lib_section.ErrorFmt("%1: Failed to obtain maximum BSON object size from Mongo.", kTag, e);
    }
    return kDefaultMaxBsonObjectSize;
}

SVersion CMongoDatabaseConnection::GetVersion() {
    if (m_version) return *m_version;
    try {
        const CBsonDocument reply = RunCommand(CBsonDocument().AppendInt32("buildInfo", 1));
        const SVersion version = SVersion::Parse(reply.View().GetString("version"));
        m_version = version;
        return version;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to obtain instance DB version.", kTag, e);
    }
}

boost::shared_ptr<CMongoCursor> CMongoDatabaseConnection::Aggregate(const std::vector<CBsonDocument>& stages,
                                                                    const std::string& databaseName,
                                                                    const std::string& collectionName) {
    try {
        std::vector<CBsonView> views(stages.begin(), stages.end());
        CBsonDocument pipeline;
        pipeline.AppendDocumentArray("pipeline", views);
        if (IsVerbose()) {
            mongo_lib_section.Info(FormatMessage("%1: Execute aggregate command: [%2] on DB [%3]", kTag,
                                                 pipeline.ToJson(), databaseName));
        }
        const std::string dbName = databaseName.empty() ? m_databaseName : databaseName;
        bson_error_t error;
        bson_t opts = BSON_INITIALIZER;
        const bool appended = mongoc_client_session_append(m_handles->session.get(), &opts, &error);
        driver::cursor_ptr_t cursor;
        if (appended) {
            if (collectionName.empty()) {
                const driver::database_ptr_t database(
                    mongoc_client_get_database(m_handles->client.get(), dbName.c_str()));
                cursor.reset(mongoc_database_aggregate(database.get(), pipeline.Get(), &opts, nullptr));
            } else {
                const driver::collection_ptr_t collection(mongoc_client_get_collection(
                    m_handles->client.get(), dbName.c_str(), collectionName.c_str()));
                cursor.reset(mongoc_collection_aggregate(collection.get(), MONGOC_QUERY_NONE, pipeline.Get(),
                                                         &opts, nullptr));
            }
        }
        bson_destroy(&opts);
        if (!appended) driver::ThrowDriverError(error);
        return boost::shared_ptr<CMongoCursor>(new CMongoCursor(m_handles, std::move(cursor)));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to run aggregate command.", kTag, e);
    }
}

void CMongoDatabaseConnection::StopClientSession() {
    try {
        const CBsonDocument command =
            CBsonDocument().AppendDocumentArray("killSessions", {m_sessionId.View()});
        const driver::client_ptr_t client = driver::CreateClient(m_uri, m_clientOptions);
        const driver::database_ptr_t database(
            mongoc_client_get_database(client.get(), m_databaseName.c_str()));
        bson_t raw;
        bson_error_t error;
        const bool ok =
            mongoc_database_command_with_opts(database.get(), command.Get(), nullptr, nullptr, &raw, &error);
        const CBsonDocument reply = CBsonDocument::Take(raw);
        if (!ok) driver::ThrowDriverError(error);
        if (IsVerbose())
            mongo_lib_section.Info(
                FormatMessage("%1: Stop Client Session - execute result: %2", kTag, reply.ToJson()));
        mongo_lib_section.Warning(
            FormatMessage("%1: Client session stopped for db [%2].", kTag, m_databaseName));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to stop client session for db [%2].", kTag, m_databaseName, e);
    }
}

}  // namespace mongo
