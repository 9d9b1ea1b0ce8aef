#pragma once

#include "cmdargs/command_args.h"

namespace mongo {

class CMongoPluginInstance;

// The commands ZuDispatch runs. Each reads its input keys from the set (it never changes it), works
// on the instance and returns a new output set; every failure is thrown, except those of the queue
// creation of "CreateOplogQueue", which that command reports in its output.
//
// The host's calling threads, by the rules of zu_plugin_api.h: on one instance the commands that
// only read it may overlap each other; one that changes its connections or its queues overlaps
// none that uses them.
using command_handler_t = pqx::args_ptr_t (*)(const pqx::args_ptr_t& input, CMongoPluginInstance& instance);

// Tells the argument layer which keys of these commands carry secrets whatever their type, so
// that debug texts hide their values. Once per process; any thread.
void InstallCommandSecretKeys();

// "GetOplogQueueLastTs": fileEnumId -> tLastSeconds, tLastOrdinal (the end timestamp of the last
// chunk handed out; 0 and 0 before the first).
pqx::args_ptr_t ExecGetOplogQueueLastTs(const pqx::args_ptr_t& input, CMongoPluginInstance& instance);
// "TryReloadConfig": filePath (default the file ZuInitPlugin loads) -> isSuccess.
pqx::args_ptr_t ExecTryReloadConfig(const pqx::args_ptr_t& input, CMongoPluginInstance& instance);
// "InitMongoLog": logPath, logMaxSize (15 MiB), logMaxAgesNum (10) -> nothing.
pqx::args_ptr_t ExecInitMongoLog(const pqx::args_ptr_t& input, CMongoPluginInstance& instance);
// "AddConnection": the connection parameters (ReadConnectionParams) -> connectionId.
pqx::args_ptr_t ExecAddConnection(const pqx::args_ptr_t& input, CMongoPluginInstance& instance);
// "RemoveConnection": connectionId -> nothing; an unknown connection is ignored.
pqx::args_ptr_t ExecRemoveConnection(const pqx::args_ptr_t& input, CMongoPluginInstance& instance);
// "CreateOplogQueue": connectionId, the start and end timestamps as seconds and ordinals,
// fileChunksMinSize, processingBufferSize (0: from the server), filesPathPrefix -> resultCode,
// fileEnumId, errMsg, warnings.
pqx::args_ptr_t ExecCreateOplogQueue(const pqx::args_ptr_t& input, CMongoPluginInstance& instance);
// "StopOplogQueue": fileEnumId -> Stats (one ResultFileInfo text per chunk handed out).
pqx::args_ptr_t ExecStopOplogQueue(const pqx::args_ptr_t& input, CMongoPluginInstance& instance);
// "DestroyOplogQueue": fileEnumId -> nothing.
pqx::args_ptr_t ExecDestroyOplogQueue(const pqx::args_ptr_t& input, CMongoPluginInstance& instance);

// The handler of the method; null when no method has exactly this name (letter case counts).
command_handler_t FindCommandHandler(const char* method) noexcept;

}  // namespace mongo
