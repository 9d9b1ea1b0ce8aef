#include "plugin/mongo/backup/oplog_timestamp.h"

#include <bson/bson.h>

#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"

namespace mongo::backup {

std::string TimestampToString(oplog_ts_t ts) {
    return FormatMessage("secs [%1] inc [%2]", TimestampSeconds(ts), TimestampIncrement(ts));
}

oplog_ts_t ReadOplogTimestamp(std::span<const uint8_t> document) {
    bson_t view;
    if (!bson_init_static(&view, document.data(), document.size()))
        throw exc::runtime_exc_t("Oplog entry of [%1] bytes is not a BSON document.", document.size());
    bson_iter_t field;
    if (!bson_iter_init_find(&field, &view, "ts"))
        throw exc::runtime_exc_t("Oplog entry of [%1] bytes has no field [ts].", document.size());
    if (!BSON_ITER_HOLDS_TIMESTAMP(&field))
        throw exc::runtime_exc_t("Field [ts] of an oplog entry is not a timestamp (BSON type [%1]).",
                                 static_cast<int>(bson_iter_type(&field)));
    uint32_t seconds = 0;
    uint32_t increment = 0;
    bson_iter_timestamp(&field, &seconds, &increment);
    return MakeTimestamp(seconds, increment);
}

}  // namespace mongo::backup
