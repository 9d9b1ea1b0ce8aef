// A shared library that carries its own copy of the module-path lookup, so the tests can ask it
// where it was loaded from. Each entry point answers for the library it lives in.

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <exception>
#include <string>

#include "os/system/own_module_path.h"

namespace {

char* FailingRealPath(const char*, char*) {
    errno = ENOENT;
    return nullptr;
}

}  // namespace

// The path (or the failure's text) into out, cut to size - 1 bytes and ended with a zero; returns
// the full length. With failRealPath the lookup runs as if realpath could not resolve the name.
extern "C" __attribute__((visibility("default"))) std::size_t zu_own_module_path(int failRealPath, char* out,
                                                                                 std::size_t size) {
    std::string text;
    const util::RealPathFn previous = util::SetOwnModuleRealPath(failRealPath ? &FailingRealPath : nullptr);
    try {
        text = util::GetOwnModulePath();
    } catch (const std::exception& e) {
        text = std::string("failure: ") + e.what();
    }
    util::SetOwnModuleRealPath(previous);
    if (size > 0) {
        const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    }
    return text.size();
}
