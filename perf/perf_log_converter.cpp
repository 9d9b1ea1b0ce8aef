#include "perf/perf_log_converter.h"

#include <sys/stat.h>

#include <iomanip>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "os/paths/directories.h"
#include "os/paths/fs_functions.h"
#include "os/paths/path_text.h"
#include "perf/perf_event.h"
#include "perf/perf_event_names.h"
#include "perf/perf_log_format.h"
#include "perf/perf_log_reader.h"
#include "perf/stat/restore_stat_writer.h"
#include "posix/files/new_file.h"

namespace perf {

CPerfLogConverter::CPerfLogConverter(const std::string& sourcePath, const std::string& targetPath)
    : m_sourcePath(sourcePath), m_targetPath(targetPath) {
    try {
        m_reader = std::make_shared<CPerfLogReader>(sourcePath);
        std::string folder;
        std::string name;
        util::SplitPath(targetPath, folder, name);
        if (!folder.empty() && !util::fs_object_exists(folder)) util::CreateDirectory(folder);
        // An older report is replaced, and so is a link, even one that leads nowhere: the report is
        // made at its path, where a failed conversion takes it back. A directory, a device node, a
        // FIFO or a socket refuses the conversion.
        if (util::fs_link_exists(targetPath)) {
            struct stat older {};
            const bool looked = ::lstat(targetPath.c_str(), &older) == 0;
            util::fs_remove_file(targetPath);
            if (looked) m_removed = posix::removed_entry_t::Of(older);
        }
        m_out.open(targetPath, std::ios::out | std::ios::trunc);
        // An empty report left behind as if the conversion had worked would mislead its reader.
        if (!m_out) {
            const std::string removed = posix::RemovedEntryLine(targetPath, m_removed, "conversion");
            throw exc::runtime_exc_t("Cannot open the report file for writing." +
                                     (removed.empty() ? std::string() : "\n" + removed));
        }
        struct stat report {};
        if (::lstat(targetPath.c_str(), &report) == 0) {
            m_reportKnown = true;
            m_reportDevice = report.st_dev;
            m_reportInode = report.st_ino;
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to initialize performance log parser, source binary log '%1', path to parsed log '%2'.",
            sourcePath, targetPath, e);
    }
}

void CPerfLogConverter::WriteReport() {
    try {
        try {
            stat::CRestoreStatWriter(m_reader, m_out).Run();
            m_out << "\n\nALL COMMANDS\n";
            m_reader->Rewind();
            for (std::shared_ptr<CPerfEvent> event = m_reader->GetCurrentEvent(); event;
                 event = m_reader->GetCurrentEvent()) {
                WriteEventLine(*event);
                WriteEventArgs(*event);
                m_out << "\n";
                m_reader->ReadNext();
            }
            m_out.flush();
            if (!m_out) throw exc::runtime_exc_t("Cannot write the report file.");
        } catch (const std::exception& e) {
            m_out.close();
            // The report is the one the constructor made, the older one already gone; an entry that
            // replaced it at the path meanwhile is not the conversion's.
            std::string left;
            try {
                struct stat report {};
                const bool same = ::lstat(m_targetPath.c_str(), &report) == 0 &&
                                  report.st_dev == m_reportDevice && report.st_ino == m_reportInode;
                if (same || !m_reportKnown) util::fs_remove_file(m_targetPath);
            } catch (const std::exception& removal) {
                left = FormatMessage(
                    "The partly written report [%1] could not be removed (%2); it is left there.",
                    m_targetPath, std::string(removal.what()));
            }
            // The older report went for this one: the failure says what became of it.
            const std::string removed = posix::RemovedEntryLine(m_targetPath, m_removed, "conversion");
            if (!removed.empty()) left += (left.empty() ? "" : "\n") + removed;
            if (!left.empty()) exc::RethrowWithMessage(left, e);
            throw;
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to parse performance log, source binary log '%1', path to output file '%2'.",
            m_sourcePath, m_targetPath, e);
    }
}

void CPerfLogConverter::WriteEventLine(const CPerfEvent& event) {
    m_out << std::right << std::setw(16) << event.GetTick() << "|" << std::setw(10)
          << static_cast<int32_t>(event.GetThreadId()) << "|" << std::left << std::setw(45)
          << GetPerfEventName(event) << "|" << std::right;
}

void CPerfLogConverter::WriteEventArgs(const CPerfEvent& event) {
    try {
        for (uint64_t i = 0; i < event.GetArgCount(); ++i) {
            switch (event.GetArgType(i)) {
                case enPerfArgInt32:
                    m_out << std::setw(10) << event.GetIntArg(i);
                    break;
                case enPerfArgUInt64:
                    m_out << event.GetSizeArg(i);
                    break;
                case enPerfArgBool:
                    m_out << (event.GetBoolArg(i) ? "true" : "false");
                    break;
                case enPerfArgString:
                    m_out << event.GetStringArg(i);
                    break;
                case enPerfArgFileTime:
                    m_out << event.GetTimeArg(i).ToString();
                    break;
                default:
                    return;
            }
            m_out << "|";
        }
    } catch (const std::exception&) {
        // The rest of this event's arguments is left out; the line still ends.
    }
}

void ConvertPerfLog(const std::string& sourcePath, const std::string& targetPath) {
    CPerfLogConverter converter(sourcePath, targetPath);
    converter.WriteReport();
}

}  // namespace perf
