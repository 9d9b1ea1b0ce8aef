#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/guid/guid.h"
#include "plugin/mongo/backup/mongo_oplog_backup.h"

namespace mongo {

// What creating an oplog queue gives "CreateOplogQueue": a result code (0 on success, 1 for a
// failure without a code of its own, else the code of a CMongoOplogBackup::CSpecificExc), the
// queue's GUID (null unless it succeeded), the failure's text (empty on success) and the queue's
// warnings (kept even when a later step failed). A value.
struct SCreateQueueResult {
    int32_t resultCode = 0;
    guid::guid_t fileEnumId;
    std::string errMsg;
    std::vector<std::shared_ptr<backup::CMongoOplogBackup::SWarning>> warnings;
};

}  // namespace mongo
