// The plug-in's queue, enumerator and chunk stream linked into the benchmark process: what the
// shipped library runs behind its exports, without the C boundary.
#include <boost/make_shared.hpp>
#include <chrono>
#include <memory>
#include <vector>

#include "bench/oplog_plugin_side.h"
#include "cmdargs/command_args.h"
#include "core/guid/guid.h"
#include "plugin/filesys/oplog/oplog_file_enum.h"
#include "plugin/mongo/backup/mongo_oplog_backup.h"
#include "plugin/mongo/connection/connection_params.h"
#include "plugin/mongo/connection/mongo_database_connection.h"
#include "plugin/mongo/plugin_config.h"

namespace bench {

// Plays host and plug-in in one process: the connection feeds the queue, the enumerator takes the
// queue over, and the loop pulls chunk files from it until the expected volume is in.
run_result_t RunDirect(const plugin_run_t& run) {
    mongo::SetDefaultTempDir(run.scratch);
    pqx::CPQXCommandArgs args;
    SetConnectionArgs(run, args);

    // Allocated before the timer starts, so its cost stays out of the figures; connecting and
    // creating the queue are counted.
    std::vector<uint8_t> buffer(kReadPiece);
    run_result_t result;
    wait_clock_t waiting;
    document_counter_t counter;
    const run_timer_t timer;

    mongo::temp_dir_slot_t slot;
    auto connection =
        mongo::CMongoDatabaseConnection::Create(mongo::ReadConnectionParams(args, "localhost", slot));
    // A size of 0 means twelve of the server's largest documents: a limit of 16 MiB gives 192 MiB.
    // The cast comes first so that the product is computed in 64 bits.
    const uint64_t bufferSize =
        run.bufferSize != 0 ? run.bufferSize : static_cast<uint64_t>(connection->GetMaxBsonObjectSize()) * 12;
    auto queue = std::make_unique<mongo::backup::CMongoOplogBackup>(connection, run.start, run.end,
                                                                    bufferSize, run.chunkSize);
    // The enumerator owns the queue after the move below, so this plain pointer is good only while
    // `files` keeps it.
    const mongo::backup::CMongoOplogBackup* producer = queue.get();
    guid::guid_t id;
    id.Generate();
    mongo::COplogFileEnum files(id, std::move(queue), "oplog_");
    const auto operations = files.GetFsOperations();
    while (result.bytes < run.expectedBytes) {
        // Only the search for the next chunk counts as waiting, not the reads.
        waiting.Start();
        const std::string path = files.FindNextPath();
        waiting.Stop();
        if (path.empty()) break;
        // Opens by bare file name: "a/oplog_1" becomes "oplog_1". Without a slash, npos + 1 wraps
        // to 0 and the whole path is kept.
        const auto stream = operations->OpenFile4Read(path.substr(path.rfind('/') + 1));
        while (const std::size_t got = stream->Read(buffer.data(), buffer.size())) {
            counter.Feed(buffer.data(), got);
            result.bytes += got;
        }
        ++result.chunks;
    }
    timer.Stop(result);
    result.waitSeconds = waiting.Seconds();
    result.producerWaitSeconds = std::chrono::duration<double>(producer->GetProducerWaitTime()).count();
    result.docs = counter.Documents();
    files.Stop();
    return result;
}

}  // namespace bench
