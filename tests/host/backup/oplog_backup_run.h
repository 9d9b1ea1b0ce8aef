#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/host/backup/chunk_sink.h"
#include "tests/host/backup/oplog_commands.h"
#include "tests/host/backup/queue_reader.h"

namespace testhost {

// What the host saw of one whole backup.
struct backup_run_result_t {
    std::string connectionId;
    created_queue_t queue;
    read_totals_t totals;
    std::vector<result_file_info_t> stats;  // "StopOplogQueue"
    uint64_t lastTs = 0;                    // "GetOplogQueueLastTs" after the stop
};

// Hooks for a running backup, each optional; called on the host's thread.
struct backup_events_t {
    std::function<void(const std::string& connectionId)> connected;
    std::function<void(const created_queue_t&)> queueCreated;
    queue_reader_t::progress_t fileRead;
};

// One whole backup on the host's latest plug-in instance, as the agent runs it: "AddConnection",
// "CreateOplogQueue" (the handle arrives through the add callback), every file of the queue read
// into the sink, "StopOplogQueue", "GetOplogQueueLastTs", "DestroyOplogQueue", ZuFERelease,
// "RemoveConnection".
//
// When anything fails on the way, the queue is still stopped, destroyed and released and the
// connection removed before the failure leaves: the original exception when that clean-up went
// well, else a std::runtime_error naming both. A queue the plug-in refused to create
// (resultCode not 0) throws std::runtime_error with its errMsg.
backup_run_result_t RunOplogBackup(plugin_host_t& host, const connection_options_t& connection,
                                   const queue_options_t& queue, chunk_sink_t& sink,
                                   const backup_events_t& events = {});

// The same on a connection the host made before; the connection stays.
backup_run_result_t RunOplogQueue(plugin_host_t& host, const std::string& connectionId,
                                  const queue_options_t& queue, chunk_sink_t& sink,
                                  const backup_events_t& events = {});

}  // namespace testhost
