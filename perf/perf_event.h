#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/time/file_time.h"
#include "perf/perf_log_format.h"

namespace perf {

// One raw record of a log: its header and its data bytes. Immutable once made; any thread.
class CPerfEventData {
public:
    using buffer_t = std::vector<unsigned char>;

    CPerfEventData(const SPerfRecordHeader& header, std::shared_ptr<const buffer_t> data)
        : m_header(header), m_data(std::move(data)) {}

    const SPerfRecordHeader& GetHeader() const noexcept { return m_header; }
    // Null when the record has no data.
    const unsigned char* GetData() const noexcept {
        return m_data && !m_data->empty() ? m_data->data() : nullptr;
    }
    uint64_t GetDataSize() const noexcept { return m_data ? m_data->size() : 0; }
    const std::shared_ptr<const buffer_t>& GetBuffer() const noexcept { return m_data; }

private:
    SPerfRecordHeader m_header;
    std::shared_ptr<const buffer_t> m_data;
};

// One record with its payload parsed into typed arguments, asked for by position. A malformed
// payload keeps the arguments before the fault (the fault is logged); the accessors throw
// exc::runtime_exc_t for a position that is missing or of another type. Immutable; any thread.
class CPerfEvent {
public:
    CPerfEvent(const SPerfRecordHeader& header, const unsigned char* data, uint64_t size);

    uint64_t GetTick() const noexcept { return m_tick; }
    uint32_t GetEventId() const noexcept { return m_eventId; }
    uint32_t GetThreadId() const noexcept { return m_threadTag; }
    uint32_t GetDataSize() const noexcept { return m_dataSize; }

    uint64_t GetArgCount() const noexcept { return m_argTypes.size(); }
    // The argument's type tag (EPerfArgType).
    uint8_t GetArgType(uint64_t position) const;
    const std::string& GetStringArg(uint64_t position) const;
    util::CFileTime GetTimeArg(uint64_t position) const;
    int32_t GetIntArg(uint64_t position) const;
    uint64_t GetSizeArg(uint64_t position) const;
    bool GetBoolArg(uint64_t position) const;

private:
    template <class Map>
    const typename Map::mapped_type& Find(const Map& map, uint64_t position, const char* typeWord) const;

    uint64_t m_tick;
    uint32_t m_eventId;
    uint32_t m_dataSize;
    uint32_t m_threadTag;
    std::vector<uint8_t> m_argTypes;
    std::map<uint64_t, std::string> m_strings;
    std::map<uint64_t, util::CFileTime> m_times;
    std::map<uint64_t, int32_t> m_ints;
    std::map<uint64_t, uint64_t> m_sizes;
    std::map<uint64_t, bool> m_bools;
};

}  // namespace perf
