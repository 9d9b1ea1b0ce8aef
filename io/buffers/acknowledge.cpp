#include "io/buffers/acknowledge.h"

#include <boost/make_shared.hpp>
#include <functional>

#include "core/cnt/buf_reader.h"
#include "core/exc/already_exists_exc.h"
#include "core/exc/remote_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/text/number_text.h"
#include "logging/log_section.h"
#include "threads/synch/timing.h"

namespace io {

namespace {

enum : int32_t { kPositive = -1, kError = -2, kAlreadyExists = -3, kErrorWithCode = -4 };
constexpr int32_t kPauseMs = 2000;
constexpr const char* kNegativeFailure = "Failed to send negative acknowledge.";
constexpr const char* kUnknownCode = "Unknown acknowledge code: [%1].";

void WriteWithText(binary_stream_tt& stream, int32_t code, const std::string& text) {
    stream << code;
    stream.WriteString(text);
}

void SendWithText(binary_stream_tt& stream, int32_t code, const std::string& text) {
    try {
        WriteWithText(stream, code, text);
    } catch (const std::exception& e) {
        exc::RethrowWithMessage(kNegativeFailure, e);
    }
}

// Sends, pauses and only logs a failure (once, with the failure's own text).
void SendAndPauseLogged(const std::function<void()>& send) noexcept {
    try {
        send();
        synch::Sleep(kPauseMs);
    } catch (const std::exception& e) {
        logging::default_section.Error(kNegativeFailure, e);
    }
}

struct received_t {
    int32_t code = 0;
    int32_t errorCode = 0;
    std::string text;
};

// Reads the code and, for a negative acknowledge, its fields; false for a code outside the protocol
// (nothing more is read then).
bool Receive(binary_stream_tt& stream, received_t& received) {
    stream >> received.code;
    switch (received.code) {
        case kPositive:
            return true;
        case kErrorWithCode:
            stream >> received.errorCode;
            [[fallthrough]];
        case kError:
        case kAlreadyExists: {
            uint32_t length = 0;
            stream >> length;
            // A peer's length must not allocate more than the bound allows.
            if (length > cnt::GetBufReaderMaxDataSize())
                throw exc::runtime_exc_t("Invalid length of the string '%1'.", length);
            stream.ReadStringBytes(received.text, length);
            return true;
        }
        default:
            return false;
    }
}

boost::shared_ptr<exc::exc_base_t> ExceptionOf(const received_t& received) {
    if (received.code == kAlreadyExists) return boost::make_shared<exc::CAlreadyExistsExc>(received.text);
    return boost::make_shared<exc::CRemoteExc>(received.text, received.errorCode);
}

}  // namespace

void SendPositiveAcknowledge(binary_stream_tt& stream) {
    try {
        stream << int32_t{kPositive};
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to send positive acknowledge.", e);
    }
}

void SendAlreadyExistsAcknowledge(binary_stream_tt& stream, const std::string& text) {
    SendWithText(stream, kAlreadyExists, text);
}

void SendNegativeAcknowledge(binary_stream_tt& stream, const std::string& text) {
    SendWithText(stream, kError, text);
}

void SendNegativeAcknowledgeAndPause(binary_stream_tt& stream, const std::string& text) {
    SendNegativeAcknowledge(stream, text);
    synch::Sleep(kPauseMs);
}

void SendNegativeAcknowledgeNoThrow(binary_stream_tt& stream, const std::string& text) noexcept {
    SendAndPauseLogged([&] { WriteWithText(stream, kError, text); });
}

void SendNegativeAcknowledgeWithCode(binary_stream_tt& stream, const std::string& text,
                                     int32_t code) noexcept {
    SendAndPauseLogged([&] {
        stream << int32_t{kErrorWithCode} << code;
        stream.WriteString(text);
    });
}

void ReceiveAcknowledge(binary_stream_tt& stream) {
    received_t received;
    if (!Receive(stream, received)) throw exc::runtime_exc_t(kUnknownCode, received.code);
    if (received.code != kPositive) ExceptionOf(received)->Throw();
}

bool TryReceiveAcknowledge(binary_stream_tt& stream, boost::shared_ptr<exc::exc_base_t>& error) {
    received_t received;
    if (!Receive(stream, received))
        throw exc::runtime_exc_t(kUnknownCode, static_cast<uint32_t>(received.code));
    if (received.code == kPositive) return true;
    error = ExceptionOf(received);
    return false;
}

bool TryReceiveAcknowledgeText(binary_stream_tt& stream, std::string& text, int32_t& code) {
    received_t received;
    if (!Receive(stream, received)) {
        text = FormatPlaceholders(kUnknownCode, {ToString(received.code)});
        return false;
    }
    if (received.code == kPositive) return true;
    text = received.text;
    if (received.code == kErrorWithCode) code = received.errorCode;
    return false;
}

}  // namespace io
