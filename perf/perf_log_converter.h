#pragma once

#include <sys/types.h>

#include <fstream>
#include <memory>
#include <string>

#include "posix/files/new_file.h"

namespace perf {

class CPerfEvent;
class CPerfLogReader;

// Turns a binary performance log into the text report that support staff read: the statistics of
// every restore command, then "ALL COMMANDS" and one line per event with its name and arguments.
// One conversion, on one thread.
class CPerfLogConverter {
public:
    // Opens the log and the report (its folder made, an old report deleted: a file or a link, never
    // a directory, a device node, a FIFO or a socket, which refuse the conversion and stay). Any
    // failure, an unopenable report included, throws with "Failed to initialize performance log
    // parser, ...".
    CPerfLogConverter(const std::string& sourcePath, const std::string& targetPath);

    // A conversion that fails takes its report back: one cut short, an empty one too, would read
    // as the whole log's. The failure names a report that could not be removed, and says what became
    // of the older report the constructor deleted (its data lost, or kept under its other names).
    void WriteReport();
    void WriteEventLine(const CPerfEvent& event);
    // The arguments, each followed by "|"; one that cannot be written ends them quietly.
    void WriteEventArgs(const CPerfEvent& event);

private:
    std::shared_ptr<CPerfLogReader> m_reader;
    std::ofstream m_out;
    std::string m_sourcePath;
    std::string m_targetPath;
    // The report the constructor made, as its path named it right after the open: a failed
    // conversion removes that file, never one that was put at the path meanwhile.
    bool m_reportKnown = false;
    dev_t m_reportDevice = 0;
    ino_t m_reportInode = 0;
    // The older entry the constructor removed from the report's path, for the line a failure adds.
    posix::removed_entry_t m_removed;
};

// Converts the log at sourcePath into the report at targetPath; failures throw.
void ConvertPerfLog(const std::string& sourcePath, const std::string& targetPath);

}  // namespace perf
