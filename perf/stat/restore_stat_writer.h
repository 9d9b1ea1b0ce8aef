#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <ostream>
#include <string>

#include "core/time/file_time.h"
#include "perf/stat/file_stat_table.h"

namespace perf {
class CPerfLogReader;
}

namespace perf::stat {

// " (" + part * 100 / whole + " %)"; whole is never 0 where it is called.
std::string PercentText(uint64_t part, uint64_t whole);

// The statistics block of every restore command of a log: how long the restore's reading thread
// spent seeking and reading each file, and the read speed. Runs on the converter's thread.
class CRestoreStatWriter {
public:
    CRestoreStatWriter(std::shared_ptr<CPerfLogReader> reader, std::ostream& out);

    // Writes a block for every restore command from the reader's position to the end.
    void Run();
    // Moves the reader to the next command start (0x0401) named "restoreDiskContent" in any letter
    // case; false at the end.
    bool FindNextRestoreCommand();
    // Accounts the events up to the next command's start or end; a record that cannot be
    // accounted is logged and ends the collection with what was collected.
    void CollectCommand();
    void WriteCommand();
    void WriteFileStat(const CFilePerThreadStat& stat, uint64_t total);

private:
    std::shared_ptr<CPerfLogReader> m_reader;
    std::ostream& m_out;

    // The command being collected.
    util::CFileTime m_start;
    util::CFileTime m_end;
    std::list<std::string> m_arguments;
    int32_t m_readerThread = -1;
    CFileStatTable m_files;
};

}  // namespace perf::stat
