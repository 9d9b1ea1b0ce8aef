#include "disk/vddk/vddk_callbacks.h"

#include <array>
#include <cstdio>

#include "core/format/format_message.h"
#include "core/text/no_case.h"
#include "core/text/strings.h"
#include "disk/vddk/vddk_log.h"
#include "disk/vddk/vddk_message_text.h"
#include "logging/error_reports.h"
#include "os/paths/path_utils.h"

namespace disklib::vddk::api::impl {

namespace {

constexpr size_t kMessageBufferSize = 4095;
constexpr size_t kFragmentMaxLength = 6;

// Lines the library repeats for every request at its default verbosity.
constexpr std::array<const char*, 8> kNoise = {
    "SSL_VerifyX509",       "SSLVerifyIsEnabled", "[IncConnectionCount]", "[PopPendingConnection]",
    "[DecConnectionCount]", "Request started",    "Request completed",    "Received soap response from"};

// The fragment a thread's last message left behind; gone with its thread.
thread_local std::string t_pendingFragment;

}  // namespace

std::string FormatVddkMessage(const char* format, va_list args) {
    if (!format) return std::string();
    char buffer[kMessageBufferSize];
    const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (written < 0) return std::string();
    return std::string(buffer);
}

std::vector<std::string> SplitVddkMessage(const std::string& text) {
    std::string converted = ConvertVddkMessage(text);
    converted = TrimRight(ReplaceAll(converted, "\r\n", "\n"), "\n");
    if (converted.empty()) return {};
    if (converted.size() <= kFragmentMaxLength && StartsWithNoCase(converted, "0x")) {
        t_pendingFragment += converted;
        return {};
    }
    std::vector<std::string> entries;
    if (!t_pendingFragment.empty()) {
        entries.push_back(std::move(t_pendingFragment));
        t_pendingFragment.clear();
    }
    entries.push_back(std::move(converted));
    return entries;
}

bool IsVddkMessageFiltered(const std::string& text) {
    const int32_t level = GetVddkLogLevel();
    if (level == 0) return true;
    if (level == 3) return false;
    if (ContainsString(text, "trivia")) return true;
    if (level == 1)
        for (const char* noise : kNoise)
            if (ContainsString(text, noise)) return true;
    return false;
}

void VddkLogFunc(const char* format, va_list args) {
    try {
        const std::string text = FormatVddkMessage(format, args);
        if (IsVddkMessageFiltered(text)) return;
        for (const std::string& entry : SplitVddkMessage(text)) {
            vdl_section.Info(FormatMessage("[vddk] %1", entry));
            if (ContainsString(text, "Could not load default plugins"))
                vdl_section.Warning(
                    FormatMessage("Failed to load library from path %1.", CPathUtils::GetCurrentDirectory()));
        }
    } catch (const std::exception& e) {
        logging::LogError(e);
    }
}

void VddkWarnFunc(const char* format, va_list args) {
    try {
        for (const std::string& entry : SplitVddkMessage(FormatVddkMessage(format, args)))
            vdl_section.Warning(FormatMessage("[vddk] warn %1", entry));
    } catch (const std::exception& e) {
        logging::LogError(e);
    }
}

void VddkPanicFunc(const char* format, va_list args) {
    try {
        for (const std::string& entry : SplitVddkMessage(FormatVddkMessage(format, args)))
            vdl_section.Error(FormatMessage("[vddk] Fatal VDDK error: %1", entry));
        vdl_section.Info(
            FormatMessage("Current working directory was %1.", CPathUtils::GetCurrentDirectory()));
    } catch (const std::exception& e) {
        logging::LogError(e);
    }
}

void VddkSilentLogFunc(const char*, va_list) {}

}  // namespace disklib::vddk::api::impl
