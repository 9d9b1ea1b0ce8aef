#include "core/exc/runtime_exc.h"

#include "core/util/safe_string.h"

namespace exc {

namespace detail {

bool HasPlaceholder(const char* text) noexcept {
    if (!text) return false;
    for (const char* p = text; *p; ++p) {
        if (p[0] == '%' && p[1] >= '0' && p[1] <= '9') return true;
        if (p[0] == '{' && p[1] == '}') return true;
    }
    return false;
}

std::string_view FormatView(const char* format) noexcept {
    return format ? std::string_view(format) : "<null>";
}

}  // namespace detail

runtime_exc_t::runtime_exc_t(const std::string& message) : exc_base_t(message) {}

runtime_exc_t::runtime_exc_t(const char* message) : exc_base_t(SafeString(message)) {}

runtime_exc_t::runtime_exc_t(const std::string& message, int32_t code) : exc_base_t(message), m_code(code) {}

}  // namespace exc
