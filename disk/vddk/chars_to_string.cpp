#include "disk/vddk/chars_to_string.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace disklib::vddk::api::impl {

std::string CharsToString(const char* typeName) {
    if (!typeName) return std::string();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(typeName, nullptr, nullptr, &status), &std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(typeName);
}

}  // namespace disklib::vddk::api::impl
