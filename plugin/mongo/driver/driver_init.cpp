#include "plugin/mongo/driver/driver_init.h"

#include <mongoc/mongoc.h>

#include <cctype>
#include <mutex>
#include <string>

#include "core/format/format_message.h"
#include "plugin/mongo/mongo_lib_section.h"

namespace mongo::driver {
namespace {

// The text of a driver line as the log may keep it: the user information of a connection URI
// ("scheme://user:password@") is cut out, and a line that speaks of a password is not kept at all.
std::string WithoutSecrets(std::string text) {
    for (std::size_t scheme = text.find("://"); scheme != std::string::npos;
         scheme = text.find("://", scheme + 3)) {
        const std::size_t from = scheme + 3;
        const std::size_t at = text.find('@', from);
        const std::size_t end = text.find_first_of("/ \t\"'", from);
        if (at != std::string::npos && (end == std::string::npos || at < end))
            text.replace(from, at - from, "***");
    }
    std::string lower = text;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("password") != std::string::npos || lower.find("pwd") != std::string::npos)
        return "(a line that may hold a secret, not logged)";
    return text;
}

// The driver's own lines go to the plug-in's log at their level, never to the host's standard
// output or error (the driver's default). Trace lines are dropped: they are far too many and
// they show wire traffic. Called on any thread; the log section serialises itself.
void ForwardDriverLine(mongoc_log_level_t level, const char* domain, const char* message, void*) {
    if (level == MONGOC_LOG_LEVEL_TRACE) return;
    try {
        const std::string text = FormatMessage("Driver [%1]: %2", domain != nullptr ? domain : "",
                                               WithoutSecrets(message != nullptr ? message : ""));
        switch (level) {
            case MONGOC_LOG_LEVEL_ERROR:
            case MONGOC_LOG_LEVEL_CRITICAL:
                mongo_lib_section.Error(text);
                break;
            case MONGOC_LOG_LEVEL_WARNING:
                mongo_lib_section.Warning(text);
                break;
            case MONGOC_LOG_LEVEL_MESSAGE:
            case MONGOC_LOG_LEVEL_INFO:
                mongo_lib_section.Info(text);
                break;
            default:
                mongo_lib_section.Debug(text);
                break;
        }
    } catch (...) {
        // A line that cannot be logged is lost; the driver's call goes on.
    }
}

}  // namespace

void EnsureDriverInitialized() {
    static std::once_flag once;
    std::call_once(once, [] {
        mongoc_log_set_handler(&ForwardDriverLine, nullptr);
        mongoc_init();
    });
}

}  // namespace mongo::driver
