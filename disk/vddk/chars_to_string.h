#pragma once

#include <string>

namespace disklib::vddk::api::impl {

// A run-time type name made readable by the C++ run time's demangler; text that is no type
// encoding comes back unchanged (so does a null pointer, as an empty text).
std::string CharsToString(const char* typeName);

}  // namespace disklib::vddk::api::impl
