#pragma once

// A plug-in instance connected to the wire-protocol test server, with the stand-in host's
// file-enumeration callbacks and its log, for the tests of the instance and of the exports that
// work on its queues (header only; not part of the library).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "plugin/filesys/oplog/oplog_file_enum.h"
#include "plugin/filesys/oplog/testing/oplog_enum_rig.h"
#include "plugin/include/zu_plugin_api.h"
#include "plugin/instance/mongo_plugin_instance.h"
#include "plugin/mongo/host_log.h"
#include "plugin/mongo/testing/connection_fixture.h"
#include "tests/host/file_enum_callbacks.h"
#include "tests/host/host_log_recorder.h"
#include "tests/support/mongo_test_server.h"

namespace mongo::testing {

inline constexpr uint32_t kOplogStartSecs = 1700000000;
inline constexpr char kUser[] = "backup";
inline constexpr char kPassword[] = "s3cret pass";

// A server whose oplog holds `count` entries of `size` bytes, one per second from kOplogStartSecs
// (increment 1).
inline testsupport::MongoServerOptions OplogServer(uint64_t count, uint32_t size = 300) {
    testsupport::MongoServerOptions options;
    options.users = {{kUser, kPassword, "admin", {"SCRAM-SHA-256"}}};
    options.oplog.count = count;
    options.oplog.sizes = {size};
    options.oplog.startSecs = kOplogStartSecs;
    return options;
}

// The timestamp of the server's entry i.
inline uint64_t EntryTs(uint64_t i) {
    return testsupport::MongoTs(kOplogStartSecs + static_cast<uint32_t>(i), 1);
}

// The instance, its connection to the server and the host's records; the host log goes to the
// stand-in host's recorder. Queues wait briefly (the consumer's wait is the seam).
class instance_rig_t {
public:
    explicit instance_rig_t(const testsupport::MongoServerOptions& options = OplogServer(10))
        : server(options) {
        SetHostLog(&testhost::host_log_recorder_t::Primary);
        testhost::host_log_recorder_t::Instance().Clear();
        temp_dir_slot_t slot;
        connectionId = instance->CreateConnection(
            ReadConnectionParams(*MakeArgs({{"host", server.Host()},
                                            {"port", std::to_string(server.Port())},
                                            {"query_db", "local"},
                                            {"username", kUser},
                                            {"password", kPassword}}),
                                 "localhost", slot));
        instance->SetQueueSettings(FastQueueSettings());
    }

    // Releases the handles the host still holds (their queues end), then the instance.
    ~instance_rig_t() {
        for (ZuFileEnumHandle hfe : callbacks.OwnedHandles()) {
            ZuErrInfo* record = nullptr;
            ZuFERelease(hfe, &record);
            ZuReleaseErrInfo(record);
        }
        instance.reset();
        SetHostLog(nullptr);
    }
    instance_rig_t(const instance_rig_t&) = delete;
    instance_rig_t& operator=(const instance_rig_t&) = delete;

    // ZuFERelease of a handle the host holds; the text of its record, empty when it made none.
    std::string ReleaseHandle(ZuFileEnumHandle hfe) {
        ZuErrInfo* record = nullptr;
        ZuFERelease(hfe, &record);
        callbacks.Forget(hfe);
        std::string text = record != nullptr && record->message != nullptr ? record->message : "";
        ZuReleaseErrInfo(record);
        return text;
    }

    // The host's records registered with the instance, as the exports do.
    void RegisterCallbacks() {
        instance->SetAddFileEnumCallback(callbacks.AddRecord());
        instance->SetRemoveFileEnumCallback(callbacks.RemoveRecord());
    }

    // A queue over the server's entries [first, last] (their timestamps).
    SCreateQueueResult CreateQueue(uint64_t first, uint64_t last, uint64_t chunkSize,
                                   const std::string& prefix, uint64_t bufferSize = 1 << 20) {
        return instance->CreateOplogQueue(connectionId, EntryTs(first), EntryTs(last), chunkSize, bufferSize,
                                          prefix);
    }

    // The handle the host took for the queue.
    ZuFileEnumHandle HandleOf(const guid::guid_t& queueId) const {
        return callbacks.AcceptedHandle(queueId.ToUnbracedString());
    }

    static std::vector<testhost::log_line_t> HostLog() {
        return testhost::host_log_recorder_t::Instance().Lines();
    }

    testsupport::MongoTestServer server;
    testhost::file_enum_callbacks_t callbacks;
    std::unique_ptr<CMongoPluginInstance> instance = std::make_unique<CMongoPluginInstance>();
    guid::guid_t connectionId;
};

}  // namespace mongo::testing
