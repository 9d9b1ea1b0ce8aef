#pragma once

#include <boost/type_index.hpp>
#include <type_traits>
#include <utility>

#include "core/exc/internal_error.h"

namespace util {

// A pointer (usually a shared pointer) that is never empty: making one from an empty pointer
// throws exc::COrselInternalError "<pointer type> is null".
template <class Pointer>
class not_null {
public:
    not_null(Pointer pointer) : m_pointer(std::move(pointer)) {  // NOLINT: implicit by design
        if (!m_pointer)
            throw exc::COrselInternalError("{} is null", boost::typeindex::type_id<Pointer>().pretty_name());
    }
    not_null(std::nullptr_t) = delete;

    const Pointer& get() const { return m_pointer; }
    operator const Pointer&() const { return m_pointer; }  // NOLINT
    decltype(auto) operator->() const {
        if constexpr (std::is_pointer_v<Pointer>)
            return m_pointer;
        else
            return m_pointer.operator->();
    }
    decltype(auto) operator*() const { return *m_pointer; }

private:
    Pointer m_pointer;
};

}  // namespace util
