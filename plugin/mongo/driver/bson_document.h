#pragma once

#include <bson/bson.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/mongo/driver/bson_view.h"

namespace mongo::driver {

// An owned BSON document: built by appending (commands, filters) or copied from the driver
// (replies). A movable value; one thread at a time.
class CBsonDocument {
public:
    // An empty document.
    CBsonDocument();
    ~CBsonDocument();
    CBsonDocument(CBsonDocument&& other) noexcept;
    CBsonDocument& operator=(CBsonDocument&& other) noexcept;
    CBsonDocument(const CBsonDocument& other);
    CBsonDocument& operator=(const CBsonDocument& other);

    // A copy of the document's bytes; bytes that are not one valid BSON document fail.
    static CBsonDocument FromBytes(std::span<const uint8_t> bytes);
    static CBsonDocument FromView(const CBsonView& view) { return FromBytes(view.Bytes()); }
    // From canonical or relaxed extended JSON; a bad text fails with libbson's reason.
    static CBsonDocument FromJson(std::string_view json);
    // Moves the contents of an initialised document (a driver's reply on the stack) into a new
    // one; `source` is destroyed.
    static CBsonDocument Take(bson_t& source);

    // Appending fails only when the document would pass the size BSON allows.
    CBsonDocument& AppendDouble(std::string_view key, double value);
    CBsonDocument& AppendInt32(std::string_view key, int32_t value);
    CBsonDocument& AppendInt64(std::string_view key, int64_t value);
    CBsonDocument& AppendBool(std::string_view key, bool value);
    CBsonDocument& AppendString(std::string_view key, std::string_view value);
    // Seconds in the high 32 bits, increment in the low 32 bits.
    CBsonDocument& AppendTimestamp(std::string_view key, uint64_t timestamp);
    CBsonDocument& AppendDocument(std::string_view key, const CBsonView& value);
    // An array whose elements are the documents, in order.
    CBsonDocument& AppendDocumentArray(std::string_view key, const std::vector<CBsonView>& values);

    CBsonView View() const { return CBsonView(m_doc); }
    operator CBsonView() const { return View(); }
    const bson_t* Get() const { return m_doc; }
    std::string ToJson() const { return View().ToJson(); }

private:
    explicit CBsonDocument(bson_t* adopted) : m_doc(adopted) {}
    void Check(bool appended, std::string_view key);

    bson_t* m_doc;  // never null, heap-allocated by libbson
};

}  // namespace mongo::driver
