#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <exception>
#include <vector>

#include "core/exc/exception_type_serializer.h"

namespace exc {

// The exception transport: the set of type serializers that turns a failure into a blob (a 32-bit
// little-endian type tag, then the body its serializer writes) and rebuilds it, as its own type,
// from such a blob on the other side of a process or connection boundary. Entries keep their
// registration order and their tag is their position: 0 any std::exception (its text), 1
// exc_base_t, 2 runtime_exc_t (parts, trace data and code), 3 and 4 read-only entries rebuilt as
// runtime_exc_t. Serializing tries the entries last-registered first, so a failure travels as the
// nearest registered kind. Built on demand by its user; one thread at a time.
class exception_serializers_t {
public:
    exception_serializers_t();
    ~exception_serializers_t() noexcept;
    exception_serializers_t(const exception_serializers_t&) = delete;
    exception_serializers_t& operator=(const exception_serializers_t&) = delete;

    // Adds an entry under the next tag; either side may be empty (a read-only or write-only entry).
    uint32_t Register(const boost::shared_ptr<exception_type_serializer_t>& serializer,
                      const boost::shared_ptr<exception_type_deserializer_t>& deserializer);

    exception_blob_ptr_t Serialize(const std::exception& e) const;
    [[noreturn]] void Rethrow(const exception_blob_ptr_t& blob) const;
    boost::shared_ptr<exc_base_t> Deserialize(const exception_blob_ptr_t& blob) const;

private:
    struct entry_t {
        uint32_t tag;
        boost::shared_ptr<exception_type_serializer_t> serializer;
        boost::shared_ptr<exception_type_deserializer_t> deserializer;
    };
    // The deserializer of the blob's tag and the body after it; the failures of a short blob and
    // an unknown tag.
    const exception_type_deserializer_t& Pick(const exception_blob_ptr_t& blob,
                                              exception_blob_ptr_t& body) const;

    std::vector<entry_t> m_entries;
};

// "Unable to serialize exception [<what>]" when no entry accepts the exception.
exception_blob_ptr_t SerializeException(const exception_serializers_t& serializers, const std::exception& e);
// Throws the rebuilt exception; "Exception blob is too small" under 4 bytes, "Unknown exception
// type" for a tag without a deserializer.
[[noreturn]] void RethrowSerializedException(const exception_serializers_t& serializers,
                                             const exception_blob_ptr_t& blob);
// The rebuilt exception, not thrown; the same failures.
boost::shared_ptr<exc_base_t> DeserializeException(const exception_serializers_t& serializers,
                                                   const exception_blob_ptr_t& blob);

}  // namespace exc
