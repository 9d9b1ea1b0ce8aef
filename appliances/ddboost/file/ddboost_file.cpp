/*
 * Presents one appliance file as a positioned stream over a file connection, adding block
 * splitting, retries and reopening. Each open, first or repeated, goes through OpenWithRetry. Read
 * and Write move m_position as pieces complete, while m_size is asked for once at open and then
 * tracked here. When a write or flush fails with a retryable status, the code waits, replaces
 * m_file with a new connection and tries again; the DSP checker comes from the connection and is
 * replaced with it. No method takes a lock on this state, so callers must not use one object from
 * several threads at once.
 */
#include "appliances/ddboost/file/ddboost_file.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>
#include <limits>
#include <typeinfo>

#include "appliances/ddboost/connection/ddboost_connection.h"
#include "appliances/ddboost/context/ddboost_lib_ctx.h"
#include "appliances/ddboost/dll/ddboost_dll_api.h"
#include "appliances/ddboost/errors/ddboost_exc.h"
#include "appliances/ddboost/file/dsp_checker.h"
#include "appliances/ddboost/file/file_connection.h"
#include "appliances/ddboost/file/file_connection_perf.h"
#include "appliances/ddboost/log/ddboost_log_section.h"
#include "appliances/ddboost/options/ddboost_options.h"
#include "appliances/ddboost/path/ddboost_path_ref.h"
#include "core/exc/internal_error.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/text/number_text.h"
#include "logging/trace.h"
#include "options/agent/agent_options.h"
#include "threads/synch/timing.h"

