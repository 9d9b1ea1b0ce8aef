/*
 * Writes a text block for each restore command found in a log. The reader's current event is the
 * position the methods share, so their order matters: FindNextRestoreCommand stops on a command's
 * start, CollectCommand reads its time, steps past it and gathers events up to the next command
 * start or end, and WriteCommand prints the totals for the reader thread. Run clears the collected
 * state before each command, since one object serves them all.
 */
#include "perf/stat/restore_stat_writer.h"

#include "core/exc/rethrow.h"
#include "core/text/no_case.h"
#include "core/text/number_text.h"
#include "logging/log_section.h"
#include "perf/perf_event.h"
#include "perf/perf_log_format.h"
#include "perf/perf_log_reader.h"

namespace perf::stat {

namespace {

constexpr uint32_t kCommandStart = 0x0401;
constexpr uint32_t kCommandEnd = 0x0402;
constexpr uint32_t kCommandArgs = 0x0405;
constexpr uint32_t kReaderThreadStart = 0x0501;
constexpr const char* kRestoreCommand = "restoreDiskContent";
constexpr const char* kIndent = "    ";

}  // namespace

std::string PercentText(uint64_t part, uint64_t whole) {
    // Whole-number division rounds down: 50 of 180 gives 5000 / 180 = 27.
    return " (" + std::to_string(part * 100 / whole) + " %)";
}

CRestoreStatWriter::CRestoreStatWriter(std::shared_ptr<CPerfLogReader> reader, std::ostream& out)
    : m_reader(std::move(reader)), m_out(out) {}

void CRestoreStatWriter::Run() {
    while (FindNextRestoreCommand()) {
        m_start = util::CFileTime();
        m_end = util::CFileTime();
        m_arguments.clear();
        m_readerThread = -1;
        m_files.Clear();
        CollectCommand();
        WriteCommand();
    }
}

bool CRestoreStatWriter::FindNextRestoreCommand() {
    for (std::shared_ptr<CPerfEvent> event = m_reader->GetCurrentEvent(); event;
         event = m_reader->GetCurrentEvent()) {
        // The count and type are tested before the string is read, so a start event with other
        // arguments is passed over and does not throw. On a match the reader stays on the event,
        // where CollectCommand expects it.
        if (event->GetEventId() == kCommandStart && event->GetArgCount() > 0 &&
            event->GetArgType(0) == enPerfArgString &&
            util::CompareNoCase(event->GetStringArg(0), kRestoreCommand) == 0)
            return true;
        m_reader->ReadNext();
    }
    return false;
}

void CRestoreStatWriter::CollectCommand() {
    try {
        // The end starts out equal to the start, so a log that stops before the command's end
        // gives a duration of 0.
        m_start = m_end = m_reader->GetCurrentEvent()->GetTimeArg(1);
        m_reader->ReadNext();
        m_readerThread = -1;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to collect statistic for restoreDiskContent command.", e);
    }
    try {
        for (std::shared_ptr<CPerfEvent> event = m_reader->GetCurrentEvent(); event;
             event = m_reader->GetCurrentEvent()) {
            const uint32_t id = event->GetEventId();
            if (id == kCommandStart || id == kCommandEnd) {
                m_end = event->GetTimeArg(1);
                // Returns without moving on: if this is the start of another restore command,
                // Run's next search has to find it.
                return;
            }
            if (id == kCommandArgs) {
                for (uint64_t i = 0; i < event->GetArgCount(); ++i)
                    m_arguments.push_back(event->GetStringArg(i));
            } else if (id == kReaderThreadStart) {
                // The same cast as in CFileStatTable::AddEvent, so that the tag matches the
                // records' tags. A later event of this kind replaces the thread.
                m_readerThread = static_cast<int32_t>(event->GetThreadId());
            } else {
                m_files.AddEvent(event);
            }
            m_reader->ReadNext();
        }
    } catch (const std::exception& e) {
        // The block is still written from what was gathered. An event that AddEvent refused stays
        // current, and the next search steps over it, as it is no command start.
        logging::default_section.Error("Unable to process the last perflog record.", e);
    }
}

void CRestoreStatWriter::WriteCommand() {
    try {
        const uint64_t duration = m_end > m_start ? m_end.GetSeconds() - m_start.GetSeconds() : 0;
        m_out << "\n\nNEXT COMMAND: " << kRestoreCommand << "\n";
        m_out << kIndent << "Start time : " << m_start.ToString() << "\n";
        m_out << kIndent << "End time : " << m_end.ToString() << "\n";
        m_out << kIndent << "Arguments : \n";
        for (const std::string& argument : m_arguments)
            m_out << kIndent << kIndent << argument << "\n";
        m_out << kIndent << "Backup reader thread ID: " << m_readerThread << "\n";

        file_thread_stats_t stats;
        m_files.GetThreadStats(m_readerThread, stats);
        const uint64_t first = MinStartTick(stats);
        const uint64_t last = MaxLastTick(stats);
        // Equal for an empty list, where both are unset, and when the records span no time.
        // Returning here also keeps total from being 0, by which PercentText divides.
        if (first == last) {
            m_out << "WARNING: NOT ENOUGH DATA";
            return;
        }
        // Both are set here: one unset would make them differ only when the other is set too.
        const uint64_t total = last - first;
        const uint64_t seek = SumSeekTicks(stats);
        const uint64_t read = SumReadTicks(stats);
        // Operations on different files can overlap: two reads from 0 to 100 add up to 200 in a
        // span of 100. Idle time is then 0, where the unsigned subtraction would wrap.
        const uint64_t idle = seek + read <= total ? total - seek - read : 0;
        const uint64_t bytes = SumBytesRead(stats);
        m_out << kIndent << "Total reader ticks : " << total << "\n";
        m_out << kIndent << "Total reader seek ticks : " << seek << PercentText(seek, total) << "\n";
        m_out << kIndent << "Total reader read ticks : " << read << PercentText(read, total) << "\n";
        m_out << kIndent << "Total bytes read : " << ToGroupedString(bytes) << "\n";
        // Skipped for a duration of 0, which would be a division by zero. The result is rounded
        // down: 314572800 bytes in 7 seconds give 42.
        if (duration > 0) m_out << kIndent << "Read speed : " << bytes / (duration * 1048576) << "Mb/s\n";
        m_out << kIndent << "Total reader idle time  : " << idle << PercentText(idle, total) << "\n";
        for (const auto& stat : stats)
            WriteFileStat(*stat, total);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to write restoreDiskContent statistic to report file.", e);
    }
}

void CRestoreStatWriter::WriteFileStat(const CFilePerThreadStat& stat, uint64_t total) {
    // The table is emptied for each command, so a file opened before this command's start has no
    // known path and keeps this name.
    std::string name = "n/a";
    if (const std::shared_ptr<CFileStat> file = m_files.FindFileStat(stat.GetFileId()))
        name = file->GetPath();
    m_out << kIndent << "statistic for " << name << "\n";
    // Operations that took no ticks get no line. The percentages are shares of the whole thread's
    // span, not of this file's time.
    const auto line = [&](const char* label, uint64_t ticks) {
        if (ticks != 0) m_out << kIndent << kIndent << label << ticks << PercentText(ticks, total) << "\n";
    };
    line("Read ticks : ", stat.GetReadTicks());
    line("Seek ticks : ", stat.GetSeekTicks());
    line("Write ticks : ", stat.GetWriteTicks());
    line("Preallocate ticks : ", stat.GetPreallocateTicks());
    if (stat.GetBytesRead() != 0)
        m_out << kIndent << kIndent << "Bytes read : " << ToGroupedString(stat.GetBytesRead()) << "\n";
}

}  // namespace perf::stat
