#include "perf/perf_log_converter.h"

#include <iomanip>
#include <streambuf>
#include <vector>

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

// The report's bytes, gathered and written through the new file's descriptor. A write that fails
// fails the stream; its reason is kept for the failure.
class CPerfLogConverter::report_buffer_t : public std::streambuf {
public:
    explicit report_buffer_t(posix::posix_file_t& file) : m_file(file), m_buffer(kSize) {
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    }
    const std::string& Failure() const { return m_failure; }

protected:
    int_type overflow(int_type c) override {
        if (!Drain()) return traits_type::eof();
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }
    int sync() override { return Drain() ? 0 : -1; }

private:
    static constexpr std::size_t kSize = 1 << 16;

    bool Drain() {
        if (!m_failure.empty()) return false;
        const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
        try {
            if (size != 0) m_file.Write(size, pbase());
        } catch (const std::exception& e) {
            m_failure = e.what();
            return false;
        }
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
        return true;
    }

    posix::posix_file_t& m_file;
    std::vector<char> m_buffer;
    std::string m_failure;
};

CPerfLogConverter::CPerfLogConverter(const std::string& sourcePath, const std::string& targetPath)
    : m_sourcePath(sourcePath), m_targetPath(targetPath), m_out(nullptr) {
    try {
        m_reader = std::make_shared<CPerfLogReader>(sourcePath);
        std::string folder;
        std::string name;
        util::SplitPath(targetPath, folder, name);
        if (!folder.empty() && !util::fs_object_exists(folder)) util::CreateDirectory(folder);
        // An older report is replaced, and so is a link, even one that leads nowhere: the report is
        // made at its path, where a failed conversion takes it back. A directory, a device node, a
        // FIFO or a socket refuses the conversion.
        m_report = std::make_unique<posix::new_file_t>(util::str_t(targetPath), 0,
                                                       posix::new_file_mode_t::kReplaceEntry);
        m_report->SetWorkName("conversion");
        m_buffer = std::make_unique<report_buffer_t>(*m_report->File());
        m_out.rdbuf(m_buffer.get());
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to initialize performance log parser, source binary log '%1', path to parsed log '%2'.",
            sourcePath, targetPath, e);
    }
}

CPerfLogConverter::~CPerfLogConverter() {
    // The stream lets go of the buffer before it goes; an unkept report is taken back with the guard.
    m_out.rdbuf(nullptr);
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
            if (!m_out)
                throw exc::runtime_exc_t(m_buffer->Failure().empty()
                                             ? std::string("Cannot write the report file.")
                                             : "Cannot write the report file: " + m_buffer->Failure());
            m_report->Close();
            m_report->Keep();
        } catch (const std::exception& e) {
            // The report is the one the constructor made, the older one already gone: the lines say
            // what is left of either.
            posix::RethrowNamingLeftovers(m_report->TakeBack(), e);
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
