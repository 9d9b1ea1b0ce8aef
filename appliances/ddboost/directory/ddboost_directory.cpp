#include "appliances/ddboost/directory/ddboost_directory.h"

#include <boost/make_shared.hpp>
#include <cstring>

#include "appliances/ddboost/connection/ddboost_connection.h"
#include "appliances/ddboost/context/ddboost_lib_ctx.h"
#include "appliances/ddboost/dll/ddboost_dll_api.h"
#include "appliances/ddboost/errors/ddboost_exc.h"
#include "appliances/ddboost/info/record_fields.h"
#include "appliances/ddboost/log/ddboost_log_section.h"
#include "appliances/ddboost/path/ddboost_path_ref.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/text/encoding.h"
#include "logging/trace.h"

namespace ddboost {

namespace {

constexpr size_t kEntrySize = 1032;
constexpr size_t kEntryNameOffset = 10;

}  // namespace

CDDBoostDirectory::CDDBoostDirectory(boost::shared_ptr<CDDBoostConnection> connection,
                                     CDDBoostPath::ptr_t path)
    : m_connection(std::move(connection)), m_path(std::move(path)) {
    logging::trace_t trace(logging::ddboost_section,
                           FormatMessage("Opening directory '%1'.", m_path->ToLogString()));
    const auto ref = CDDBoostPathRef::Create(m_path);
    const int32_t result =
        GetContextApi()->ddp_open_dir(m_connection->GetDescriptor(), ref->GetDdpPath(), &m_descriptor);
    if (result == 5004) throw exc::runtime_exc_t("Directory was not found. Path: %1", m_path->ToLogString());
    if (result != 0) throw ddboost_exc_t(result, "Failed to open directory %1", m_path->ToLogString());
    trace.Ok();
}

boost::shared_ptr<CDDBoostDirectory> CDDBoostDirectory::Create(
    const boost::shared_ptr<CDDBoostConnection>& connection, const CDDBoostPath::ptr_t& path) {
    return boost::make_shared<CDDBoostDirectory>(connection, path);
}

CDDBoostDirectory::~CDDBoostDirectory() {
    try {
        logging::trace_t trace(logging::ddboost_section,
                               FormatMessage("Closing directory '%1'.", m_path->ToLogString()));
        const int32_t result = GetContextApi()->ddp_close_dir(m_descriptor);
        if (result != 0)
            logging::ddboost_section.Error(
                ddboost_exc_t(result, "Failed to close directory '%1' handle.", m_path->ToLogString()));
        trace.Ok();
    } catch (const std::exception& e) {
        logging::ddboost_section.Error(e);
    }
}

bool CDDBoostDirectory::ReadNext(std::string& name) {
    logging::trace_fail_t trace(logging::ddboost_section,
                                FormatMessage("Reading directory '%1'.", m_path->ToLogString()));
    unsigned char entry[kEntrySize] = {};
    const int32_t result = GetContextApi()->ddp_readdir(m_descriptor, entry);
    if (result == 5003 || result == 5006) {
        trace.SetOk();
        return false;
    }
    if (result != 0)
        throw ddboost_exc_t(result, "Failed to call ddp_readdir procedure for directory '%1'.",
                            m_path->ToLogString());
    name = ReadRecordText(entry, kEntryNameOffset, kEntrySize - kEntryNameOffset);
    trace.SetOk();
    return true;
}

bool CDDBoostDirectory::ReadNext(std::wstring& name) {
    std::string narrow;
    if (!ReadNext(narrow)) return false;
    name = MultiByteToWide(narrow);
    return true;
}

void CDDBoostDirectory::Seek(uint64_t offset) {
    logging::trace_fail_t trace(
        logging::ddboost_section,
        FormatMessage("Move directory '%1' handle offset to '%2'.", m_path->ToLogString(), offset));
    const int32_t result = GetContextApi()->ddp_seekdir(m_descriptor, offset);
    if (result != 0)
        throw ddboost_exc_t(result, "Failed to call ddp_seekdir procedure for directory '%1'.",
                            m_path->ToLogString());
    trace.SetOk();
}

uint64_t CDDBoostDirectory::Tell() {
    logging::trace_fail_t trace(
        logging::ddboost_section,
        FormatMessage("Getting directory '%1' handle offset.", m_path->ToLogString()));
    uint64_t offset = 0;
    const int32_t result = GetContextApi()->ddp_telldir(m_descriptor, &offset);
    if (result != 0)
        throw ddboost_exc_t(result, "Failed to call ddp_telldir procedure for directory '%1'.",
                            m_path->ToLogString());
    trace.SetOk();
    return offset;
}

}  // namespace ddboost
