#include "core/cnt/array.h"

#include <boost/make_shared.hpp>

#include "core/exc/runtime_exc.h"

namespace cnt {

namespace detail {
void ThrowIndexOutOfBound(size_t index, size_t size) {
    throw exc::runtime_exc_t(
        "Out of the array bound. Index of the requested array element: [%1]. Array size: [%2].", index, size);
}
}  // namespace detail

byte_array_ptr MakeSharedArray(size_t n) {
    return boost::make_shared<byte_array_t>(n);
}

byte_array_ptr MakeSharedArray(const void* data, size_t n) {
    return boost::make_shared<byte_array_t>(static_cast<const char*>(data), n);
}

}  // namespace cnt
