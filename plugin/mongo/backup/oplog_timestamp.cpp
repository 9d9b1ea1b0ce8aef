/*
 * Finds the timestamp of a raw oplog entry in two stages and renders timestamps as text.
 * ReadOplogTimestamp first has ScanOplogTimestamp walk the bytes, with ValueSize telling how far
 * to step over each element before "ts". An empty result from either is no verdict on the
 * document; it only hands the work to libbson, and the exceptions for bad entries come from that
 * second stage.
 */
#include "plugin/mongo/backup/oplog_timestamp.h"

#include <bson/bson.h>

#include <cstring>

#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/util/little_endian.h"

namespace mongo::backup {

std::string TimestampToString(oplog_ts_t ts) {
    return FormatMessage("secs [%1] inc [%2]", TimestampSeconds(ts), TimestampIncrement(ts));
}

namespace {

// The bytes an element's value takes, starting at `value` with `left` bytes before the document's
// closing zero; empty when the fast path leaves the element to libbson. The checks are those
// libbson's iterator makes, or stricter.
std::optional<std::size_t> ValueSize(uint8_t type, const uint8_t* value, std::size_t left) {
    switch (type) {
        case BSON_TYPE_UNDEFINED:
        case BSON_TYPE_NULL:
        case BSON_TYPE_MINKEY:
        case BSON_TYPE_MAXKEY:
            return 0;
        case BSON_TYPE_BOOL:
            if (left < 1 || value[0] > 1) return std::nullopt;
            return 1;
        // The fixed sizes are returned without a look at `left`; the caller compares every size
        // with it before stepping.
        case BSON_TYPE_INT32:
            return 4;
        case BSON_TYPE_DOUBLE:
        case BSON_TYPE_DATE_TIME:
        case BSON_TYPE_TIMESTAMP:
        case BSON_TYPE_INT64:
            return 8;
        case BSON_TYPE_OID:
            return 12;
        case BSON_TYPE_DECIMAL128:
            return 16;
        case BSON_TYPE_UTF8:
        case BSON_TYPE_CODE:
        case BSON_TYPE_SYMBOL: {
            // A length that counts its closing zero, which must be there.
            if (left < 4) return std::nullopt;
            const std::size_t length = util::ReadLittleEndian32(value);
            // For "text" the length is 5, so the closing zero is value[8] and the value takes 9
            // bytes. A negative length reads as a huge unsigned one and fails the comparison with
            // `left`.
            if (length < 1 || length > left - 4 || value[4 + length - 1] != 0) return std::nullopt;
            return 4 + length;
        }
        case BSON_TYPE_DOCUMENT:
        case BSON_TYPE_ARRAY: {
            if (left < 4) return std::nullopt;
            const std::size_t length = util::ReadLittleEndian32(value);
            // This length counts its own four bytes and the closing zero, hence the minimum of 5
            // and no addition on return.
            if (length < 5 || length > left || value[length - 1] != 0) return std::nullopt;
            return length;
        }
        case BSON_TYPE_BINARY: {
            // The old binary subtype nests a second length: left to libbson.
            if (left < 5 || value[4] == BSON_SUBTYPE_BINARY_DEPRECATED) return std::nullopt;
            // Here the length covers the payload only: 3 bytes of data take 8 with the length and
            // the subtype byte.
            const std::size_t length = util::ReadLittleEndian32(value);
            if (length > left - 5) return std::nullopt;
            return 5 + length;
        }
        default:  // regular expressions, DB pointers, code with scope and unknown types
            return std::nullopt;
    }
}

}  // namespace

std::optional<oplog_ts_t> ScanOplogTimestamp(std::span<const uint8_t> document) {
    const std::size_t size = document.size();
    if (size < 5 || size > INT32_MAX || util::ReadLittleEndian32(document.data()) != size ||
        document[size - 1] != 0)
        return std::nullopt;
    const uint8_t* const data = document.data();
    const std::size_t end = size - 1;  // the document's closing zero
    std::size_t at = 4;
    while (at < end) {
        const uint8_t type = data[at++];
        // The search stops before the document's closing zero, so that byte cannot pass for the
        // end of a key. This also keeps `at` from exceeding `end`, and `left` from wrapping
        // around.
        const auto* keyEnd = static_cast<const uint8_t*>(std::memchr(data + at, 0, end - at));
        if (keyEnd == nullptr) return std::nullopt;
        const bool isTs = keyEnd - (data + at) == 2 && data[at] == 't' && data[at + 1] == 's';
        at = static_cast<std::size_t>(keyEnd - data) + 1;
        const std::size_t left = end - at;
        if (isTs) {
            // A first "ts" of another type ends the walk; a later one must not be taken, since
            // libbson's search also stops at the first.
            if (type != BSON_TYPE_TIMESTAMP || left < 8) return std::nullopt;
            // Increment first, then seconds, as BSON stores a timestamp.
            return MakeTimestamp(util::ReadLittleEndian32(data + at + 4),
                                 util::ReadLittleEndian32(data + at));
        }
        const std::optional<std::size_t> valueSize = ValueSize(type, data + at, left);
        if (!valueSize || *valueSize > left) return std::nullopt;
        at += *valueSize;
    }
    return std::nullopt;
}

oplog_ts_t ReadOplogTimestamp(std::span<const uint8_t> document) {
    if (const std::optional<oplog_ts_t> ts = ScanOplogTimestamp(document)) return *ts;
    // The view borrows the document's bytes, so there is nothing to destroy on any path out.
    bson_t view;
    if (!bson_init_static(&view, document.data(), document.size()))
        throw exc::runtime_exc_t("Oplog entry of [%1] bytes is not a BSON document.", document.size());
    bson_iter_t field;
    // The search also fails when libbson meets a damaged element before "ts"; such an entry is
    // reported as lacking the field.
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
