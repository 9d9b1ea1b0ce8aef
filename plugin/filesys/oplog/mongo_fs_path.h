#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/guid/guid.h"
#include "plugin/filesys/oplog/operations_type.h"

namespace mongo {

// The path prefix of the plug-in's file system; the host compares schemes without regard to case.
inline constexpr std::string_view kMongoFsPathPrefix = "mongoFS://";

// The file name of a queue's chunk: the prefix unchanged (it may be empty or hold "/"), the chunk
// index in decimal and ".bson".
std::string MakeChunkFileName(std::string_view filePrefix, uint64_t chunkIndex);

// "mongoFS://" + the type's text + "/" + the queue's GUID in 36 lower-case characters + "/" +
// the file name.
std::string MakeMongoFsPath(EOperationsType type, const guid::guid_t& queueId, std::string_view fileName);

}  // namespace mongo
