#pragma once

#include <cstdint>
#include <string>

#include "plugin/mongo/backup/oplog_timestamp.h"

namespace mongo::backup {

// A warning of an oplog backup queue, reported by "CreateOplogQueue" as XML text (root
// "OplogWarning"). Known as CMongoOplogBackup::SWarning. Made at construction, then only read.
struct SOplogWarning {
    SOplogWarning(int32_t kind, std::string message) : Kind(kind), Message(std::move(message)) {}
    virtual ~SOplogWarning() = default;

    int32_t Kind;
    std::string Message;
};

// The first entry the cursor returned is not the requested start (the oplog no longer holds it, or
// it never existed). Known as CMongoOplogBackup::SMissingStartTmWarning.
struct SMissingStartTmWarning : SOplogWarning {
    static constexpr int32_t kKind = 2;

    SMissingStartTmWarning(oplog_ts_t expected, oplog_ts_t found);

    oplog_ts_t ActualBeginTimestamp;
};

}  // namespace mongo::backup
