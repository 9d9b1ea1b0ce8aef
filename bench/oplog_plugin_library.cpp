// The plug-in's side through the shipped library, driven by the stand-in host the way the backup
// agent drives it: AddConnection, CreateOplogQueue, the queue's file enumerator, every chunk file
// opened and read, StopOplogQueue, DestroyOplogQueue.
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "bench/oplog_plugin_side.h"
#include "cmdargs/command_args.h"
#include "cmdargs/feature_set.h"
#include "tests/host/plugin_host.h"

namespace bench {
namespace {

// Sends the arguments as XML and parses the reply into a new object that the caller owns; one
// feature set serves both directions.
std::unique_ptr<pqx::CPQXCommandArgs> Dispatch(testhost::plugin_host_t& host, const std::string& method,
                                               const pqx::CPQXCommandArgs& in) {
    const auto features = pqx::MakeDefaultFeatureSet();
    auto out = std::make_unique<pqx::CPQXCommandArgs>();
    out->FromXml(features, host.Dispatch(method, in.ToXml(features)));
    return out;
}

// The producer's pauses for room, from the line the queue leaves in the plug-in's log; -1 when the
// line is not there.
double ProducerWaitFromLog(const std::string& logPath) {
    std::ifstream log(logPath);
    const std::string marker = "The producer finished; it waited [";
    double seconds = -1;
    for (std::string line; std::getline(log, line);) {
        const std::size_t at = line.find(marker);
        // The number after the bracket is in milliseconds: "[1500" gives 1.5 seconds. stod stops
        // at the first character that cannot belong to the number. A later matching line replaces
        // an earlier one, so the last one in the log counts.
        if (at != std::string::npos) seconds = std::stod(line.substr(at + marker.size())) / 1000.0;
    }
    return seconds;
}

}  // namespace

// Sets up the host and its log untimed, then times connecting, creating the queue and reading the
// chunks. The producer's pauses cannot be asked for through the exports used here, so they are
// taken from the log at the end.
run_result_t RunThroughLibrary(const plugin_run_t& run) {
    testhost::plugin_host_t host;
    host.Init();
    // Has to come before CreateOplogQueue: the enumerator reaches the host through these
    // callbacks, not in the reply.
    host.RegisterFileEnumCallbacks();
    const std::string logPath = run.scratch + "/mongo_plugin.log";
    {
        pqx::CPQXCommandArgs in;
        in.SetString("logPath", logPath);
        Dispatch(host, "InitMongoLog", in);
    }

    std::vector<uint8_t> buffer(kReadPiece);
    // Fetched once, ahead of the timer, so that the read loop calls the export directly.
    const auto read = host.Api().ZuFileReadBytes;
    if (read == nullptr) throw std::logic_error("the library has no ZuFileReadBytes");
    run_result_t result;
    wait_clock_t waiting;
    document_counter_t counter;
    const run_timer_t timer;

    pqx::CPQXCommandArgs connect;
    SetConnectionArgs(run, connect);
    const guid::guid_t connectionId = Dispatch(host, "AddConnection", connect)->GetGuid("connectionId");

    pqx::CPQXCommandArgs create;
    create.SetGuid("connectionId", connectionId);
    // The high half of a timestamp is the seconds, the low half the ordinal: (5 << 32 | 7) is sent
    // as 5 and 7. The narrowing cast drops the upper bits.
    create.SetUInt32("startTSSeconds", static_cast<uint32_t>(run.start >> 32));
    create.SetUInt32("startTSOrdinal", static_cast<uint32_t>(run.start));
    create.SetUInt32("endTSSeconds", static_cast<uint32_t>(run.end >> 32));
    create.SetUInt32("endTSOrdinal", static_cast<uint32_t>(run.end));
    create.SetUInt64("fileChunksMinSize", run.chunkSize);
    // Left out when 0, so that the plug-in picks its own size.
    if (run.bufferSize != 0) create.SetUInt64("processingBufferSize", run.bufferSize);
    create.SetString("filesPathPrefix", "oplog_");
    const auto created = Dispatch(host, "CreateOplogQueue", create);
    // Checked before the reply's other fields are used; a refusal ends the run with the plug-in's
    // message.
    if (created->GetUInt32("resultCode") != 0)
        throw std::runtime_error("CreateOplogQueue failed: " + created->GetString("errMsg"));
    const guid::guid_t queueId = created->GetGuid("fileEnumId");
    const auto added = host.FileEnumCallbacks().Added();
    if (added.empty()) throw std::runtime_error("the plug-in handed over no file enumerator");
    // The newest entry is the one the call above added. The queue's id serves to stop and destroy
    // it, this handle to walk its files.
    const ZuFileEnumHandle files = added.back().hfe;
    const ZuFsHandle fs = host.CreateFsOperations();

    while (result.bytes < run.expectedBytes) {
        waiting.Start();
        const std::string path = host.FindNextPath(files);
        waiting.Stop();
        // No further path ends the loop early; the byte count then stays below the expected one,
        // which the caller can see.
        if (path.empty()) break;
        const ZuFileHandle file = host.OpenFile4Read(fs, path);
        for (;;) {
            // Each read gets a fresh error slot, tested before the count is used, so a failed read
            // is not taken for the end of the chunk.
            testhost::err_slot_t slot(host.Api());
            const uint64_t got = read(file, buffer.data(), buffer.size(), slot.Out());
            if (!slot.IsEmpty()) throw std::runtime_error("ZuFileReadBytes failed on " + path);
            if (got == 0) break;
            counter.Feed(buffer.data(), static_cast<std::size_t>(got));
            result.bytes += got;
        }
        host.ReleaseFileHandle(file);
        ++result.chunks;
    }
    // Stopped before the queue is shut down, so the clean-up is not timed.
    timer.Stop(result);
    result.waitSeconds = waiting.Seconds();
    result.docs = counter.Documents();

    pqx::CPQXCommandArgs queue;
    queue.SetGuid("fileEnumId", queueId);
    // The queue is stopped, then destroyed, while the host is still there to dispatch the calls.
    Dispatch(host, "StopOplogQueue", queue);
    Dispatch(host, "DestroyOplogQueue", queue);
    host.ReleaseFsOperations(fs);
    host.Release();
    // Read last, once the queue has been stopped and destroyed and the host released.
    result.producerWaitSeconds = ProducerWaitFromLog(logPath);
    return result;
}

}  // namespace bench
