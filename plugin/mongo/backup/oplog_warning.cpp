#include "plugin/mongo/backup/oplog_warning.h"

#include "core/format/format_message.h"

namespace mongo::backup {

SMissingStartTmWarning::SMissingStartTmWarning(oplog_ts_t expected, oplog_ts_t found)
    : SOplogWarning(kKind, FormatMessage("Begin timestamp inconsistency - expected [%1] found [%2]",
                                         TimestampToString(expected), TimestampToString(found))),
      ActualBeginTimestamp(found) {}

}  // namespace mongo::backup
