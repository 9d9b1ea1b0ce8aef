#pragma once

#include <memory>
#include <ostream>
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
    // a directory, a device node, a FIFO or a socket, which refuse the conversion and stay). The report
    // is made exclusively where the old one stood: an entry that appears at its path meanwhile (a link
    // another user renames there) is removed in its turn, never written through. Any failure, an
    // unopenable report included, throws with "Failed to initialize performance log parser, ...".
    CPerfLogConverter(const std::string& sourcePath, const std::string& targetPath);
    // A report that WriteReport did not complete is taken back.
    ~CPerfLogConverter();
    CPerfLogConverter(const CPerfLogConverter&) = delete;
    CPerfLogConverter& operator=(const CPerfLogConverter&) = delete;

    // A conversion that fails takes its report back (posix::new_file_t::TakeBack: only while the path
    // still names it; an entry put there meanwhile stays): one cut short, an empty one too, would read
    // as the whole log's. The failure names a report that could not be removed, and says what became
    // of the older report the constructor deleted (its data lost, or kept under its other names).
    void WriteReport();
    void WriteEventLine(const CPerfEvent& event);
    // The arguments, each followed by "|"; one that cannot be written ends them quietly.
    void WriteEventArgs(const CPerfEvent& event);

private:
    class report_buffer_t;

    std::shared_ptr<CPerfLogReader> m_reader;
    std::string m_sourcePath;
    std::string m_targetPath;
    // The report the constructor made, with the older entry it removed: a failed conversion takes
    // back that file, never one that was put at the path meanwhile.
    std::unique_ptr<posix::new_file_t> m_report;
    std::unique_ptr<report_buffer_t> m_buffer;  // writes through m_report's descriptor
    std::ostream m_out;
};

// Converts the log at sourcePath into the report at targetPath; failures throw.
void ConvertPerfLog(const std::string& sourcePath, const std::string& targetPath);

}  // namespace perf
