#include "disk/core/device_io_stats.h"

#include "core/format/format_message.h"
#include "logging/log_section.h"

namespace disklib {

CDeviceIoStats::CDeviceIoStats(const std::string& name, int32_t reportMode, const std::string& context)
    : m_name(name), m_context(context), m_reportMode(reportMode) {}

CDeviceIoStats::~CDeviceIoStats() {
    try {
        if (m_reportMode == kReportUnalignedOnly && !HasUnalignedIo()) return;
        if (m_context.empty())
            logging::dsk_section.Message(FormatMessage("I/O statistics for '%1': %2", m_name, Describe()));
        else
            logging::dsk_section.Message(
                FormatMessage("%1 I/O statistics for '%2': %3", m_context, m_name, Describe()));
    } catch (const std::exception& e) {
        logging::dsk_section.Error("Caught exception in CDeviceIoStats::~CDeviceIoStats", e);
    }
}

void CDeviceIoStats::AddRead(uint64_t length) {
    m_bytesRead += length;
    ++m_reads;
}

void CDeviceIoStats::AddUnalignedRead(uint64_t length) {
    m_bytesReadUnaligned += length;
    ++m_readsUnaligned;
}

void CDeviceIoStats::AddWrite(uint64_t length) {
    m_bytesWritten += length;
    ++m_writes;
}

void CDeviceIoStats::AddUnalignedBufferWrite(uint64_t length) {
    m_bytesWrittenUnaligned += length;
    ++m_writesUnalignedBuffer;
}

void CDeviceIoStats::AddUnalignedPositionWrite(uint64_t length) {
    m_bytesWrittenUnaligned += length;
    ++m_writesUnalignedPosition;
}

bool CDeviceIoStats::HasUnalignedIo() const {
    return m_bytesReadUnaligned != 0 || m_bytesWrittenUnaligned != 0;
}

std::string CDeviceIoStats::Describe() const {
    std::string text;
    const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    if (m_bytesRead != 0)
        add(FormatMessage("%1 bytes read (%2 requests)", m_bytesRead.load(), m_reads.load()));
    if (m_bytesReadUnaligned != 0)
        add(FormatMessage("%1 bytes read unaligned (%2 requests)", m_bytesReadUnaligned.load(),
                          m_readsUnaligned.load()));
    if (m_bytesWritten != 0)
        add(FormatMessage("%1 bytes written (%2 requests)", m_bytesWritten.load(), m_writes.load()));
    if (m_bytesWrittenUnaligned != 0)
        add(
            FormatMessage("%1 bytes written unaligned (%2 requests with unaligned buffer, %3 requests with "
                          "unaligned position)",
                          m_bytesWrittenUnaligned.load(), m_writesUnalignedBuffer.load(),
                          m_writesUnalignedPosition.load()));
    return text.empty() ? "n/a" : text;
}

}  // namespace disklib
