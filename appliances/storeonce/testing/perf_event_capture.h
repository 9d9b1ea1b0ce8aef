#pragma once

// The process-wide performance log on a file of the test's own, with the given events enabled, for
// tests that check which events an operation writes. Closed (and the table emptied) at the end.

#include <cstdint>
#include <string>
#include <vector>

#include "perf/perf_event_table.h"
#include "perf/perf_manager.h"
#include "perf/testing/perf_test_support.h"
#include "tests/support/temp_dir.h"

namespace storeoncetest {

class CPerfEventCapture {
public:
    explicit CPerfEventCapture(const std::vector<uint32_t>& enabled) : m_path(m_dir / "process.bin") {
        perf::CPerfEventTable table;
        for (uint32_t id : enabled)
            table.EnableEvent(id);
        perf::CPerfManager::Instance().SetEventTable(table);
        perf::CPerfManager::Instance().Open(m_path, 4096);
    }
    ~CPerfEventCapture() {
        perf::CPerfManager::Instance().CloseLog();
        perf::CPerfManager::Instance().SetEventTable(perf::CPerfEventTable());
    }
    CPerfEventCapture(const CPerfEventCapture&) = delete;
    CPerfEventCapture& operator=(const CPerfEventCapture&) = delete;

    // The ids written so far, in order; ends the log.
    std::vector<uint32_t> CloseAndReadIds() {
        perf::CPerfManager::Instance().CloseLog();
        std::vector<uint32_t> ids;
        for (const auto& record : perftest::ReadRecords(m_path))
            ids.push_back(record.header.id);
        return ids;
    }

private:
    testsupport::TempDir m_dir;
    std::string m_path;
};

// The ids from first to last.
inline std::vector<uint32_t> IdRange(uint32_t first, uint32_t last) {
    std::vector<uint32_t> ids;
    for (uint32_t id = first; id <= last; ++id)
        ids.push_back(id);
    return ids;
}

}  // namespace storeoncetest
