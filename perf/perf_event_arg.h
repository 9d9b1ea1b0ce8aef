#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "core/time/file_time.h"
#include "perf/perf_log_format.h"

namespace perf {

class CPerfEventArgBase {
public:
    virtual ~CPerfEventArgBase() = default;
};

// One typed argument of a performance event: its tag and the value bytes that the payload
// carries. The data pointer refers into the object itself, so an argument is neither copied nor
// moved once made; it lives on its caller's stack for the duration of one emitting call.
class CPerfEventArg : public CPerfEventArgBase {
public:
    explicit CPerfEventArg(int32_t value);
    explicit CPerfEventArg(uint64_t value);
    // Text, with its terminating NUL in the payload.
    explicit CPerfEventArg(std::string value);
    explicit CPerfEventArg(const util::CFileTime& value);

    CPerfEventArg(const CPerfEventArg&) = delete;
    CPerfEventArg& operator=(const CPerfEventArg&) = delete;

    uint64_t GetSize() const noexcept { return m_size; }
    const void* GetData() const noexcept { return m_data; }
    int32_t GetType() const noexcept { return m_type; }

private:
    uint64_t m_size;
    const void* m_data;
    int32_t m_type;
    std::variant<int32_t, uint64_t, std::string, util::CFileTime> m_value;
};

}  // namespace perf
