#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <memory>
#include <vector>

namespace cnt {

namespace detail {
[[noreturn]] void ThrowIndexOutOfBound(size_t index, size_t size);
}

// The growable element array of the whole system: a standard vector whose element access operator
// checks the index. Resizing fills new elements with zero (value initialisation); growth is the
// standard vector's, so a byte array handed between devices, writers and readers never reallocates
// more often than the vector would.
template <class T, class Alloc = std::allocator<T>>
class array_t : public std::vector<T, Alloc> {
public:
    using base_t = std::vector<T, Alloc>;
    using base_t::base_t;

    array_t() = default;
    // A copy of n elements starting at data (data may be null when n is 0).
    array_t(const T* data, size_t n) : base_t(data, data + n) {}

    T& operator[](size_t index) {
        if (index >= this->size()) detail::ThrowIndexOutOfBound(index, this->size());
        return base_t::operator[](index);
    }
    const T& operator[](size_t index) const {
        if (index >= this->size()) detail::ThrowIndexOutOfBound(index, this->size());
        return base_t::operator[](index);
    }

    // The start of the elements, or null for an empty array: whatever takes the start of an array
    // for a copy, a read or a write gets a null pointer together with a size of 0.
    T* GetData() noexcept { return this->empty() ? nullptr : base_t::data(); }
    const T* GetData() const noexcept { return this->empty() ? nullptr : base_t::data(); }
};

using byte_array_t = array_t<char>;
using byte_array_ptr = boost::shared_ptr<array_t<char>>;

// A shared byte array of n zero bytes.
byte_array_ptr MakeSharedArray(size_t n);
// A shared byte array holding a copy of n bytes from data.
byte_array_ptr MakeSharedArray(const void* data, size_t n);

}  // namespace cnt
