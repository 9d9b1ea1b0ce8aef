/*
 * Turns a status of the client library into an exception whose text carries the library's own
 * description. Setting a status runs the lookup, which takes the entry-point table from a
 * replaceable process-wide source or, when that is empty, from the library context. A failed
 * lookup is logged and replaced by a fixed text, so it does not hide the failure being reported.
 */
#include "appliances/ddboost/errors/ddboost_exc.h"

#include <mutex>

#include "appliances/ddboost/context/ddboost_lib_ctx.h"
#include "appliances/ddboost/dll/ddboost_dll_api.h"
#include "appliances/ddboost/log/ddboost_log_section.h"
#include "core/cnt/buf_reader.h"
#include "core/cnt/buf_writer.h"
#include "core/exc/exc_code_form.h"
#include "core/exc/rethrow.h"

namespace ddboost {

namespace {

struct description_source_t {
    std::mutex mutex;
    dll_api_source_t source;
};

description_source_t& DescriptionSource() {
    static description_source_t source;
    return source;
}

}  // namespace

ddboost_exc_t::ddboost_exc_t(int32_t code, const std::string& message) {
    util::errno_keeper_t keepErrno;
    AddMessage(message);
    // Comes after AddMessage because SetErrorCode adds its own line, which has to follow the
    // caller's text.
    SetErrorCode(code);
}

ddboost_exc_t::ddboost_exc_t(int32_t code, const char* message)
    : ddboost_exc_t(code, std::string(exc::detail::FormatView(message))) {}

ddboost_exc_t::ddboost_exc_t(cnt::CBufReader& reader) {
    Deserialize(reader);
}

void ddboost_exc_t::SetErrorCode(int32_t code) {
    util::errno_keeper_t keepErrno;
    m_code = code;
    AddMessage(FormatMessage("%1. Err: %2", GetErrorDescription(code), code));
}

void ddboost_exc_t::Serialize(cnt::CBufWriter& writer) const {
    exc::SerializeWithCode(*this, writer, m_code, "ddboost_exc_t: Failed to serialize the exception.");
}

void ddboost_exc_t::Deserialize(cnt::CBufReader& reader) {
    // The status is read straight into m_code, not through SetErrorCode, so the restored text does
    // not gain a second description line.
    exc::DeserializeWithCode(*this, reader, m_code, "ddboost_exc_t: Failed to deserialize the exception.");
}

std::string ddboost_exc_t::GetErrorDescription(int32_t code) {
    try {
        dll_api_source_t source;
        {
            description_source_t& held = DescriptionSource();
            std::lock_guard<std::mutex> lock(held.mutex);
            // Copied under the lock but called after it is released, so a slow source does not
            // block other threads.
            source = held.source;
        }
        const boost::shared_ptr<CDDBoostDllApi> api =
            source ? source() : CDDBoostLibCtx::Instance()->GetApi();
        if (!api) throw exc::runtime_exc_t("The DDBoost library is not loaded.");
        const char* text = api->ddp_errstr(code);
        if (!text) throw exc::runtime_exc_t("The DDBoost library has no description of the status.");
        return text;
    } catch (const std::exception& e) {
        logging::ddboost_section.Error(FormatMessage("Failed to get error description '%1'.", code), e);
    }
    return "n/a";
}

void SetErrorDescriptionSource(dll_api_source_t source) {
    description_source_t& held = DescriptionSource();
    std::lock_guard<std::mutex> lock(held.mutex);
    held.source = std::move(source);
}

std::string GetErrorText(int32_t code) {
    return ddboost_exc_t::GetErrorDescription(code);
}

}  // namespace ddboost
