/*
 * Turns an errno value into an exception whose first part is the system's text and whose second is
 * the caller's message. The constructors with a format fill in the placeholders, then delegate to
 * the one that takes a finished message.
 */
#include "core/exc/errno_exc.h"

#include <cstring>

#include "core/format/format_message.h"
#include "core/util/errno_keeper.h"

namespace posix {

std::string GetErrnoText(int error) {
    char buffer[256] = {};
    // The GNU form returns a pointer to the text, in the buffer or in static storage.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    // The text may lie in the local buffer, so it is copied into the returned string before the
    // buffer goes away.
    if (text != nullptr) return text;
    return "POSIX error: " + std::to_string(error);
}

errno_exc_t::errno_exc_t(int error) : m_errno(error) {
    // Looking up the text and allocating strings can change errno; the keeper protects the
    // caller's value meanwhile.
    util::errno_keeper_t keeper;
    AddMessage(GetErrnoText(error));
}

errno_exc_t::errno_exc_t(const std::string& message, int error) : m_errno(error) {
    util::errno_keeper_t keeper;
    // Parts show in the order they are added, so the system's text has to go in first.
    AddMessage(GetErrnoText(error));
    AddMessage(message);
}

errno_exc_t::errno_exc_t(std::string_view format, const std::string& arg1, int error)
    : errno_exc_t(FormatPlaceholders(format, {arg1}), error) {}

errno_exc_t::errno_exc_t(std::string_view format, const std::string& arg1, const std::string& arg2, int error)
    : errno_exc_t(FormatPlaceholders(format, {arg1, arg2}), error) {}

errno_exc_t::errno_exc_t(std::string_view format, const std::string& arg1, const std::string& arg2,
                         const std::string& arg3, int error)
    : errno_exc_t(FormatPlaceholders(format, {arg1, arg2, arg3}), error) {}

}  // namespace posix
