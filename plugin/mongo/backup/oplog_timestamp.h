#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace mongo::backup {

// An oplog timestamp is one unsigned 64-bit value: the server timestamp's seconds in the high 32 bits
// and its increment ("ordinal") in the low 32 bits, the layout of a BSON timestamp, so that unsigned
// comparison orders values as the server does.
using oplog_ts_t = uint64_t;

constexpr oplog_ts_t MakeTimestamp(uint32_t seconds, uint32_t increment) {
    return (static_cast<oplog_ts_t>(seconds) << 32) | increment;
}
constexpr uint32_t TimestampSeconds(oplog_ts_t ts) {
    return static_cast<uint32_t>(ts >> 32);
}
constexpr uint32_t TimestampIncrement(oplog_ts_t ts) {
    return static_cast<uint32_t>(ts);
}

// "secs [<seconds>] inc [<increment>]", both unsigned decimal.
std::string TimestampToString(oplog_ts_t ts);

// The top-level "ts" field of a raw BSON document as a BSON timestamp. A document that is not valid
// BSON, lacks the field or holds it with another type fails with exc::runtime_exc_t.
oplog_ts_t ReadOplogTimestamp(std::span<const uint8_t> document);

}  // namespace mongo::backup
