#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "core/exc/exc_base.h"
#include "io/devices/binary_stream.h"

// The acknowledge protocol: one side answers a request with a positive acknowledge or a negative one
// that carries the reason, so that the asking side can raise it as its own failure. On the wire an
// int32 code (-1 positive, -2 error, -3 already exists, -4 error with a code), then for -4 the int32
// error code, then for -2..-4 the text as a uint32 length and its bytes. The functions write and read
// only the acknowledge; framing is the caller's. They keep no state.
namespace io {

// Failures are rethrown with "Failed to send positive acknowledge." as a trace part.
void SendPositiveAcknowledge(binary_stream_tt& stream);
// Failures are rethrown with "Failed to send negative acknowledge." as a message part.
void SendAlreadyExistsAcknowledge(binary_stream_tt& stream, const std::string& text);
void SendNegativeAcknowledge(binary_stream_tt& stream, const std::string& text);
// Then pauses 2000 ms (synch::Sleep), unless the sending failed.
void SendNegativeAcknowledgeAndPause(binary_stream_tt& stream, const std::string& text);
// As SendNegativeAcknowledgeAndPause, but a failure is only logged.
void SendNegativeAcknowledgeNoThrow(binary_stream_tt& stream, const std::string& text) noexcept;
// -4 with the code, then the 2000 ms pause; a failure is only logged.
void SendNegativeAcknowledgeWithCode(binary_stream_tt& stream, const std::string& text,
                                     int32_t code) noexcept;

// Returns on a positive acknowledge; throws exc::CRemoteExc (with the code of -4, else 0) or
// exc::CAlreadyExistsExc for a negative one, and "Unknown acknowledge code: [<signed code>]." for
// any other code. A text longer than the buffer reader's bound is refused before it is read.
void ReceiveAcknowledge(binary_stream_tt& stream);
// True on a positive acknowledge (error untouched); false with the exception ReceiveAcknowledge would
// throw stored in error. An unknown code throws, naming it as an unsigned number.
bool TryReceiveAcknowledge(binary_stream_tt& stream, boost::shared_ptr<exc::exc_base_t>& error);
// True on a positive acknowledge; false with the text (and for -4 the code) of a negative one, or the
// unknown-code text. Only the stream's own failures are thrown.
bool TryReceiveAcknowledgeText(binary_stream_tt& stream, std::string& text, int32_t& code);

}  // namespace io
