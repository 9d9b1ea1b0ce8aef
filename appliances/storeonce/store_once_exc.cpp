#include "appliances/storeonce/store_once_exc.h"

#include "appliances/storeonce/store_once_lib_ctx.h"
#include "appliances/storeonce/store_once_log.h"
#include "core/cnt/buf_reader.h"
#include "core/cnt/buf_writer.h"
#include "core/exc/exc_code_form.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/util/errno_keeper.h"
#include "core/util/safe_string.h"

namespace storeonce {

storeonce_exc_t::storeonce_exc_t(int32_t code) {
    Initialize(code);
}

storeonce_exc_t::storeonce_exc_t(int32_t code, const std::string& message) {
    Initialize(code);
    AddMessage(message);
}

storeonce_exc_t::storeonce_exc_t(int32_t code, const char* message)
    : storeonce_exc_t(code, SafeString(message)) {}

storeonce_exc_t::storeonce_exc_t(cnt::CBufReader& reader) {
    Deserialize(reader);
}

void storeonce_exc_t::Initialize(int32_t code) {
    util::errno_keeper_t keepErrno;
    m_code = code;
    const std::string description = GetErrorDescription(code);
    const std::string number = std::to_string(code);
    AddMessage(FormatPlaceholders("%1. Err: %2", {description, number}));
}

void storeonce_exc_t::Serialize(cnt::CBufWriter& writer) const {
    exc::SerializeWithCode(*this, writer, m_code, "Failed to serialize exception.");
}

void storeonce_exc_t::Deserialize(cnt::CBufReader& reader) {
    exc::DeserializeWithCode(*this, reader, m_code, "Failed to deserialize exception.");
}

std::string GetErrorDescription(int32_t code) {
    try {
        const auto api = CStoreOnceLibCtx::Instance()->GetApi();
        if (const char* text = api->osClt_ErrorNumToString(code)) return text;
        logging::storeonce_section.Warning(
            FormatMessage("Failed to get error description for error code [{}].", code),
            exc::runtime_exc_t("The library has no text for this number."));
    } catch (const std::exception& e) {
        logging::storeonce_section.Warning(
            FormatMessage("Failed to get error description for error code [{}].", code), e);
    }
    return "n/a";
}

}  // namespace storeonce
