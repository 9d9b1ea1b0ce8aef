#include "disk/vddk/vddk_message_text.h"

#include <cstdarg>

#include "disk/core/disklib_context.h"

namespace disklib::vddk {

namespace {
// The provider converts a log call (format and arguments); a message already formatted is passed
// as the one argument of "%s".
std::string FormatThrough(IVddkOperations& provider, const char* format, ...) {
    va_list args;
    va_start(args, format);
    struct SEnd {
        va_list& args;
        ~SEnd() { va_end(args); }
    } end{args};
    return provider.FormatLogCall(format, args);
}
}  // namespace

std::string ConvertVddkMessage(const std::string& text) {
    const IVddkOperations::ptr_t provider = CDiskLibContext::Instance()->GetVddkOperations();
    return FormatThrough(*provider, "%s", text.c_str());
}

}  // namespace disklib::vddk
