#include "logging/core_log_hook.h"

#include <boost/make_shared.hpp>

#include "core/util/log_hook.h"
#include "logging/log.h"
#include "logging/log_kind.h"

namespace logging {
namespace {

void WriteCoreLine(ELogKind kind, const std::string& text) noexcept {
    try {
        static const auto unnamed = boost::make_shared<format::line_format_t>();
        log_t::Instance()->Write(kind, 0, unnamed, text);
    } catch (...) {
        // no memory for the format: the core caller has nothing else to fall back to either
    }
}

void WriteCoreError(const std::string& text) noexcept {
    WriteCoreLine(LK_ERROR, text);
}
void WriteCoreWarning(const std::string& text) noexcept {
    WriteCoreLine(LK_WARNING, text);
}

}  // namespace

void InstallCoreLogHook() noexcept {
    util::SetErrorLogHook(&WriteCoreError);
    util::SetWarningLogHook(&WriteCoreWarning);
}

void RemoveCoreLogHook() noexcept {
    util::SetErrorLogHook(nullptr);
    util::SetWarningLogHook(nullptr);
}

}  // namespace logging
