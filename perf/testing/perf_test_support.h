#pragma once

// Helpers of the performance log tests: fixed seams, the agent's temporary folder in the test's
// own folder, and the records of a log file taken apart.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "logging/files/agent_paths.h"
#include "perf/perf_log_format.h"
#include "perf/perf_seams.h"

namespace perftest {

inline constexpr int64_t kFirstTick = 1000;
inline constexpr uint32_t kThreadTag = 0xA1B2C3D4;

// Seams with a clock that advances by 10 ns on every reading, a fixed thread tag and pid 4242,
// put back when the object goes.
class ScopedFixedSeams {
public:
    explicit ScopedFixedSeams(std::time_t wallClock = 1709629653 /* 2024-03-05 09:07:33 UTC */) {
        s_tick = kFirstTick;
        s_wallClock = wallClock;
        perf::SPerfSeams seams = perf::GetDefaultPerfSeams();
        seams.monotonicNs = [] {
            const int64_t now = s_tick;
            s_tick += 10;
            return now;
        };
        seams.resolutionNs = [] { return int64_t{1}; };
        seams.threadTag = [] { return kThreadTag; };
        seams.processId = [] { return int64_t{4242}; };
        seams.wallClock = [] { return s_wallClock; };
        m_previous = perf::SetPerfSeams(seams);
    }
    ~ScopedFixedSeams() { perf::SetPerfSeams(m_previous); }
    ScopedFixedSeams(const ScopedFixedSeams&) = delete;
    ScopedFixedSeams& operator=(const ScopedFixedSeams&) = delete;

private:
    static inline int64_t s_tick = 0;
    static inline std::time_t s_wallClock = 0;
    perf::SPerfSeams m_previous;
};

// The agent's temporary folder moved into the test's folder while the object lives.
class ScopedAgentTempFolder {
public:
    explicit ScopedAgentTempFolder(const std::string& folder) { posix::SetAgentTempFolder(folder); }
    ~ScopedAgentTempFolder() { posix::SetAgentTempFolder(""); }
    ScopedAgentTempFolder(const ScopedAgentTempFolder&) = delete;
    ScopedAgentTempFolder& operator=(const ScopedAgentTempFolder&) = delete;
};

struct Record {
    perf::SPerfRecordHeader header;
    std::vector<unsigned char> data;
};

inline std::vector<unsigned char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The records of a log written by our writer; a torn tail is a test failure of the caller (the
// bytes left over are returned in `rest`).
inline std::vector<Record> ParseRecords(const std::vector<unsigned char>& bytes, size_t* rest = nullptr) {
    std::vector<Record> records;
    size_t at = 0;
    while (bytes.size() - at >= perf::kPerfRecordHeaderSize) {
        Record record;
        record.header = perf::LoadPerfRecordHeader(bytes.data() + at);
        const size_t end = at + perf::kPerfRecordHeaderSize + record.header.dataSize;
        if (end > bytes.size()) break;
        record.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + perf::kPerfRecordHeaderSize),
                           bytes.begin() + static_cast<std::ptrdiff_t>(end));
        records.push_back(std::move(record));
        at = end;
    }
    if (rest != nullptr) *rest = bytes.size() - at;
    return records;
}

inline std::vector<Record> ReadRecords(const std::string& path) {
    return ParseRecords(ReadBytes(path));
}

}  // namespace perftest
