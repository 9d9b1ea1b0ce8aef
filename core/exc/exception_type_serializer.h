#pragma once

#include <boost/shared_ptr.hpp>
#include <exception>

#include "core/cnt/array.h"
#include "core/exc/exc_base.h"

// The two sides of the exception transport for one exception type: a failure turned into a byte
// blob on one side of a process or connection boundary and thrown again, as its own type, on the
// other. A blob comes from outside: a deserializer checks every length against the bytes there.
namespace exc {

using exception_blob_ptr_t = boost::shared_ptr<cnt::array_t<char>>;

class exception_type_serializer_t {
public:
    virtual ~exception_type_serializer_t() = default;
    // The blob of the exception, or an empty pointer when it is not of this serializer's type.
    virtual exception_blob_ptr_t Serialize(const std::exception& e) const = 0;
};

class exception_type_deserializer_t {
public:
    virtual ~exception_type_deserializer_t() = default;
    // Throws the exception that the blob describes, or the failure to read it.
    [[noreturn]] virtual void Deserialize(const exception_blob_ptr_t& blob) const = 0;
    // Hands the rebuilt exception over instead of throwing it. Types that only rebuild by throwing
    // keep this default, which throws CNotImplExc "Method exception_type_deserializer_t::Deserialize
    // is not implemented.".
    virtual void Deserialize(const exception_blob_ptr_t& blob, boost::shared_ptr<exc_base_t>& rebuilt) const;
};

}  // namespace exc
