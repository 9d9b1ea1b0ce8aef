/*
 * Moves exceptions through byte blobs by way of a table of serializer and deserializer pairs.
 * Writing offers the exception to the entries from the last to the first, and the first body
 * returned is stored behind that entry's tag. Reading takes the tag off, uses it as an index into
 * the table and hands the rest to that entry's deserializer. The free functions at the end only
 * forward to the table, so both sides must have registered the same kinds in the same order.
 */
#include "core/exc/exception_serializers.h"

#include <boost/make_shared.hpp>
#include <cstdlib>
#include <cstring>

#include "core/cnt/buf_reader.h"
#include "core/cnt/buf_writer.h"
#include "core/exc/runtime_exc.h"

namespace exc {

namespace {

exception_blob_ptr_t BodyOf(const cnt::CBufWriter& writer) {
    return writer.GetBuffer();
}

// Throws the rebuilt exception as its own type; the compiler cannot see through the virtual Throw
// that it never returns.
[[noreturn]] void ThrowRebuilt(const boost::shared_ptr<exc_base_t>& rebuilt) {
    rebuilt->Throw();
    std::abort();
}

// The throwing form of a deserializer that rebuilds the exception first.
class rebuilding_deserializer_t : public exception_type_deserializer_t {
public:
    // The two-argument call goes to the subclass, which therefore writes only the rebuilding form
    // and inherits this throwing one. Declaring this overload hides the inherited one of the same
    // name, hence the using-declaration after it.
    [[noreturn]] void Deserialize(const exception_blob_ptr_t& blob) const override {
        boost::shared_ptr<exc_base_t> rebuilt;
        Deserialize(blob, rebuilt);
        ThrowRebuilt(rebuilt);
    }
    using exception_type_deserializer_t::Deserialize;
};

// Any std::exception as its text; rebuilt as a runtime_exc_t with that text.
class std_exception_serializer_t : public exception_type_serializer_t, public rebuilding_deserializer_t {
public:
    exception_blob_ptr_t Serialize(const std::exception& e) const override {
        cnt::CBufWriter writer;
        writer.WriteString(e.what());
        return BodyOf(writer);
    }
    using rebuilding_deserializer_t::Deserialize;
    void Deserialize(const exception_blob_ptr_t& blob,
                     boost::shared_ptr<exc_base_t>& rebuilt) const override {
        cnt::CBufReader reader(blob);
        const void* data = nullptr;
        uint64_t size = 0;
        // The text has a length and no terminator, so the string is built from both values.
        reader.ExtractBinary(data, size);
        rebuilt = boost::make_shared<runtime_exc_t>(std::string(static_cast<const char*>(data), size));
    }
};

// Exceptions of the library's kind T (and its subclasses) with their parts, trace data and, for
// runtime_exc_t, the code; rebuilt as T.
template <class T>
class exc_base_like_serializer_t : public exception_type_serializer_t, public rebuilding_deserializer_t {
public:
    exception_blob_ptr_t Serialize(const std::exception& e) const override {
        const auto* own = dynamic_cast<const T*>(&e);
        // An empty pointer means "not my kind" and lets the table try its next entry; it is not a
        // failure.
        if (own == nullptr) return {};
        cnt::CBufWriter writer;
        // The qualified call bypasses virtual dispatch: a subclass with more fields is still
        // written in T's layout, the one that the equally qualified Deserialize below reads into a
        // plain T.
        own->T::Serialize(writer);
        return BodyOf(writer);
    }
    using rebuilding_deserializer_t::Deserialize;
    void Deserialize(const exception_blob_ptr_t& blob,
                     boost::shared_ptr<exc_base_t>& rebuilt) const override {
        cnt::CBufReader reader(blob);
        auto value = boost::make_shared<T>();
        value->T::Deserialize(reader);
        // Assigned only after the read succeeded, so a body that throws leaves the caller's
        // pointer as it was.
        rebuilt = value;
    }
};

}  // namespace

// The order here is part of the blob format, since it sets the tags. A new kind belongs at the
// end: put earlier, it would shift the later tags and blobs from the other side would be read as
// the wrong kind.
exception_serializers_t::exception_serializers_t() {
    const auto plain = boost::make_shared<std_exception_serializer_t>();
    Register(plain, plain);
    const auto base = boost::make_shared<exc_base_like_serializer_t<exc_base_t>>();
    Register(base, base);
    const auto runtime = boost::make_shared<exc_base_like_serializer_t<runtime_exc_t>>();
    Register(runtime, runtime);
    Register({}, runtime);
    Register({}, runtime);
}

exception_serializers_t::~exception_serializers_t() noexcept = default;

uint32_t exception_serializers_t::Register(
    const boost::shared_ptr<exception_type_serializer_t>& serializer,
    const boost::shared_ptr<exception_type_deserializer_t>& deserializer) {
    // Taken before the entry is added, so the tag equals the entry's index, which Pick relies on.
    const auto tag = static_cast<uint32_t>(m_entries.size());
    m_entries.push_back({tag, serializer, deserializer});
    return tag;
}

exception_blob_ptr_t exception_serializers_t::Serialize(const std::exception& e) const {
    // A runtime_exc_t is taken by entry 2, a plain exc_base_t is declined there and taken by entry
    // 1, and a std::bad_alloc falls through to entry 0. Starting from the front, entry 0 would
    // take them all and reduce them to their text.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (!it->serializer) continue;
        const exception_blob_ptr_t body = it->serializer->Serialize(e);
        if (!body) continue;
        // An exc_base_t without parts or events has a body of 8 zero bytes, so its blob is 12
        // bytes long and starts with tag 1.
        auto blob = boost::make_shared<cnt::array_t<char>>(sizeof(uint32_t) + body->size());
        std::memcpy(blob->data(), &it->tag, sizeof(uint32_t));
        if (!body->empty()) std::memcpy(blob->data() + sizeof(uint32_t), body->data(), body->size());
        return blob;
    }
    throw runtime_exc_t("Unable to serialize exception [%1]", std::string(e.what()));
}

