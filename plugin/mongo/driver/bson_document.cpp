/*
 * Manages a heap-allocated bson_t so that each object owns exactly one and frees it in its
 * destructor. Documents start empty or come from bytes, JSON or a driver's bson_t, and the
 * factories hand the new pointer to the adopting constructor only once it is known to be non-null.
 * The append methods pass libbson's result to Check, which turns a refusal into an exception, and
 * return the object itself so that calls can be chained.
 */
#include "plugin/mongo/driver/bson_document.h"

#include <utility>

#include "core/exc/runtime_exc.h"
#include "core/util/checked_cast.h"

namespace mongo::driver {
namespace {

// libbson takes key lengths as int. Passing the length explicitly also lets a key be a string_view
// with no terminating NUL.
int KeyLength(std::string_view key) {
    return util::checked_cast<int>(key.size());
}

}  // namespace

// libbson aborts the process when it runs out of memory, so its allocations never return null.
CBsonDocument::CBsonDocument() : m_doc(bson_new()) {}

CBsonDocument::~CBsonDocument() {
    bson_destroy(m_doc);
}

// A moved-from document is an empty one.
CBsonDocument::CBsonDocument(CBsonDocument&& other) noexcept
    : m_doc(std::exchange(other.m_doc, bson_new())) {}

// After the swap `other` holds this object's former document and frees it in its own destructor,
// so nothing is allocated and moving an object onto itself changes nothing.
CBsonDocument& CBsonDocument::operator=(CBsonDocument&& other) noexcept {
    std::swap(m_doc, other.m_doc);
    return *this;
}

CBsonDocument::CBsonDocument(const CBsonDocument& other) : m_doc(bson_copy(other.m_doc)) {}

CBsonDocument& CBsonDocument::operator=(const CBsonDocument& other) {
    if (this != &other) {
        // The copy is complete before this object changes; after the swap, its destructor frees
        // the old document.
        CBsonDocument copy(other);
        std::swap(m_doc, copy.m_doc);
    }
    return *this;
}

CBsonDocument CBsonDocument::FromBytes(std::span<const uint8_t> bytes) {
    bson_t* doc = bson_new_from_data(bytes.data(), bytes.size());
    if (doc == nullptr) throw exc::runtime_exc_t("Invalid BSON document of %1 bytes.", bytes.size());
    return CBsonDocument(doc);
}

CBsonDocument CBsonDocument::FromJson(std::string_view json) {
    bson_error_t error;
    bson_t* doc = bson_new_from_json(reinterpret_cast<const uint8_t*>(json.data()),
                                     util::checked_cast<ssize_t>(json.size()), &error);
    // `error` is read only on this path, since libbson fills it in when parsing fails.
    if (doc == nullptr)
        throw exc::runtime_exc_t("Invalid JSON document: %1", static_cast<const char*>(error.message));
    return CBsonDocument(doc);
}

CBsonDocument CBsonDocument::Take(bson_t& source) {
    // A bson_t on the stack cannot be adopted, because the destructor needs one allocated by
    // libbson; hence the copy. The caller must not use or destroy `source` again afterwards.
    bson_t* doc = bson_copy(&source);
    bson_destroy(&source);
    return CBsonDocument(doc);
}

void CBsonDocument::Check(bool appended, std::string_view key) {
    if (!appended)
        throw exc::runtime_exc_t("Failed to append BSON element [%1]: the document is too large.", key);
}

CBsonDocument& CBsonDocument::AppendDouble(std::string_view key, double value) {
    Check(bson_append_double(m_doc, key.data(), KeyLength(key), value), key);
    return *this;
}

CBsonDocument& CBsonDocument::AppendInt32(std::string_view key, int32_t value) {
    Check(bson_append_int32(m_doc, key.data(), KeyLength(key), value), key);
    return *this;
}

CBsonDocument& CBsonDocument::AppendInt64(std::string_view key, int64_t value) {
    Check(bson_append_int64(m_doc, key.data(), KeyLength(key), value), key);
    return *this;
}

CBsonDocument& CBsonDocument::AppendBool(std::string_view key, bool value) {
    Check(bson_append_bool(m_doc, key.data(), KeyLength(key), value), key);
    return *this;
}

CBsonDocument& CBsonDocument::AppendString(std::string_view key, std::string_view value) {
    // The explicit length keeps NUL bytes inside the value: "a\0b" is stored as three bytes.
    Check(bson_append_utf8(m_doc, key.data(), KeyLength(key), value.data(),
                           util::checked_cast<int>(value.size())),
          key);
    return *this;
}

CBsonDocument& CBsonDocument::AppendTimestamp(std::string_view key, uint64_t timestamp) {
    // The narrowing cast keeps just the low half: (5 << 32) | 7 is appended as seconds 5 and
    // increment 7.
    Check(bson_append_timestamp(m_doc, key.data(), KeyLength(key), static_cast<uint32_t>(timestamp >> 32),
                                static_cast<uint32_t>(timestamp)),
          key);
    return *this;
}

CBsonDocument& CBsonDocument::AppendDocument(std::string_view key, const CBsonView& value) {
    Check(bson_append_document(m_doc, key.data(), KeyLength(key), value.Get()), key);
    return *this;
}

CBsonDocument& CBsonDocument::AppendDocumentArray(std::string_view key,
                                                  const std::vector<CBsonView>& values) {
    bson_t array;
    Check(bson_append_array_begin(m_doc, key.data(), KeyLength(key), &array), key);
    bool appended = true;
    // BSON arrays are documents whose keys are the decimal positions "0", "1", "2" and so on. The
    // loop stops at the first element that does not fit.
    for (size_t i = 0; i < values.size() && appended; ++i) {
        const std::string index = std::to_string(i);
        appended = bson_append_document(&array, index.data(), KeyLength(index), values[i].Get());
    }
    // The array is closed before `appended` is looked at, so the parent leaves its open-array
    // state even when an element was refused. Swapping the operands would skip the closing call in
    // that case.
    Check(bson_append_array_end(m_doc, &array) && appended, key);
    return *this;
}

}  // namespace mongo::driver
