#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/host/plugin_host.h"

namespace testhost {

// An oplog timestamp as the plug-in takes it: seconds in the high 32 bits, increment low.
constexpr uint64_t OplogTs(uint32_t secs, uint32_t inc) {
    return (static_cast<uint64_t>(secs) << 32) | inc;
}
// "secs:inc"
std::string OplogTsText(uint64_t ts);

// What the host knows about a MongoDB server, as "AddConnection" takes it.
struct connection_options_t {
    std::string host = "localhost";
    uint32_t port = 0;  // 0: the driver's default
    std::string authMechanism = "SCRAM-SHA-256";
    std::string user;      // SCRAM only
    std::string password;  // SCRAM only
    bool tls = false;
    std::string tlsCaPem;       // empty: the system's trusted certificates
    std::string clientCertPem;  // certificate and key: MONGODB-X509, or a client certificate over SCRAM
    std::optional<std::string> clientKeyPassword;
    bool tlsAllowInvalidCertificates = false;
    bool tlsAllowInvalidHostnames = false;
    std::optional<std::string> authDb;  // absent: "admin"
    // The database whose "oplog.rs" is read: a replica set keeps its oplog in "local".
    std::optional<std::string> queryDb = "local";
};
std::string AddConnectionXml(const connection_options_t& options);

// One oplog range, as "CreateOplogQueue" takes it.
struct queue_options_t {
    uint64_t start = 0;
    uint64_t end = std::numeric_limits<uint64_t>::max();
    uint64_t chunkMinSize = 16u << 20;
    uint64_t bufferSize = 0;  // 0: the plug-in's default (the server's largest document size times 12)
    std::string prefix = "oplog_";
};
std::string CreateOplogQueueXml(const std::string& connectionId, const queue_options_t& options);

// The output of "CreateOplogQueue", with the handle the add callback received.
struct created_queue_t {
    uint32_t resultCode = 0;
    std::string fileEnumId;
    std::string errMsg;
    std::vector<std::string> warnings;  // OplogWarning XML texts
    ZuFileEnumHandle hfe = nullptr;     // the host's from now on; null when creation failed
};

// One ResultFileInfo of "StopOplogQueue".
struct result_file_info_t {
    std::string name;
    uint64_t index = 0;
    uint64_t size = 0;
    uint64_t beginTs = 0;
    uint64_t endTs = 0;
    bool operator==(const result_file_info_t&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const result_file_info_t& f) {
        return out << f.name << " #" << f.index << " " << f.size << " bytes [" << OplogTsText(f.beginTs)
                   << ", " << OplogTsText(f.endTs) << "]";
    }
};
// Throws std::invalid_argument unless the text is exactly that record.
result_file_info_t ParseResultFileInfo(const std::string& xml);

// The message of an OplogWarning XML text.
std::string OplogWarningMessage(const std::string& xml);

// The oplog backup commands a host sends, on the host's latest plug-in instance. Failures throw
// call_error_t with the plug-in's record; an output the host cannot read throws
// std::invalid_argument. Used on the host's calling thread.
class oplog_commands_t {
public:
    explicit oplog_commands_t(plugin_host_t& host) : m_host(host) {}

    // The braced GUID text of the new connection.
    std::string AddConnection(const connection_options_t& options);
    void RemoveConnection(const std::string& connectionId);
    // Registers the host's file-enumeration callbacks with the instance first.
    created_queue_t CreateOplogQueue(const std::string& connectionId, const queue_options_t& options);
    std::vector<result_file_info_t> StopOplogQueue(const std::string& queueId);
    uint64_t GetOplogQueueLastTs(const std::string& queueId);
    void DestroyOplogQueue(const std::string& queueId);
    // "TryReloadConfig"; its isSuccess.
    bool TryReloadConfig(const std::string& filePath);
    // "InitMongoLog" with the default limits.
    void InitMongoLog(const std::string& logPath);

private:
    plugin_host_t& m_host;
};

}  // namespace testhost