const exception_type_deserializer_t& exception_serializers_t::Pick(const exception_blob_ptr_t& blob,
                                                                   exception_blob_ptr_t& body) const {
    // Must come before the tag is copied out. A blob of exactly 4 bytes passes and gives an empty
    // body, which is left to the deserializer to judge.
    if (!blob || blob->size() < sizeof(uint32_t)) throw runtime_exc_t("Exception blob is too small");
    uint32_t tag = 0;
    std::memcpy(&tag, blob->data(), sizeof(tag));
    // The range test comes first because the tag is outside data and is used as an index right
    // after it.
    if (tag >= m_entries.size() || !m_entries[tag].deserializer)
        throw runtime_exc_t("Unknown exception type");
    // The body gets an array of its own, so the deserializer's reader starts at offset 0 and knows
    // nothing of the tag.
    body = boost::make_shared<cnt::array_t<char>>(blob->data() + sizeof(uint32_t),
                                                  blob->size() - sizeof(uint32_t));
    return *m_entries[tag].deserializer;
}

void exception_serializers_t::Rethrow(const exception_blob_ptr_t& blob) const {
    exception_blob_ptr_t body;
    // Deserialize takes body by reference, so it sees the array that Pick has just stored there.
    Pick(blob, body).Deserialize(body);
    std::abort();  // the deserializer throws; the compiler cannot see through the virtual call
}

boost::shared_ptr<exc_base_t> exception_serializers_t::Deserialize(const exception_blob_ptr_t& blob) const {
    exception_blob_ptr_t body;
    const exception_type_deserializer_t& deserializer = Pick(blob, body);
    boost::shared_ptr<exc_base_t> rebuilt;
    deserializer.Deserialize(body, rebuilt);
    return rebuilt;
}

exception_blob_ptr_t SerializeException(const exception_serializers_t& serializers, const std::exception& e) {
    return serializers.Serialize(e);
}

void RethrowSerializedException(const exception_serializers_t& serializers,
                                const exception_blob_ptr_t& blob) {
    serializers.Rethrow(blob);
}

boost::shared_ptr<exc_base_t> DeserializeException(const exception_serializers_t& serializers,
                                                   const exception_blob_ptr_t& blob) {
    return serializers.Deserialize(blob);
}

}  // namespace exc
