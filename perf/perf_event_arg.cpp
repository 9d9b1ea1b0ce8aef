/*
 * Each constructor sets m_data in its body, because m_value is initialized last and has no address
 * worth taking before that.
 */
#include "perf/perf_event_arg.h"

#include <utility>

namespace perf {

CPerfEventArg::CPerfEventArg(int32_t value)
    : m_size(4), m_data(nullptr), m_type(enPerfArgInt32), m_value(value) {
    m_data = &std::get<int32_t>(m_value);
}

CPerfEventArg::CPerfEventArg(uint64_t value)
    : m_size(8), m_data(nullptr), m_type(enPerfArgUInt64), m_value(value) {
    m_data = &std::get<uint64_t>(m_value);
}

// The size is read before the move, since m_size is declared ahead of m_value; "abc" gives 4. The
// pointer is taken from the stored string, not the moved-from parameter.
CPerfEventArg::CPerfEventArg(std::string value)
    : m_size(value.size() + 1), m_data(nullptr), m_type(enPerfArgString), m_value(std::move(value)) {
    m_data = std::get<std::string>(m_value).c_str();
}

CPerfEventArg::CPerfEventArg(const util::CFileTime& value)
    : m_size(8), m_data(nullptr), m_type(enPerfArgFileTime), m_value(value) {
    m_data = &std::get<util::CFileTime>(m_value);
}

}  // namespace perf
