#pragma once

#include <cstdint>
#include <optional>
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

// ReadOplogTimestamp's fast path, once per document on the producer thread: a walk over the
// top-level elements up to the first key "ts", checking every length on the way. Empty whenever
// it meets something it does not skip with certainty (an element type or binary subtype it leaves
// to libbson, a length that does not fit, no "ts" at all, a "ts" of another type); libbson then
// decides. When it finds a timestamp, libbson finds the same one.
std::optional<oplog_ts_t> ScanOplogTimestamp(std::span<const uint8_t> document);

}  // namespace mongo::backup
