/*
 * Runs a whole oplog backup against a plug-in host: add a connection, create a queue on it, read
 * its files into a sink, then take everything down again. RunOplogBackup owns the connection and
 * RunOplogQueue the queue, its file enumeration and the file system handle, so each undoes just
 * what it acquired. When a step fails, the clean-up still runs and the first error is passed on,
 * with any clean-up failures added to its text.
 */
#include "tests/host/backup/oplog_backup_run.h"

#include <exception>
#include <stdexcept>

namespace testhost {
namespace {

// Runs the clean-up steps in order, each even when one before failed, and keeps their failures.
class cleanup_t {
public:
    template <class Fn>
    void Step(const char* what, Fn&& fn) {
        try {
            fn();
        } catch (const std::exception& e) {
            // Failures are joined in the order of the steps, as in "StopOplogQueue: a;
            // ZuFERelease: b".
            m_failures += std::string(m_failures.empty() ? "" : "; ") + what + ": " + e.what();
        }
    }
    const std::string& Failures() const { return m_failures; }

private:
    std::string m_failures;
};

// Call it only inside a catch block: a bare throw without a current exception ends the program.
// With no clean-up failures the exception keeps its type; otherwise a std::exception becomes a
// std::runtime_error holding both texts.
[[noreturn]] void RethrowWithCleanup(const std::string& cleanupFailures) {
    if (cleanupFailures.empty()) throw;
    try {
        throw;
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(e.what()) +
                                 " (then the clean-up failed too: " + cleanupFailures + ")");
    }
}

}  // namespace

backup_run_result_t RunOplogQueue(plugin_host_t& host, const std::string& connectionId,
                                  const queue_options_t& queueOptions, chunk_sink_t& sink,
                                  const backup_events_t& events) {
    oplog_commands_t commands(host);
    backup_run_result_t result;
    result.connectionId = connectionId;
    result.queue = commands.CreateOplogQueue(connectionId, queueOptions);
    if (result.queue.resultCode != 0)
        throw std::runtime_error("CreateOplogQueue: resultCode " + std::to_string(result.queue.resultCode) +
                                 ": " + result.queue.errMsg);
    if (events.queueCreated) events.queueCreated(result.queue);

    const std::string& queueId = result.queue.fileEnumId;
    ZuFileEnumHandle hfe = result.queue.hfe;
    bool stopped = false;
    ZuFsHandle fsHandle = nullptr;
    try {
        fsHandle = host.CreateFsOperations();
        queue_reader_t reader(host, fsHandle);
        if (events.fileRead) reader.OnProgress(events.fileRead);
        result.totals = reader.ReadAll(hfe, sink);
        host.ReleaseFsOperations(fsHandle);
        // Tells the handler below that the handle is gone, so a later failure doesn't release it
        // twice.
        fsHandle = nullptr;
        // Set before the call, so that a stop that throws isn't tried again by the handler.
        stopped = true;
        result.stats = commands.StopOplogQueue(queueId);
        // Must come before DestroyOplogQueue, since the queue is looked up by its id.
        result.lastTs = commands.GetOplogQueueLastTs(queueId);
        commands.DestroyOplogQueue(queueId);
    } catch (...) {
        cleanup_t cleanup;
        if (fsHandle != nullptr)
            cleanup.Step("ZuReleaseFsOperations", [&] { host.ReleaseFsOperations(fsHandle); });
        if (!stopped) cleanup.Step("StopOplogQueue", [&] { commands.StopOplogQueue(queueId); });
        cleanup.Step("DestroyOplogQueue", [&] { commands.DestroyOplogQueue(queueId); });
        cleanup.Step("ZuFERelease", [&] { host.ReleaseFileEnum(hfe); });
        RethrowWithCleanup(cleanup.Failures());
    }
    // Stands outside the try block, so a failure here can't lead the handler to release the
    // enumeration again.
    host.ReleaseFileEnum(hfe);
    return result;
}

backup_run_result_t RunOplogBackup(plugin_host_t& host, const connection_options_t& connection,
                                   const queue_options_t& queue, chunk_sink_t& sink,
                                   const backup_events_t& events) {
    oplog_commands_t commands(host);
    const std::string connectionId = commands.AddConnection(connection);
    if (events.connected) events.connected(connectionId);
    backup_run_result_t result;
    try {
        result = RunOplogQueue(host, connectionId, queue, sink, events);
    } catch (...) {
        // RunOplogQueue has already cleaned up its queue by now, so only the connection is left to
        // remove.
        cleanup_t cleanup;
        cleanup.Step("RemoveConnection", [&] { commands.RemoveConnection(connectionId); });
        RethrowWithCleanup(cleanup.Failures());
    }
    commands.RemoveConnection(connectionId);
    return result;
}

}  // namespace testhost
