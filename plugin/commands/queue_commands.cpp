// The commands that create, stop, destroy and query oplog queues.

#include <string>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "plugin/commands/command_handlers.h"
#include "plugin/commands/processing_buffer_size.h"
#include "plugin/filesys/oplog/oplog_file_enum.h"
#include "plugin/instance/mongo_plugin_instance.h"
#include "plugin/mongo/backup/oplog_timestamp.h"
#include "plugin/mongo/plugin_config.h"

namespace mongo {

pqx::args_ptr_t ExecGetOplogQueueLastTs(const pqx::args_ptr_t& input, CMongoPluginInstance& instance) {
    const uint64_t last = instance.GetOplogQueue(input->GetGuid("fileEnumId"))->GetLastTimestamp();
    pqx::args_ptr_t output = pqx::CPQXCommandArgs::Create();
    output->SetUInt32("tLastSeconds", backup::TimestampSeconds(last));
    output->SetUInt32("tLastOrdinal", backup::TimestampIncrement(last));
    return output;
}

pqx::args_ptr_t ExecCreateOplogQueue(const pqx::args_ptr_t& input, CMongoPluginInstance& instance) {
    const guid::guid_t connectionId = input->GetGuid("connectionId");
    const CMongoPluginInstance::connection_ptr_t connection = instance.GetConnection(connectionId);

    const uint32_t startSeconds = input->GetUInt32("startTSSeconds");
    const uint32_t startOrdinal = input->GetUInt32("startTSOrdinal");
    const uint32_t endSeconds = input->GetUInt32("endTSSeconds");
    const uint32_t endOrdinal = input->GetUInt32("endTSOrdinal");
    // Hosts ask for whole seconds: a range within one second is refused whatever its ordinals.
    if (startSeconds >= endSeconds)
        throw exc::runtime_exc_t("'endTimestampSecs' must be larger than 'startTimestampSecs'.");

    const uint64_t chunkSize = input->GetUInt64("fileChunksMinSize");
    uint64_t bufferSize = input->GetUInt64OrDefault("processingBufferSize", 0);
    // A chunk size of 0 is refused below without asking the server anything.
    if (bufferSize == 0 && chunkSize != 0) {
        bufferSize = DefaultProcessingBufferSize(connection->GetMaxBsonObjectSize(),
                                                 GetPluginConfig().GetProcessingBufferSizeMult());
    }
    CheckQueueSizes(chunkSize, bufferSize);

    const std::string prefix = input->GetString("filesPathPrefix");
    const SCreateQueueResult result = instance.CreateOplogQueue(
        connectionId, backup::MakeTimestamp(startSeconds, startOrdinal),
        backup::MakeTimestamp(endSeconds, endOrdinal), chunkSize, bufferSize, prefix);

    std::vector<std::string> warnings;
    warnings.reserve(result.warnings.size());
    for (const auto& warning : result.warnings)
        warnings.push_back(warning->ToXmlString());

    pqx::args_ptr_t output = pqx::CPQXCommandArgs::Create();
    // A code of a queue's own failure travels as the host reads it: the same 32 bits.
    output->SetUInt32("resultCode", static_cast<uint32_t>(result.resultCode));
    output->SetGuid("fileEnumId", result.fileEnumId);
    output->SetString("errMsg", result.errMsg);
    output->SetStringArray("warnings", warnings);
    return output;
}

pqx::args_ptr_t ExecStopOplogQueue(const pqx::args_ptr_t& input, CMongoPluginInstance& instance) {
    const std::vector<SResultFileInfo> files = instance.StopOplogQueue(input->GetGuid("fileEnumId"));
    std::vector<std::string> stats;
    stats.reserve(files.size());
    for (const SResultFileInfo& file : files)
        stats.push_back(file.ToXml());

    pqx::args_ptr_t output = pqx::CPQXCommandArgs::Create();
    output->SetStringArray("Stats", stats);
    return output;
}

pqx::args_ptr_t ExecDestroyOplogQueue(const pqx::args_ptr_t& input, CMongoPluginInstance& instance) {
    instance.DestroyOplogQueue(input->GetGuid("fileEnumId"));
    return pqx::CPQXCommandArgs::Create();
}

}  // namespace mongo
