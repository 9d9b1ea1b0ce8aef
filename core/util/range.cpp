#include "core/util/range.h"

#include <ostream>

#include "core/text/number_text.h"

namespace util {

std::string rangeset_t::ToString() const {
    return "[" + ::ToString(m_begin) + "," + ::ToString(m_end) + "]";
}

std::ostream& operator<<(std::ostream& stream, const rangeset_t& range) {
    return stream << range.ToString();
}

std::string FormatArgument(const rangeset_t& range) {
    return range.ToString();
}

}  // namespace util
