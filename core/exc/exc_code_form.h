#pragma once

#include <cstdint>

#include "core/exc/exc_base.h"

namespace exc {

// The binary form of every exception that carries one 32-bit code: the base's form, then the code.
// failure is the trace text a failed write or read adds.
void SerializeWithCode(const exc_base_t& exc, cnt::CBufWriter& writer, int32_t code, const char* failure);
// Reads that form into a copy first, so that a blob cut short changes neither exc nor code.
void DeserializeWithCode(exc_base_t& exc, cnt::CBufReader& reader, int32_t& code, const char* failure);

}  // namespace exc
