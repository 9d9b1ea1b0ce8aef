#include "appliances/ddboost/file/file_connection.h"

#include <boost/make_shared.hpp>
#include <cstring>

#include "appliances/ddboost/connection/ddboost_connection.h"
#include "appliances/ddboost/connection/storage_queries.h"
#include "appliances/ddboost/context/ddboost_lib_ctx.h"
#include "appliances/ddboost/dll/ddboost_dll_api.h"
#include "appliances/ddboost/errors/ddboost_exc.h"
#include "appliances/ddboost/file/dsp_checker.h"
#include "appliances/ddboost/info/ddboost_info_records.h"
#include "appliances/ddboost/info/ddboost_os_version.h"
#include "appliances/ddboost/log/ddboost_log_section.h"
#include "appliances/ddboost/options/ddboost_options.h"
#include "appliances/ddboost/path/ddboost_path_ref.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/trace.h"
#include "threads/watchdog/scoped_registration.h"
#include "threads/watchdog/watchdog_thread.h"

namespace ddboost {

namespace {

constexpr int32_t kFileLocked = 5044;
constexpr int32_t kHardQuotaExceeded = 5194;
// The status record ddp_fstat64 fills (the library's own layout, at most 96 bytes); the size is
// the 64-bit value at byte 40.
constexpr size_t kFileStatRecordSize = 96;
constexpr size_t kFileStatSizeOffset = 40;
// ddp_synthesize_file's extent: source offset, length and a 32-bit zero, padded as the library
// lays it out.
struct synthesize_extent_t {
    uint64_t sourceOffset;
    uint64_t length;
    uint32_t zero;
    uint32_t padding;
};
static_assert(sizeof(synthesize_extent_t) == 24);

// The registration of one data call with the process watchdog for the configured time.
util::CScopedRegistration Guard(const boost::shared_ptr<synch::watchdog::CWatchdogThread>& watchdog,
                                const char* entryPoint) {
    return util::CScopedRegistration(watchdog, entryPoint,
                                     static_cast<int>(CDDBoostOptions::Instance()->GetOperationTimeoutSec()));
}

// A library that reports more bytes than it was given room for has not moved them: passing the
// count on would hand out bytes that were never transferred.
void CheckCount(const char* what, uint64_t count, uint64_t size, const std::string& name, uint64_t offset) {
    if (count > size)
        throw exc::runtime_exc_t(
            FormatMessage("The library reported {} bytes {} for {} bytes asked. File: '{}'. Offset: '{}'.",
                          count, what, size, name, offset));
}

// Whether the appliance of the storage runs a DD OS older than the one whose quota failures the
// general message describes; a failure to find out counts as not older.
bool IsBeforeQuotaReporting(const std::wstring& storage, const std::wstring& unit) {
    try {
        const auto connection = CDDBoostLibCtx::Instance()->GetConnection(storage, unit, guid::guid_t());
        const CStorageInfo::ptr_t info = connection::GetStorageInfo(connection);
        return info->GetOsVersion() && *info->GetOsVersion() < CDDBoostOsVersion();
    } catch (const std::exception& e) {
        logging::ddboost_section.Error("Failed to get the DD OS version of the storage", e);
        return false;
    }
}

}  // namespace

boost::shared_ptr<IDDBoostFileConnection> CDDBoostFileConnection::Open(
    const boost::shared_ptr<CDDBoostConnection>& connection, const CDDBoostPath::ptr_t& path, uint32_t flags,
    uint32_t mode) {
    logging::trace_fail_t trace(logging::ddboost_section,
                                FormatMessage("Opening file '%1'. Connection: '%2'. Flags: '%3'. Mode: '%4'.",
                                              path->ToLogString(), connection->GetName(), flags, mode));
    const boost::shared_ptr<CDDBoostLibCtx> context = CDDBoostLibCtx::Instance();
    const boost::shared_ptr<CDDBoostDllApi> api = context->GetApi();
    int32_t descriptor = -1;
    {
        const auto ref = CDDBoostPathRef::Create(path);
        const int32_t result =
            api->ddp_open_file(connection->GetDescriptor(), ref->GetDdpPath(), static_cast<int32_t>(flags),
                               static_cast<int32_t>(mode), &descriptor);
        if (result != 0) throw ddboost_exc_t(result, "Failed to open file '%1'.", path->ToLogString());
    }
    boost::shared_ptr<synch::watchdog::CWatchdogThread> watchdog;
    try {
        watchdog = context->GetWatchdog();
    } catch (...) {
        // The descriptor has no owner yet: close it before the failure goes on.
        api->ddp_close_file(descriptor);
        throw;
    }
    auto made = boost::make_shared<CDDBoostFileConnection>(api, path, descriptor, std::move(watchdog));
    trace.SetOk();
    return made;
}

CDDBoostFileConnection::CDDBoostFileConnection(boost::shared_ptr<CDDBoostDllApi> api,
                                               CDDBoostPath::ptr_t path, int32_t descriptor,
                                               boost::shared_ptr<synch::watchdog::CWatchdogThread> watchdog)
    : m_api(std::move(api)),
      m_path(std::move(path)),
      m_descriptor(descriptor),
      m_watchdog(std::move(watchdog)) {}

CDDBoostFileConnection::~CDDBoostFileConnection() {
    std::string name;
    try {
        name = GetName();
        logging::trace_t trace(logging::ddboost_section, FormatMessage("Closing file connection %1", name));
        const int32_t result = m_api->ddp_close_file(m_descriptor);
        if (result != 0)
            logging::ddboost_section.Error(ddboost_exc_t(result, "Failed to close file '%1'", name));
        trace.Leave();
    } catch (const std::exception& e) {
        logging::ddboost_section.Error(FormatMessage("Failed to close file '%1'.", name), e);
    }
    m_watchdog.reset();
    m_path.reset();
    m_api.reset();
}

std::string CDDBoostFileConnection::GetName() {
    return FormatMessage("%1 ( %2 )", m_path->ToLogString(), m_descriptor);
}

uint64_t CDDBoostFileConnection::Write(uint64_t offset, uint64_t size, const void* data) {
    const std::string name = GetName();
    logging::trace_fail_t trace(
        logging::ddboost_section,
        FormatMessage("Writing into file '%1'. Offset: '%2'. Size: '%3'.", name, offset, size));
    uint64_t count = 0;
    int32_t result;
    {
        const auto guard = Guard(m_watchdog, "ddp_write");
        result = m_api->ddp_write(m_descriptor, data, size, offset, &count);
    }
    if (result != 0) ThrowWriteFailure(result, offset);
    CheckCount("written", count, size, name, offset);
    trace.SetOk();
    return count;
}

void CDDBoostFileConnection::ThrowWriteFailure(int32_t result, uint64_t offset) {
    const std::string name = GetName();
    if (result == kFileLocked)
        throw ddboost_exc_t(
            result,
            "Failed to write to file %1: file is locked. Please try again later or re-enable file "
            "system on the target storage %2",
            name, CDDBoostPath::ToNarrow(m_path->GetStorage()));
    if (result == kHardQuotaExceeded && IsBeforeQuotaReporting(m_path->GetStorage(), m_path->GetUnit()))
        throw ddboost_exc_t(result,
                            "Failed to write data to file: hard quota exceeded. File: [%1], Offset: [%2].",
                            name, offset);
    throw ddboost_exc_t(result, "Failed to write data to file [%1]. Offset: [%2].", name, offset);
}

uint64_t CDDBoostFileConnection::Synthesize(uint64_t targetOffset,
                                            const boost::shared_ptr<IDDBoostFileConnection>& source,
                                            uint64_t sourceOffset, uint64_t size) {
    const std::string sourceName = source ? source->GetName() : std::string();
    const std::string name = GetName();
    logging::trace_fail_t trace(
        logging::ddboost_section,
        FormatMessage(
            "Writing synthetic from '%1' to '%2'. trgOffset: '%3'. srcOffset: '%4'. dataSize: '%5'.",
            sourceName, name, targetOffset, sourceOffset, size));
    const auto* plain = dynamic_cast<const CDDBoostFileConnection*>(source.get());
    if (!plain)
        throw exc::runtime_exc_t("Unknown source file type for synthetic operation. Link: %1", sourceName);
    synthesize_extent_t extent{sourceOffset, size, 0, 0};
    uint64_t count = 0;
    int32_t result;
    {
        const auto guard = Guard(m_watchdog, "ddp_synthesize_file");
        result = m_api->ddp_synthesize_file(plain->m_descriptor, m_descriptor, targetOffset, 0, 1, &extent, 0,
                                            &count);
    }
    if (result != 0)
        throw ddboost_exc_t(result, "Failed to call ddp_synthesize_file from '%1' to '%2'.", sourceName,
                            name);
    CheckCount("synthesized", count, size, name, targetOffset);
    trace.SetOk();
    return count;
}

uint64_t CDDBoostFileConnection::Read(uint64_t offset, void* buffer, uint64_t size) {
    const std::string name = GetName();
    logging::trace_fail_t trace(
        logging::ddboost_section,
        FormatMessage("Reading from file '%1'. Offset: '%2'. Buff: '%3'.", name, offset, size));
    uint64_t count = 0;
    int32_t result;
    {
        const auto guard = Guard(m_watchdog, "ddp_read");
        result = m_api->ddp_read(m_descriptor, buffer, size, offset, &count);
    }
    if (result != 0)
        throw ddboost_exc_t(result, "Failed to read data from the file '%1'. Offset: '%2'.",
                            m_path->ToLogString(), offset);
    CheckCount("read", count, size, name, offset);
    trace.SetOk();
    return count;
}

void CDDBoostFileConnection::Flush() {
    const std::string name = GetName();
    logging::trace_fail_t trace(logging::ddboost_section, FormatMessage("Flushing file '%1'.", name));
    int32_t result;
    {
        const auto guard = Guard(m_watchdog, "ddp_fsync");
        result = m_api->ddp_fsync(m_descriptor);
    }
    if (result != 0) throw ddboost_exc_t(result, "Failed to flush file buffers. File: '%1'.", name);
    trace.SetOk();
}

uint64_t CDDBoostFileConnection::GetSize() {
    logging::trace_fail_t trace(logging::ddboost_section,
                                FormatMessage("Getting file '%1' size.", GetName()));
    alignas(8) unsigned char record[kFileStatRecordSize] = {};
    const int32_t result = m_api->ddp_fstat64(m_descriptor, record);
    if (result != 0)
        throw ddboost_exc_t(result, "Failed to get file size. File: '%1'.", m_path->ToLogString());
    uint64_t size = 0;
    std::memcpy(&size, record + kFileStatSizeOffset, sizeof(size));
    trace.SetOk();
    return size;
}

void CDDBoostFileConnection::SetSize(uint64_t newSize) {
    const uint64_t oldSize = GetSize();
    logging::trace_t trace(
        logging::ddboost_section,
        FormatMessage("Setting file '%1' size. Old size: '%2'. New size: '%3'", GetName(), oldSize, newSize));
    const int32_t result = m_api->ddp_ftruncate(m_descriptor, newSize);
    if (result != 0)
        throw ddboost_exc_t(result, FormatMessage("Failed to set file size. File: '%1'. Size: '%2'",
                                                  m_path->ToLogString(), newSize));
    trace.Leave();
}

void CDDBoostFileConnection::GetReadStats(file_read_stats_t& stats) {
    stats = file_read_stats_t{};
    const int32_t result = m_api->ddp_get_active_read_stats(m_descriptor, &stats);
    if (result != 0) throw ddboost_exc_t(result, "Failed to get read statistics");
}

void CDDBoostFileConnection::GetWriteStats(file_write_stats_t& stats) {
    stats = file_write_stats_t{};
    const int32_t result = m_api->ddp_get_active_write_stats(m_descriptor, &stats);
    if (result != 0) throw ddboost_exc_t(result, "Failed to get write statistics");
}

boost::shared_ptr<CDspChecker> CDDBoostFileConnection::CreateDspChecker() {
    return boost::make_shared<CDspChecker>(m_api, m_descriptor, GetSize());
}

}  // namespace ddboost