namespace ddboost {

namespace {

// The most that one connection write carries: 2621440 bytes go out as 1048576, 1048576 and 524288
// when each piece is taken in full, and each piece has its own retries.
constexpr uint64_t kWritePiece = 1048576;
// An open is repeated on 5008 and 5056. A write is retried on 5009 or 5040 at its first failure,
// but after a retry only 5009 allows another; a flush is retried on 5009 alone.
constexpr int32_t kOpenNotSupported = 5008;
constexpr int32_t kOpenBusy = 5056;
constexpr int32_t kWriteRetried = 5009;
constexpr int32_t kFirstWriteRetried = 5040;
constexpr size_t kFileStatsRecordSize = 88;

boost::shared_ptr<CDDBoostOptions> FileOptions() {
    return CDDBoostOptions::Instance();
}

// The wait before retry i: i x DDBoostRetryWaitSec seconds, in milliseconds, held to what a sleep
// takes.
int32_t RetryWaitMs(uint64_t retry) {
    // With a wait of 30 seconds, retry 2 gives 60000 ms and retry 0 gives 0. The cap is 2147483647
    // ms, the largest value the return type holds.
    const uint64_t ms = retry * FileOptions()->GetRetryWaitSec() * 1000;
    return static_cast<int32_t>(std::min<uint64_t>(ms, std::numeric_limits<int32_t>::max()));
}

bool HasCode(const ddboost_exc_t& e, std::initializer_list<int32_t> codes) {
    return std::find(codes.begin(), codes.end(), e.GetErrorCode()) != codes.end();
}

// Copies the eight bytes in the host's byte order; memcpy avoids reading a byte array through a
// pointer of another type.
uint64_t LoadU64(const unsigned char* record, size_t offset) {
    uint64_t value;
    std::memcpy(&value, record + offset, sizeof(value));
    return value;
}

}  // namespace

boost::shared_ptr<IDDBoostFile> CDDBoostFile::OpenForRead(
    const boost::shared_ptr<CDDBoostConnection>& connection, const CDDBoostPath::ptr_t& path,
    bool readAheadDisabled) {
    // The flag also matters in OpenWithRetry, which makes a single attempt when it is set, so such
    // a file is not retried at open or at a later Reopen.
    const int32_t flags = readAheadDisabled ? kReadAheadDisabledFlag : 0;
    logging::trace_t trace(
        logging::ddboost_section,
        FormatMessage("Opening file for read. Path: [%1], Connection: [%2], Flags: [0%3], Mode: [%4]",
                      path->ToLogString(), connection->GetName(), ToHexString(static_cast<uint32_t>(flags)),
                      ToOctalString(0)));
    // Mode 0 also keeps the destructor from logging write statistics for this file.
    auto file = boost::make_shared<CDDBoostFile>(connection, path, flags, 0, false);
    trace.Ok();
    return file;
}

boost::shared_ptr<IDDBoostFile> CDDBoostFile::OpenForReadWrite(
    const boost::shared_ptr<CDDBoostConnection>& connection, const CDDBoostPath::ptr_t& path, bool dspCheck) {
    logging::trace_t trace(
        logging::ddboost_section,
        FormatMessage(
            "Opening file for read/write. Path: [%1], Connection: [%2], Flags: [0%3], Mode: [%4], DSP "
            "checker: [%5]",
            path->ToLogString(), connection->GetName(), ToHexString(static_cast<uint32_t>(kReadWriteFlags)),
            ToOctalString(kReadWriteMode), BoolToString(dspCheck)));
    auto file = boost::make_shared<CDDBoostFile>(connection, path, kReadWriteFlags, kReadWriteMode, dspCheck);
    trace.Ok();
    return file;
}

boost::shared_ptr<IDDBoostFile> CDDBoostFile::Open(const boost::shared_ptr<CDDBoostConnection>& connection,
                                                   const CDDBoostPath::ptr_t& path, int32_t flags,
                                                   int32_t mode, bool dspCheck) {
    logging::trace_t trace(
        logging::ddboost_section,
        FormatMessage(
            "Opening file. Path: [%1], Connection: [%2], Flags: [0%3], Mode: [%4],  DSP checker: [%5]",
            path->ToLogString(), connection->GetName(), ToHexString(static_cast<uint32_t>(flags)),
            ToOctalString(static_cast<uint32_t>(mode)), BoolToString(dspCheck)));
    auto file = boost::make_shared<CDDBoostFile>(connection, path, flags, mode, dspCheck);
    trace.Ok();
    return file;
}

CDDBoostFile::CDDBoostFile(boost::shared_ptr<CDDBoostConnection> connection, CDDBoostPath::ptr_t path,
                           int32_t flags, int32_t mode, bool dspCheck)
    : m_maxReadBlock(CDDBoostLibCtx::Instance()->GetOptions()->GetMaxReadBlockSize()),
      m_api(CDDBoostLibCtx::Instance()->GetApi()),
      m_connection(std::move(connection)),
      m_path(std::move(path)),
      m_flags(flags),
      m_mode(mode),
      m_reopenTimer(static_cast<uint32_t>(flags)) {
    // The open runs in the constructor body, so if it throws the destructor does not run and
    // nothing is logged about closing a file that never opened.
    m_file = OpenWithRetry(m_connection, m_path, m_flags, m_mode);
    if (dspCheck) m_dspChecker = m_file->CreateDspChecker();
    m_name = m_file->GetName();
    // The only time the size is taken from the connection; afterwards Write, WriteSynthetic and
    // SetSize keep m_size up to date.
    m_size = m_file->GetSize();
}

// Closes the file and, when the option asks for it, logs its statistics first. Standard exceptions
// are logged here, because one leaving a destructor would end the process.
CDDBoostFile::~CDDBoostFile() {
    try {
        logging::trace_t trace(logging::ddboost_section, FormatMessage("Closing file [%1]", m_name));
        if (FileOptions()->GetFileConnectionStatsLoggingEnabled()) {
            // The counters come from the open connection, so they have to be read before m_file is
            // released below. Write counters are logged only if one of the two lowest mode bits is
            // set.
            if (m_mode & 3) LogWriteStatistics();
            LogReadStatistics();
            LogFileStatistics();
        }
        // The checker was made by the connection, so it is let go first.
        m_dspChecker.reset();
        m_file.reset();
        trace.Ok();
    } catch (const std::exception& e) {
        logging::ddboost_section.Error("Failed to destroy DDBoostFile", e);
    }
}

// Chooses the connection class by the statistics option. The choice is made at each open, reopens
// included, and the rest of the class sees only the common interface.
boost::shared_ptr<IDDBoostFileConnection> CDDBoostFile::CreateFileConnection(
    const boost::shared_ptr<CDDBoostConnection>& connection, const CDDBoostPath::ptr_t& path, int32_t flags,
    int32_t mode) {
    if (CAgentOptions::Instance().GetCollectDDBoostStat())
        return CDDBoostFileConnectionPerf::Open(connection, path, static_cast<uint32_t>(flags),
                                                static_cast<uint32_t>(mode));
    return CDDBoostFileConnection::Open(connection, path, static_cast<uint32_t>(flags),
                                        static_cast<uint32_t>(mode));
}

// Makes one attempt plus the configured number of retries and returns the first connection that
// opens. With 2 retries and a wait of 5 seconds, attempts come at once, after 5000 ms and after a
// further 10000 ms. When the attempts run out, the latest failure is rethrown with the path added.
boost::shared_ptr<IDDBoostFileConnection> CDDBoostFile::OpenWithRetry(
    const boost::shared_ptr<CDDBoostConnection>& connection, const CDDBoostPath::ptr_t& path, int32_t flags,
    int32_t mode) {
    const std::string display = path->ToLogString();
    logging::trace_fail_t trace(logging::ddboost_section,
                                FormatMessage("Opening file with retry. Path: [%1]", display));
    // Counted in 64 bits: a retry count of 4294967295 means that many retries, not none.
    const uint64_t attempts =
        (flags & kReadAheadDisabledFlag) ? 1 : uint64_t{FileOptions()->GetRetryOpenFileCount()} + 1;
    // Keeps the latest failure beyond its catch block. There is at least one attempt, so it is set
    // whenever the loop ends without returning.
    boost::shared_ptr<ddboost_exc_t> last;
    for (uint64_t i = 0; i < attempts; ++i) {
        if (i > 0) {
            const int32_t wait = RetryWaitMs(i);
            logging::ddboost_section.Message(
                FormatMessage("Retrying open file. Retry: [%1]. Wait: [%2] msec", i, wait));
            synch::Sleep(wait);
        }
        try {
            auto file = CreateFileConnection(connection, path, flags, mode);
            trace.SetOk();
            return file;
        } catch (const ddboost_exc_t& e) {
            // Other statuses, and exceptions of other types, leave at once without a further
            // attempt or the added path message.
            if (!HasCode(e, {kOpenNotSupported, kOpenBusy})) throw;
            logging::ddboost_section.Warning(FormatMessage("Failed to open file [%1]", display), e);
            last = boost::make_shared<ddboost_exc_t>(e);
        }
    }
    // Thrown again only to have a caught exception to pass to RethrowWithMessage, which must not
    // return, as no value follows it.
    try {
        throw *last;
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Failed to open file [%1]", display, e);
    }
}

// m_file is empty after a Reopen whose open failed. Methods that start with this check then report
// the file by name instead of dereferencing a null pointer.
void CDDBoostFile::CheckHandle() const {
    if (!m_file) throw exc::runtime_exc_t("Invalid handle file [%1]", m_name);
}

uint64_t CDDBoostFile::Read(void* buffer, uint64_t size) {
    CheckHandle();
    // A position equal to the size passes, so reading at the very end is not an error; only a
    // position beyond it is refused.
    if (m_position > m_size)
        throw exc::COrselInternalError("Unable to read outside of a file boundary. Offset: {}, file size: {}",
                                       m_position, m_size);
    if (size == 0) return 0;
    const uint64_t start = m_position;
    uint64_t done = 0;
    while (done < size) {
        // With a block limit of 1000, a request for 2500 bytes is asked for as 1000, 1000 and 500.
        // A piece may come back shorter, and the next one then starts where it stopped.
        const uint64_t piece = std::min(m_maxReadBlock, size - done);
        const uint64_t n = m_file->Read(m_position, static_cast<char*>(buffer) + done, piece);
        // Zero bytes means no progress; without this the loop would ask for the same piece for
        // ever.
        if (n == 0) break;
        done += n;
        m_position += n;
    }
    if (done != size)
        logging::ddboost_section.Warning(FormatMessage(
            "Number of bytes read less or not equal than requested. '{}' vs '{}'. File: '{}'. Offset: '{}'.",
            done, size, m_path->ToLogString(), start));
    // A short read is logged but does not fail, so the caller has to compare the result with the
    // size it asked for.
    return done;
}

uint64_t CDDBoostFile::Write(uint64_t size, const void* data) {
    CheckHandle();
    // Has to run before the first byte is sent, because it may replace both m_file and
    // m_dspChecker.
    ResetDspIfNeeded();
    // Checked before any byte leaves: an end past the signed 64-bit range is no offset the
    // appliance can hold.
    if (m_position > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
        size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - m_position)
        throw exc::COrselInternalError("Offset is not greater or equal to 0. Offset: [{}]",
                                       m_position + size);
    // Kept apart because m_position moves with each piece, while the warning and the checker need
    // the offset where the whole write began.
    const uint64_t start = m_position;
    uint64_t done = 0;
    while (done < size) {
        const uint64_t piece = std::min(size - done, kWritePiece);
        const uint64_t n = WriteWithRetry(piece, static_cast<const char*>(data) + done, m_position);
        if (n == 0) break;
        m_position += n;
        done += n;
    }
    if (done != size)
        logging::ddboost_section.Warning(
            FormatMessage("Number of bytes written less or not equal than requested. '{}' vs '{}'. File: "
                          "'{}'. Offset: '{}'.",
                          done, size, m_path->ToLogString(), start));
    // An overwrite inside the file leaves the size alone: with size 100, writing 20 bytes at 40
    // keeps 100, and writing 80 bytes at 40 gives 120.
    m_size = std::max(m_size, m_position);
    // Given the count actually written, not the count requested, so the checker does not take in
    // bytes that were never accepted.
    if (m_dspChecker) m_dspChecker->OnWrite(start, done);
    return done;
}

// Writes one piece, reopening the file before each retry. The offset is a parameter and does not
// change between attempts, so each retry puts the same bytes in the same place.
uint64_t CDDBoostFile::WriteWithRetry(uint64_t size, const void* data, uint64_t offset) {
    CheckHandle();
    try {
        return m_file->Write(offset, size, data);
    } catch (const ddboost_exc_t& first) {
        if (!HasCode(first, {kWriteRetried, kFirstWriteRetried})) throw;
        logging::ddboost_section.Error(first);
        const uint32_t retries = FileOptions()->GetRetryCount();
        for (uint32_t i = 0; i < retries; ++i) {
            const int32_t wait = RetryWaitMs(i);
            logging::ddboost_section.Message(
                FormatMessage("Retrying write to file. Retry: '%1'. Wait: '%2' msec.", i, wait));
            synch::Sleep(wait);
            // Stands outside the inner try, so a failed reopen ends the retries whatever its
            // status.
            Reopen();
            try {
                return m_file->Write(offset, size, data);
            } catch (const ddboost_exc_t& e) {
                if (e.GetErrorCode() != kWriteRetried) throw;
                logging::ddboost_section.Error(e);
            }
        }
        // The inner handlers have finished by now, so this rethrows the first failure, not the one
        // from the last retry. With a retry count of 0 the loop is skipped and that failure goes
        // straight to the caller.
        throw;
    }
}

// Flushes with the same waits and reopens as WriteWithRetry, but accepts only status 5009 as a
// reason to retry.
void CDDBoostFile::Flush() {
    CheckHandle();
    try {
        m_file->Flush();
    } catch (const ddboost_exc_t& first) {
        if (first.GetErrorCode() != kWriteRetried) throw;
        logging::ddboost_section.Error(first);
        const uint32_t retries = FileOptions()->GetRetryCount();
        for (uint32_t i = 0; i < retries; ++i) {
            const int32_t wait = RetryWaitMs(i);
            logging::ddboost_section.Message(
                FormatMessage("Retrying flush file. Retry: '%1'. Wait: '%2' msec.", i, wait));
            synch::Sleep(wait);
            try {
                // Inside the try, unlike in WriteWithRetry: a reopen that fails with 5009 uses up
                // one retry and the loop goes on.
                Reopen();
                m_file->Flush();
                return;
            } catch (const ddboost_exc_t& e) {
                if (e.GetErrorCode() != kWriteRetried) throw;
                logging::ddboost_section.Error(e);
            }
        }
        // Rethrows the first failure, as in WriteWithRetry, once the retries are used up.
        throw;
    }
}

// Replaces the connection and leaves m_position and m_size as they are, so a caller goes on where
// it was. A data source handed out earlier was made from the old connection and is not moved to
// the new one.
void CDDBoostFile::Reopen() {
    logging::trace_t trace(logging::ddboost_section, FormatMessage("Reopening file [%1]", m_name));
    // This object lets go of the old connection before opening the new one. If the open then
    // throws, m_file stays empty and CheckHandle refuses later calls.
    m_file.reset();
    m_file = OpenWithRetry(m_connection, m_path, m_flags, m_mode);
    // Only a file that already had a checker gets a new one, so the choice made at construction
    // holds across reopens.
    if (m_dspChecker) m_dspChecker = m_file->CreateDspChecker();
    m_name = m_file->GetName();
    trace.Ok();
}

// Before a write, reopens the file to get a new checker when the present one is inactive and the
// write starts at what the checker regards as the end. Writes elsewhere, files without a checker
// and a set disable option leave the connection alone.
void CDDBoostFile::ResetDspIfNeeded() {
    if (!m_dspChecker || !m_dspChecker->IsAtEnd(m_position) || m_dspChecker->IsActive()) return;
    if (FileOptions()->GetDspReopenFileDisable()) return;
    logging::ddboost_section.Message(FormatMessage("DSP will be reset. File: [%1]", m_name));
    Reopen();
}

// Has the connection build a range of this file from a range of another open file, so no data
// passes through this method. Unlike Write, it takes its target offset from the caller and does
// not retry.
uint64_t CDDBoostFile::WriteSynthetic(uint64_t targetOffset,
                                      const boost::shared_ptr<io::stg::IStgDataSource>& source,
                                      uint64_t sourceOffset, uint64_t size) {
    CheckHandle();
    // Only this source type can give a file connection. The cast also yields null for an empty
    // source, which therefore fails with the same message.
    const auto* dataSource = dynamic_cast<const CDDBoostDataSrc*>(source.get());
    if (!dataSource)
        throw exc::runtime_exc_t("Failed to get DataSource. Type: %1. Requested type: %2.",
                                 typeid(io::stg::IStgDataSource*).name(), typeid(CDDBoostDataSrc).name());
    // The local shared pointer keeps the source connection alive until the call is over.
    const boost::shared_ptr<IDDBoostFileConnection> from = dataSource->Lock();
    if (!from) throw exc::runtime_exc_t("File connection is already closed. Path: %1", dataSource->GetName());
    if (FileOptions()->GetLogLevel() > 3)
        logging::ddboost_section.Message(
            FormatMessage("Writing synthetic from '%1' to '%2'. %3", from->GetName(), m_name,
                          FormatMessage("trgOffset: '%1'. srcOffset: '%2'. dataSize: '%3'.", targetOffset,
                                        sourceOffset, size)));
    const uint64_t n = m_file->Synthesize(targetOffset, from, sourceOffset, size);
    // The earlier position plays no part: 1024 bytes made at target offset 4096 leave the position
    // at 5120.
    m_position = targetOffset + n;
    m_size = std::max(m_size, m_position);
    return n;
}

boost::shared_ptr<io::stg::IStgDataSource> CDDBoostFile::GetDataSource(const std::string& name) {
    return boost::make_shared<CDDBoostDataSrc>(m_file, name);
}

// No bound is checked here. A position past the end is refused by the next Read, while a Write
// there extends the tracked size.
uint64_t CDDBoostFile::SetPosition(uint64_t offset) {
    m_position = offset;
    return m_position;
}

uint64_t CDDBoostFile::MovePosition(uint64_t delta) {
    m_position += delta;
    return m_position;
}

uint64_t CDDBoostFile::SeekFromEnd(uint64_t distance) {
    if (distance > m_size)
        throw exc::COrselInternalError("Seek value is greater than file size. Size: %1, seek: %2", m_size,
                                       distance);
    // Flushed before the position changes, so a failed flush leaves the position where it was. The
    // check above keeps the subtraction from going below zero: with size 100, distance 30 gives 70
    // and distance 100 gives 0.
    Flush();
    m_position = m_size - distance;
    return m_position;
}

// Answers from the tracked size without a call to the connection, but still refuses a file whose
// connection is gone.
uint64_t CDDBoostFile::GetSize() {
    CheckHandle();
    return m_size;
}

void CDDBoostFile::SetSize(uint64_t size) {
    CheckHandle();
    // The connection goes first, so if it fails the tracked size is unchanged.
    m_file->SetSize(size);
    m_size = std::max(size, m_position);
}

// Lets the reopen timer decide between a light call, a full reopen and nothing. A failure is
// rethrown with the path, flags and mode added.
void CDDBoostFile::Touch() {
    try {
        CheckHandle();
        switch (m_reopenTimer.Check()) {
            case CReopenTimer::kTouch:
                // Made for the call itself; the result is dropped and m_size is not updated from
                // it.
                m_file->GetSize();
                break;
            case CReopenTimer::kReopen:
                // Flushed first because Reopen drops the connection that took the writes.
                Flush();
                Reopen();
                break;
            default:
                break;
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to touch ddboost file. Path: [{}], flags: [{}], mode: [{}]",
                              m_path->ToLogString(), m_flags, m_mode, e);
    }
}

// Handles its own failures, so the reports that follow it in the destructor are still logged.
void CDDBoostFile::LogWriteStatistics() {
    try {
        CheckHandle();
        file_write_stats_t stats;
        m_file->GetWriteStats(stats);
        logging::ddboost_section.Message("Write statistics:");
        logging::ddboost_section.Message(2, FormatMessage("Total Segments: '%1'", stats.totalSegments));
        logging::ddboost_section.Message(2,
                                         FormatMessage("Redundant Segments: '%1'", stats.redundantSegments));
        logging::ddboost_section.Message(2, FormatMessage("Redundant bytes: '%1'", stats.redundantBytes));
        logging::ddboost_section.Message(2,
                                         FormatMessage("Pre processed: '%1'", stats.bytesBeforeProcessing));
        logging::ddboost_section.Message(2,
                                         FormatMessage("Post processed: '%1'", stats.bytesAfterProcessing));
        logging::ddboost_section.Message(2, FormatMessage("NW Bytes: '%1'", stats.networkBytes));
    } catch (const std::exception& e) {
        logging::ddboost_section.Error("Failed to log write stats", e);
    }
}

// Like the write report, logs a failure instead of passing it on, so the file report after it
// still runs.
void CDDBoostFile::LogReadStatistics() {
    try {
        CheckHandle();
        file_read_stats_t stats;
        m_file->GetReadStats(stats);
        logging::ddboost_section.Message("Read statistics:");
        logging::ddboost_section.Message(
            2, FormatMessage("Number of read responses received in compressed format: [%1]",
                             stats.compressedResponses));
        logging::ddboost_section.Message(
            2, FormatMessage("Total Read responses received: [%1]", stats.responses));
        logging::ddboost_section.Message(2, FormatMessage("Bytes received, before local decompression: [%1]",
                                                          stats.bytesBeforeDecompression));
        logging::ddboost_section.Message(2, FormatMessage("Bytes received, after local decompression: [%1]",
                                                          stats.bytesAfterDecompression));
        logging::ddboost_section.Message(2, FormatMessage("Compression enabled on DDR: [%1]",
                                                          BoolToString(stats.compressionEnabled != 0)));
    } catch (const std::exception& e) {
        logging::ddboost_section.Error(e);
    }
}

// Asks the library about the file by path, not through the open file connection. A failing status
// is logged and ends the report, while an exception goes on to the caller.
void CDDBoostFile::LogFileStatistics() {
    const auto ref = CDDBoostPathRef::Create(m_path);
    // Zeroed so that a field the library leaves unset prints as 0, and aligned to 8 bytes for its
    // 64-bit fields.
    alignas(8) unsigned char record[kFileStatsRecordSize] = {};
    const int32_t result = m_api->ddp_stat64(m_connection->GetDescriptor(), ref->GetDdpPath(), record);
    if (result != 0) {
        logging::ddboost_section.Error(FormatMessage("Failed to get file statistics. Error: [%1], Code: [%2]",
                                                     GetErrorText(result), result));
        return;
    }
    logging::ddboost_section.Message("File statistics:");
    // The three fields are neighbouring 8-byte values at 40, 48 and 56, so the last one read ends
    // at byte 63, inside the 88-byte record.
    logging::ddboost_section.Message(2, FormatMessage("File size: '%1'", LoadU64(record, 40)));
    logging::ddboost_section.Message(2, FormatMessage("Block size: '%1'", LoadU64(record, 48)));
    logging::ddboost_section.Message(2, FormatMessage("Blocks: '%1'", LoadU64(record, 56)));
}

}  // namespace ddboost
