#include "appliances/ddboost/instance/ddboost_instance.h"

#include <atomic>
#include <boost/make_shared.hpp>
#include <cstring>

#include "appliances/ddboost/dll/ddboost_dll_api.h"
#include "appliances/ddboost/errors/ddboost_exc.h"
#include "appliances/ddboost/info/record_fields.h"
#include "appliances/ddboost/log/ddboost_log_section.h"
#include "core/format/format_message.h"
#include "core/util/build_version.h"
#include "logging/trace.h"
#include "os/paths/path_text.h"
#include "os/system/executable_path.h"

namespace ddboost {

namespace {

// Bytes 0 to 3 of the version record are the four numbers; the closing text starts at 4. The
// library's full size is its own; this one leaves room for any text it writes.
constexpr size_t kVersionRecordSize = 4 + 256;
constexpr int32_t kInstanceFlags = 0x08000000;
constexpr size_t kClientInfoSize = 136;
constexpr size_t kClientNameOffset = 4;
constexpr size_t kMaxClientName = 128;  // of a 129-byte field that always ends with a zero

std::string RunningExecutableName() {
    return util::GetFileNamePart(lin::GetExecutablePath());
}

std::atomic<CDDBoostInstance::executable_name_source_t> g_executableName{&RunningExecutableName};

const char* LevelName(uint32_t level) {
    switch (level) {
        case 0:
            return "NONE";
        case 1:
            return "ERROR";
        case 2:
            return "WARN";
        case 3:
            return "INFO";
        case 4:
            return "DEBUG";
        default:
            return "n/a";
    }
}

}  // namespace

CDDBoostInstance::CDDBoostInstance(const std::string& initText, uint64_t logLevel,
                                   boost::shared_ptr<CDDBoostDllApi> api)
    : m_api(std::move(api)), m_logLevel(logLevel) {
    logging::trace_t trace(logging::ddboost_section,
                           FormatMessage("Initializing DD Boost Library. LogLevel: '%1'. ", logLevel));
    Init(initText);
    try {
        LogVersion();
        CreateInstance();
        InitLogging();
    } catch (const std::exception&) {
        Shutdown();
        throw;
    }
    trace.Leave();
}

CDDBoostInstance::~CDDBoostInstance() {
    try {
        logging::trace_t trace(logging::ddboost_section, "Destroying DDBoost Library instance.");
        const int32_t result = m_api->ddp_instance_destroy(m_handle);
        if (result != 0)
            logging::ddboost_section.Error(
                FormatMessage("Failed to destroy instance of DD Boost Lib. Err: '%1'.", result));
        trace.Leave();
    } catch (const std::exception& e) {
        logging::ddboost_section.Error(e);
    }
    Shutdown();
}

boost::shared_ptr<CDDBoostInstance> CDDBoostInstance::Create(const std::string& initText, uint64_t logLevel,
                                                             const boost::shared_ptr<CDDBoostDllApi>& api) {
    return boost::make_shared<CDDBoostInstance>(initText, logLevel, api);
}

void CDDBoostInstance::Init(const std::string& initText) {
    logging::trace_t trace(logging::ddboost_section, "Initializing DDBoost .");
    const int32_t result = m_api->ddp_init(initText.c_str());
    if (result != 0) throw ddboost_exc_t(result, "Failed to initialize DDBoost Library");
    trace.Leave();
}

void CDDBoostInstance::LogVersion() {
    logging::trace_t trace(logging::ddboost_section, "Logging DDBoost Library version info.");
    unsigned char record[kVersionRecordSize] = {};
    const int32_t result = m_api->ddp_get_version(record);
    if (result != 0) throw ddboost_exc_t(result, "Failed to get DDBoost Library Version");
    const std::string number =
        FormatMessage("%1.%2.%3.%4", static_cast<unsigned>(record[0]), static_cast<unsigned>(record[1]),
                      static_cast<unsigned>(record[2]), static_cast<unsigned>(record[3]));
    logging::ddboost_section.Message(FormatMessage("DD Boost Library version is '%1.%2'.", number,
                                                   ReadRecordText(record, 4, kVersionRecordSize - 4)));
    trace.Leave();
}

void CDDBoostInstance::CreateInstance() {
    logging::trace_t trace(logging::ddboost_section, "Creating DDBoost Library instance.");
    std::string name = FormatMessage("%1_%2", g_executableName.load()(), util::GetBuildVersionText());
    if (name.size() > kMaxClientName) name.resize(kMaxClientName);
    unsigned char clientInfo[kClientInfoSize] = {};
    const uint32_t one = 1;
    std::memcpy(clientInfo, &one, sizeof(one));
    std::memcpy(clientInfo + kClientNameOffset, name.data(), name.size());
    const int32_t result = m_api->ddp_instance_create(kInstanceFlags, clientInfo, &m_handle);
    if (result != 0) throw ddboost_exc_t(result, "Failed to create instance of DDBoost Library.");
    trace.Leave();
}

void CDDBoostInstance::InitLogging() {
    logging::trace_t trace(logging::ddboost_section, "Initializing DDBoost Library logging.");
    const int32_t result =
        m_api->ddp_log_init(m_handle, this, reinterpret_cast<void*>(&CDDBoostInstance::LogCallback));
    if (result != 0) throw ddboost_exc_t(result, "Failed to initialize DDBoost Library logging.");
    trace.Leave();
}

void CDDBoostInstance::InitExceptionCallback() {
    logging::trace_t trace(logging::ddboost_section, "Initializing DDBoost Library exception callback.");
    const int32_t result =
        m_api->ddp_exception_init(m_handle, reinterpret_cast<void*>(&CDDBoostInstance::ExceptionCallback));
    if (result != 0) throw ddboost_exc_t(result, "Failed to initialize DDBoost exception callback.");
    trace.Leave();
}

void CDDBoostInstance::Shutdown() noexcept {
    try {
        logging::trace_t trace(logging::ddboost_section, "Shut downing DDBoost Library.");
        const int32_t result = m_api->ddp_shutdown();
        if (result != 0)
            logging::ddboost_section.Error(
                FormatMessage("Failed to call shutdown function. Err: '%1'.", result));
        trace.Leave();
    } catch (const std::exception& e) {
        logging::ddboost_section.Error(e);
    }
}

bool CDDBoostInstance::FormatLibraryMessage(uint64_t logLevel, const char* text, uint32_t level,
                                            std::string& line) {
    const char* message = text ? text : "";
    if (level > logLevel && !(logLevel == 2 && std::strstr(message, "DDBOOST: host_name"))) return false;
    line = FormatMessage("[DDP][%1] %2", LevelName(level), message);
    return true;
}

void CDDBoostInstance::LogCallback(void* context, const char* text, uint32_t level) {
    // Called by the library on its own threads: nothing may escape into it.
    try {
        const CDDBoostInstance* instance = static_cast<const CDDBoostInstance*>(context);
        std::string line;
        if (FormatLibraryMessage(instance->m_logLevel, text, level, line))
            logging::ddboost_section.Message(line);
    } catch (...) {
    }
}

void CDDBoostInstance::ExceptionCallback(void*) {
    try {
        logging::ddboost_section.Error("DDBoost exception callback.");
    } catch (...) {
    }
}

void CDDBoostInstance::SetExecutableNameSource(executable_name_source_t source) {
    g_executableName.store(source ? source : &RunningExecutableName);
}

}  // namespace ddboost
