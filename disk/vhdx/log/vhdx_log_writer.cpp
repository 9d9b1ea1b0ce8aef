#include "disk/vhdx/log/vhdx_log_writer.h"

#include <algorithm>
#include <boost/make_shared.hpp>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/parse.h"
#include "io/devices/mem_dev.h"
#include "logging/log_section.h"
#include "logging/trace.h"

namespace disklib::vhdx::log {

CVhdxCurrentLogWriter::CVhdxCurrentLogWriter(boost::shared_ptr<base::CVhdxFilePartition> file,
                                             base::partition_ptr_t logPartition,
                                             boost::shared_ptr<region::CVhdxHeader> header)
    : m_header(std::move(header)),
      m_flushedFileOffset(file->GetSize()),
      m_ring(boost::make_shared<base::CRingBufferPartition>(std::move(logPartition), 0,
                                                            m_header->GetLogLength())),
      m_file(std::move(file)) {}

uint32_t CVhdxCurrentLogWriter::GetFreeSpace() const {
    // The bytes from the head round to the older tail, the two newest entries being kept. The older
    // entry counts as at least one sector: before there is one, an entry filling all the rest would
    // leave no room even for an empty entry, and every later flush would fail.
    const uint64_t kept = uint64_t{m_tailLength} + std::max(m_olderTailLength, kLogSectorSize);
    const uint32_t logLength = m_header->GetLogLength();
    return kept < logLength ? static_cast<uint32_t>(logLength - kept) : 0;
}

void CVhdxCurrentLogWriter::Initialize(boost::shared_ptr<region::IVhdxLastFileOffsetHolder> holder) {
    try {
        m_holder = std::move(holder);
        WriteEntry(*StartNextEntry());
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to initialize new VHDx log.", e);
    }
}

boost::shared_ptr<CVhdxCommitLogEntry> CVhdxCurrentLogWriter::StartNextEntry() {
    try {
        if (!m_holder) throw exc::runtime_exc_t("Log writer was not initialized.");
        auto entry = boost::make_shared<CVhdxCommitLogEntry>(m_nextSequenceNumber, GetFreeSpace());
        ++m_nextSequenceNumber;
        return entry;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to start next VHDX log entry.", e);
    }
}

void CVhdxCurrentLogWriter::FlushEntry(const CVhdxCommitLogEntry& entry) {
    if (!m_header->IsLogGuidNull()) {
        WriteEntry(entry);
        return;
    }
    // The entry is durable under its log GUID before the headers name it: a crash in between leaves
    // headers without a log GUID and nothing of the entry written in place yet (it is committed only
    // after this returns), never headers whose log GUID no entry carries. A failed store keeps the
    // GUID for the next try, so that the entries written meanwhile form one run with the later ones.
    if (m_newLogGuid.IsNull()) m_newLogGuid = vhdx_guid_t::Create();
    WriteEntryAs(entry, m_newLogGuid);
    StoreLogGuid(m_newLogGuid);
    m_newLogGuid = vhdx_guid_t();
}

void CVhdxCurrentLogWriter::SetNewLogGuid() {
    StoreLogGuid(vhdx_guid_t::Create());
}

void CVhdxCurrentLogWriter::StoreLogGuid(const vhdx_guid_t& guid) {
    logging::trace_fail_t trace(logging::vhd_section, "Setting new log guid in disk header");
    logging::dsk_section.MessageFmt("New log ID: %1.", guid);
    m_header->SetLogGuid(guid);
    trace.SetOk();
}

void CVhdxCurrentLogWriter::WriteEntry(const CVhdxCommitLogEntry& entry) {
    WriteEntryAs(entry, m_header->GetLogGuid());
}

void CVhdxCurrentLogWriter::WriteEntryAs(const CVhdxCommitLogEntry& entry, const vhdx_guid_t& logGuid) {
    try {
        SVhdxLogEntryInfo info;
        info.logGuid = logGuid;
        info.flushedFileOffset = m_flushedFileOffset;
        // Never below the ranges the entry writes: a loader refuses a descriptor past the entry's
        // last file offset, ours and other tools alike.
        info.lastFileOffset = std::max(m_holder->GetLastFileOffset(), entry.GetHighestEnd());
        info.tail = m_tail;
        io::mem_dev_tt<cnt::array_t<uint8_t>> device;
        entry.Serialize(device, info);
        const cnt::array_t<uint8_t>& bytes = *device.GetBuffer();
        const uint64_t length = bytes.size();
        if (GetFreeSpace() < length)
            throw exc::runtime_exc_t("Unable to write entry to VHDX log. Entry is too large.");
        if (m_head % kLogSectorSize != 0)
            throw exc::runtime_exc_t("Current log position is not page-aligned.");
        if (length % kLogSectorSize != 0)
            throw exc::runtime_exc_t("Pending log entry length is not page-aligned.");
        const uint32_t length32 = NumericCast<uint32_t>(length);
        m_ring->Write(m_head, bytes.data(), length32);
        m_ring->Flush();
        m_flushedFileOffset = m_file->GetSize();
        m_olderTail = m_tail;
        m_olderTailLength = m_tailLength;
        m_tail = m_head;
        m_tailLength = length32;
        m_head = static_cast<uint32_t>((uint64_t{m_head} + length32) % m_header->GetLogLength());
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to flush VHDX log entry.", e);
    }
}

}  // namespace disklib::vhdx::log
