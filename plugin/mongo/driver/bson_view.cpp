/*
 * Reads typed values out of a BSON document without owning it. The typed getters go through Find,
 * which locates the key with FindKey and insists on the exact type before a libbson reader touches
 * the element. Strings and embedded documents are copied out, so those results outlive the view
 * and its document.
 */
#include "plugin/mongo/driver/bson_view.h"

#include <string>

#include "core/exc/runtime_exc.h"
#include "core/util/checked_cast.h"
#include "plugin/mongo/driver/bson_document.h"

namespace mongo::driver {
namespace {

// Scans from the first element, so of duplicate keys the first is found. A dot in the key has no
// special meaning. `iter` stands on an element only when the result is true.
bool FindKey(const bson_t* doc, std::string_view key, bson_iter_t& iter) {
    return bson_iter_init(&iter, doc) &&
           bson_iter_find_w_len(&iter, key.data(), util::checked_cast<int>(key.size()));
}

}  // namespace

const char* BsonTypeName(bson_type_t type) {
    switch (type) {
        case BSON_TYPE_EOD:
            return "end of document";
        case BSON_TYPE_DOUBLE:
            return "double";
        case BSON_TYPE_UTF8:
            return "string";
        case BSON_TYPE_DOCUMENT:
            return "document";
        case BSON_TYPE_ARRAY:
            return "array";
        case BSON_TYPE_BINARY:
            return "binary";
        case BSON_TYPE_UNDEFINED:
            return "undefined";
        case BSON_TYPE_OID:
            return "objectId";
        case BSON_TYPE_BOOL:
            return "bool";
        case BSON_TYPE_DATE_TIME:
            return "date";
        case BSON_TYPE_NULL:
            return "null";
        case BSON_TYPE_REGEX:
            return "regex";
        case BSON_TYPE_DBPOINTER:
            return "dbPointer";
        case BSON_TYPE_CODE:
            return "javascript";
        case BSON_TYPE_SYMBOL:
            return "symbol";
        case BSON_TYPE_CODEWSCOPE:
            return "javascriptWithScope";
        case BSON_TYPE_INT32:
            return "int32";
        case BSON_TYPE_TIMESTAMP:
            return "timestamp";
        case BSON_TYPE_INT64:
            return "int64";
        case BSON_TYPE_DECIMAL128:
            return "decimal128";
        case BSON_TYPE_MAXKEY:
            return "maxKey";
        case BSON_TYPE_MINKEY:
            return "minKey";
    }
    // Reached for a value outside the enumeration. Without a default label in the switch,
    // compilers can warn when an enumerator has no case.
    return "unknown";
}

bool CBsonView::Has(std::string_view key) const {
    bson_iter_t iter;
    return FindKey(m_doc, key, iter);
}

// The returned iterator points into the document's bytes and must not outlive them.
bson_iter_t CBsonView::Find(std::string_view key, bson_type_t expected) const {
    bson_iter_t iter;
    if (!FindKey(m_doc, key, iter)) throw exc::runtime_exc_t("BSON element [%1] not found.", key);
    const bson_type_t actual = bson_iter_type(&iter);
    // This check matters because libbson's readers return 0 or false for an element of another
    // type, which would look like real data. An int32 holding 7 therefore fails in GetDouble
    // instead of reading as 0.0.
    if (actual != expected) {
        throw exc::runtime_exc_t("BSON element [%1] has type [%2], expected [%3].", key, BsonTypeName(actual),
                                 BsonTypeName(expected));
    }
    return iter;
}

double CBsonView::GetDouble(std::string_view key) const {
    const bson_iter_t iter = Find(key, BSON_TYPE_DOUBLE);
    return bson_iter_double(&iter);
}

int32_t CBsonView::GetInt32(std::string_view key) const {
    const bson_iter_t iter = Find(key, BSON_TYPE_INT32);
    return bson_iter_int32(&iter);
}

int64_t CBsonView::GetInt64(std::string_view key) const {
    const bson_iter_t iter = Find(key, BSON_TYPE_INT64);
    return bson_iter_int64(&iter);
}

bool CBsonView::GetBool(std::string_view key) const {
    const bson_iter_t iter = Find(key, BSON_TYPE_BOOL);
    return bson_iter_bool(&iter);
}

std::string CBsonView::GetString(std::string_view key) const {
    const bson_iter_t iter = Find(key, BSON_TYPE_UTF8);
    uint32_t length = 0;
    const char* text = bson_iter_utf8(&iter, &length);
    // Building from the length keeps NUL bytes inside the text, where a plain C string would stop
    // at the first one.
    return std::string(text, length);
}

uint64_t CBsonView::GetTimestamp(std::string_view key) const {
    const bson_iter_t iter = Find(key, BSON_TYPE_TIMESTAMP);
    uint32_t seconds = 0;
    uint32_t increment = 0;
    bson_iter_timestamp(&iter, &seconds, &increment);
    // The cast must come before the shift, since shifting a 32-bit value by 32 is undefined.
    // Seconds 5 and increment 7 give (5 << 32) | 7, so comparing two results orders them by
    // seconds first.
    return (static_cast<uint64_t>(seconds) << 32) | increment;
}

CBsonDocument CBsonView::GetDocument(std::string_view key) const {
    // An array is stored much like a document but has its own type, so it is refused here.
    const bson_iter_t iter = Find(key, BSON_TYPE_DOCUMENT);
    uint32_t length = 0;
    const uint8_t* data = nullptr;
    bson_iter_document(&iter, &length, &data);
    // `data` points into the parent document; FromBytes copies the range, which makes the result
    // independent of it.
    return CBsonDocument::FromBytes(std::span<const uint8_t>(data, length));
}

std::string CBsonView::ToJson() const {
    size_t length = 0;
    char* json = bson_as_json(m_doc, &length);
    // A document that libbson cannot convert yields a placeholder instead of an exception, so a
    // log or error message can still be completed.
    if (json == nullptr) return "<BSON that cannot be shown as JSON>";
    std::string text(json, length);
    // The buffer was allocated by libbson and has to go back through bson_free, after its text has
    // been copied.
    bson_free(json);
    return text;
}

}  // namespace mongo::driver
