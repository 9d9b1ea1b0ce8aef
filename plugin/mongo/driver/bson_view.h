#pragma once

#include <bson/bson.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mongo::driver {

class CBsonDocument;

// A read-only look at a BSON document that someone else owns (a cursor's current document, a
// reply); valid as long as that document is. Typed reads take a top-level key and throw
// exc::runtime_exc_t when the element is missing ("BSON element [%1] not found.") or of another
// type ("BSON element [%1] has type [%2], expected [%3]."): no silent conversion.
// A view is used by one thread at a time, like the document behind it.
class CBsonView {
public:
    explicit CBsonView(const bson_t* document) : m_doc(document) {}

    const bson_t* Get() const { return m_doc; }
    // The document's raw bytes, as the server sent them.
    std::span<const uint8_t> Bytes() const { return {bson_get_data(m_doc), m_doc->len}; }
    bool IsEmpty() const { return bson_empty(m_doc); }

    bool Has(std::string_view key) const;
    double GetDouble(std::string_view key) const;
    int32_t GetInt32(std::string_view key) const;
    int64_t GetInt64(std::string_view key) const;
    bool GetBool(std::string_view key) const;
    std::string GetString(std::string_view key) const;
    // A BSON timestamp as one value: the seconds in the high 32 bits, the increment in the low.
    uint64_t GetTimestamp(std::string_view key) const;
    // A copy of an embedded document.
    CBsonDocument GetDocument(std::string_view key) const;

    // libbson's legacy JSON text ({ "a" : 1 }), for logs and messages.
    std::string ToJson() const;

private:
    bson_iter_t Find(std::string_view key, bson_type_t expected) const;

    const bson_t* m_doc;
};

// The name of a BSON type ("double", "int32", "timestamp", ...), for messages.
const char* BsonTypeName(bson_type_t type);

}  // namespace mongo::driver
