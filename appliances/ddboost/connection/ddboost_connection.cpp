/*
 * Opens, describes, checks and closes one session with an appliance. Create builds the object and
 * connects it; the descriptor stays -1 until the library accepts the connection, and the
 * destructor uses that value to decide whether there is anything to disconnect. After connecting,
 * the appliance's model, version and serial number are logged, and a failure there does not undo
 * the connection. The DD OS check is a separate step for the caller, which needs a connected
 * object and fetches the system information again.
 */
#include "appliances/ddboost/connection/ddboost_connection.h"

#include <boost/make_shared.hpp>
#include <cstring>

#include "appliances/ddboost/credentials/ddboost_credentials.h"
#include "appliances/ddboost/dll/ddboost_dll_api.h"
#include "appliances/ddboost/errors/connect_config.h"
#include "appliances/ddboost/errors/ddboost_exc.h"
#include "appliances/ddboost/info/record_fields.h"
#include "appliances/ddboost/instance/ddboost_instance.h"
#include "appliances/ddboost/log/ddboost_log_section.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/text/encoding.h"
#include "core/text/parse.h"
#include "core/util/secure_zero.h"
#include "logging/trace.h"

namespace ddboost {

namespace {

// These two statuses get texts of their own, the first in Connect and the second in
// CheckDdOsCompatibility; others are reported through ddboost_exc_t.
constexpr int32_t kTooManyConnections = 5002;
constexpr int32_t kServerTooOld = 5008;

// A narrow secret that is wiped when it goes.
class wiped_string_t {
public:
    explicit wiped_string_t(std::string text) : m_text(std::move(text)) {}
    ~wiped_string_t() { util::SecureZero(m_text.data(), m_text.size()); }
    // With copying deleted and no move declared, the secret stays in one object, whose destructor
    // also runs when Connect leaves by an exception.
    wiped_string_t(const wiped_string_t&) = delete;
    wiped_string_t& operator=(const wiped_string_t&) = delete;
    const std::string& Get() const { return m_text; }

private:
    std::string m_text;
};

// The locale's multibyte form; a failure names the field, never the text.
std::string NarrowField(const std::wstring& text, const char* field) {
    try {
        return WideToMultiByte(text);
    } catch (const std::exception&) {
        throw exc::runtime_exc_t("The %1 cannot be converted to the locale's multibyte encoding.", field);
    }
}

// Built from the header's constants, so the error texts follow when the minimum changes.
std::string MinimumDdOs() {
    return FormatMessage("{}.{}", CDDBoostConnection::kMinDdOsMajor, CDDBoostConnection::kMinDdOsMinor);
}

}  // namespace

// The index must be 0 to 3, as it is not checked here. Index 3 reads at offset 24, while 4 would
// read at 32, where the model text begins.
uint64_t system_info_t::GetCapacity(size_t index) const {
    return ReadRecordField<uint64_t>(bytes, index * 8);
}

// The three texts fill the record exactly: 32 + 64 = 96, 96 + 64 = 160 and 160 + 64 = 224, which
// is kSize.
std::string system_info_t::GetText(size_t offset) const {
    return ReadRecordText(bytes, offset, 64);
}

// Makes an unconnected object: the descriptor keeps its default of -1 until Connect succeeds.
// Holding the instance and its API table keeps both alive for the later disconnect.
CDDBoostConnection::CDDBoostConnection(const boost::shared_ptr<CDDBoostInstance>& instance,
                                       std::string storage, std::string unit)
    : m_storage(std::move(storage)),
      m_unit(std::move(unit)),
      m_api(instance->GetDllApi()),
      m_instance(instance) {}

CDDBoostConnection::ptr_t CDDBoostConnection::Create(const boost::shared_ptr<CDDBoostInstance>& instance,
                                                     const std::wstring& storage, const std::wstring& unit,
                                                     const std::wstring& userName,
                                                     const std::wstring& password, int32_t encryptionType) {
    const ptr_t connection =
        boost::make_shared<CDDBoostConnection>(instance, WideToMultiByte(storage), WideToMultiByte(unit));
    // If this throws, the only pointer to the object goes away with it, so a caller never receives
    // an unconnected object.
    connection->Connect(userName, password, encryptionType);
    return connection;
}

CDDBoostConnection::~CDDBoostConnection() {
    // Reached with -1 when Connect failed before a descriptor was stored; there is nothing to
    // close then.
    if (m_descriptor == -1) return;
    // An exception leaving a destructor would end the program, so the trace and its text are also
    // built inside the try block.
    try {
        logging::trace_t trace(logging::ddboost_section,
                               FormatMessage("Destroying connection '%1'.", GetName()));
        const int32_t result = m_api->ddp_disconnect(m_descriptor);
        if (result != 0)
            logging::ddboost_section.Error(ddboost_exc_t(
                result, "Failed to disconnect from storage '%1' unit '%2'.", m_storage, m_unit));
        trace.Leave();
    } catch (const std::exception& e) {
        logging::ddboost_section.Error(e);
    }
}

std::string CDDBoostConnection::GetName() const {
    return FormatMessage("%1:%2", m_storage, m_descriptor);
}

void CDDBoostConnection::Connect(const std::wstring& userName, const std::wstring& password,
                                 int32_t encryptionType) {
    // Converted before the trace opens, because the trace text contains the user name.
    const std::string user = NarrowField(userName, "user name");
    logging::trace_t trace(
        logging::ddboost_section,
        FormatMessage("Creating connection to storage '%1' unit '%2'. User: %3, Encryption: %4", m_storage,
                      m_unit, user, encryptionType));
    // Comes before the password is converted, so a rejected type never leads to a narrow copy of
    // it. It also leaves only the types that need a configuration record for the else branch
    // below.
    CheckEncryptionType(encryptionType);
    const wiped_string_t secret(NarrowField(password, "password"));
    int32_t descriptor = -1;
    int32_t result = 0;
    if (encryptionType == 0) {
        result = m_api->ddp_connect_with_user_pwd(m_instance->GetHandle(), m_storage.c_str(), 0, user.c_str(),
                                                  secret.Get().c_str(), &descriptor);
    } else {
        // The local pointer keeps the record alive until the library call that reads its bytes has
        // returned.
        const boost::shared_ptr<connect_config_t> config =
            CreateConnectConfig(user, secret.Get(), encryptionType);
        result = m_api->ddp_connect_with_config(m_instance->GetHandle(), m_storage.c_str(), 0, 1,
                                                config->bytes, &descriptor);
    }
    if (result == kTooManyConnections)
        throw exc::runtime_exc_t(
            "Failed to connect to storage. Maximum number of opened connections cannot exceed 120. Storage: "
            "%1, Unit: "
            "%2, User: %3",
            m_storage, m_unit, user);
    if (result != 0)
        throw ddboost_exc_t(
            result, FormatMessage("Failed to connect to storage. Storage: %1, Unit: %2, User: %3", m_storage,
                                  m_unit, user));
    // Stored only after the status checks, so the destructor never disconnects a descriptor from a
    // failed attempt. It must come before LogStorageInfo and GetName, which both use it.
    m_descriptor = descriptor;
    LogStorageInfo();
    trace.Done(FormatMessage("Connection '%1' was successfully created.", GetName()));
}

// For the log only: a failure is written as an error and not thrown, so a working connection is
// not lost over it.
void CDDBoostConnection::LogStorageInfo() {
    system_info_t info;
    const int32_t result = m_api->ddp_get_system_info(m_descriptor, info.bytes);
    if (result != 0) {
        logging::ddboost_section.Error(
            ddboost_exc_t(result, "Failed to get information about storage '%1'.", m_storage));
        return;
    }
    logging::ddboost_section.Message(FormatMessage("Storage Model '%1'. OS: '%2'. Serial: '%3'.",
                                                   info.GetModel(), info.GetOsVersion(), info.GetSerial()));
}

// Throws only when the library reports a failure or the version can be read and is too old. A text
// that lacks the expected marks passes, so an unfamiliar format does not block the appliance.
void CDDBoostConnection::CheckDdOsCompatibility() {
    try {
        system_info_t info;
        const int32_t result = m_api->ddp_get_system_info(m_descriptor, info.bytes);
        // Tested before the general failure, since in this case the library itself refuses the
        // appliance and there is no version text to parse.
        if (result == kServerTooOld)
            throw exc::runtime_exc_t(
                "DD OS version {} or later is required to use DDBoost. Host: [{}], Error: [{}]",
                MinimumDdOs(), m_storage, ddboost_exc_t::GetErrorDescription(result));
        if (result != 0) throw ddboost_exc_t(result, "Failed to get DD OS version");
        const std::string version = info.GetOsVersion();
        logging::ddboost_section.Message(
            FormatMessage("Checking that DD OS '%1' is compatible with DDBoost Library.", version));
        int32_t major = 0;
        int32_t minor = 0;
        {
            // The inner block ends this trace once parsing is over, which is why major and minor
            // are declared outside it.
            logging::trace_fail_t trace(logging::ddboost_section,
                                        FormatMessage("Parsing DD OS Version '%1'.", version));
            const size_t os = version.find("OS ");
            if (os == std::string::npos) {
                trace.Fail();
                return;
            }
            const std::string number = version.substr(os + 3);
            const size_t firstDot = number.find('.');
            if (firstDot == std::string::npos) {
                trace.Fail();
                return;
            }
            major = ParseInt<int32_t>(number.substr(0, firstDot));
            const std::string rest = number.substr(firstDot + 1);
            const size_t secondDot = rest.find('.');
            if (secondDot == std::string::npos) {
                trace.Fail();
                return;
            }
            minor = ParseInt<int32_t>(rest.substr(0, secondDot));
            trace.SetOk();
        }
        // The parts are compared as numbers, major first: 7.10 passes because 10 >= 9, 8.0 passes
        // on the major alone, and 7.8 and 6.20 fail.
        if (major > kMinDdOsMajor || (major == kMinDdOsMajor && minor >= kMinDdOsMinor)) return;
        logging::ddboost_section.Error(
            FormatMessage("DD OS Version '{}' is not compatible.", FormatMessage("{}.{}", major, minor)));
        throw exc::runtime_exc_t("DD OS version {} or later is required to use DDBoost.", MinimumDdOs());
    } catch (const std::exception& e) {
        // Catches the exceptions thrown above as well as those from the calls, so each failure
        // carries the server's name. The early returns do not pass through here.
        exc::RethrowWithTrace("Failed to check compatibility. Server: [%1]", m_storage, e);
    }
}

}  // namespace ddboost
