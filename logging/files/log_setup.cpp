#include "logging/files/log_setup.h"

#include <unistd.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <iostream>

#include "core/codec/log_name.h"
#include "core/exc/errno_exc.h"
#include "core/exc/file_locked_exc.h"
#include "logging/files/log_file_open.h"
#include "logging/files/log_rotation.h"
#include "logging/files/path_setting.h"
#include "logging/files/posix_log_file.h"
#include "logging/files/thread_states/thread_states_collection.h"
#include "logging/log.h"
#include "logging/log_section.h"
#include "logging/receiver/log_file.h"
#include "logging/receiver/stdout_log_file.h"
#include "os/paths/fs_functions.h"
#include "os/paths/path_utils.h"
#include "posix/files/new_file.h"
#include "threads/signals/signal_log_settings.h"

namespace logging {

namespace {

std::atomic<bool> g_debug{false};

files::path_setting_t& DefaultLogFolder() {
    static files::path_setting_t folder("/var/log/orsel");
    return folder;
}

files::path_setting_t& TqlLogFolder() {
    static files::path_setting_t folder("/var/log/tqlapi");
    return folder;
}

void SplitTokens(const std::string& text, std::list<std::string>& tokens) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        if (comma > start) tokens.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

// The new file of a recreated log, made by an exclusive open that follows no link: the log's lines
// never go into an entry another user put at the path once the old file went (a link to a file of
// the system). One that appears there meanwhile is removed in its turn, a bounded number of times;
// any other failure (the folder refuses, another holder locks the new file at once) takes the
// ordinary opening of one path, with its alternative and numbered names, which follows no link either.
boost::shared_ptr<receiver::log_file_t> RecreateLogFile(const std::string& path,
                                                        std::list<std::string>& setupLines) {
    posix::SFileOpenParams options = posix::posix_log_file_t::DefaultOptions(true);
    options.disposition = posix::SFileOpenParams::kCreateNew;
    for (int attempt = 1;; ++attempt) {
        try {
            return boost::make_shared<posix::posix_log_file_t>(path, options, false);
        } catch (const posix::errno_exc_t& e) {
            if (e.GetErrno() != EEXIST) break;
            if (attempt >= posix::kCreationAttempts)
                throw posix::errno_exc_t(
                    "Another entry took the log path [%1] each time the one there was removed: no log file "
                    "is made there.",
                    path, EEXIST);
            util::fs_remove_file(path);
        } catch (const exc::file_locked_exc_t&) {
            break;
        }
    }
    return OpenSingleLogFile(path, true, setupLines);
}

}  // namespace

void InstallLogFileServices() noexcept {
    try {
        static const boost::shared_ptr<ILogRotator> rotator = boost::make_shared<log_file_rotator_t>();
        log_t::Instance()->SetRotator(rotator);
    } catch (...) {
        // without memory the log simply keeps growing
    }
    monitoring::InstallThreadStateRegistry();
}

// The size check and the thread-state registry are in place before anything sets the log up.
[[maybe_unused]] static const bool g_logFileServicesInstalled = (InstallLogFileServices(), true);

bool OpenLog(const std::list<std::string>& paths, bool hideSensitive, bool sizeCheck, bool noFollow,
             std::list<std::string>& setupLines) {
    InstallLogFileServices();
    setupLines.push_back("LOG: Initializing log file for process with PID " + std::to_string(::getpid()));
    const boost::shared_ptr<receiver::log_file_t> receiver =
        paths.empty() ? OpenStdoutLog(setupLines) : OpenLogFile(paths, noFollow, setupLines);
    if (!receiver) return false;
    const boost::shared_ptr<log_t> log = log_t::Instance();
    log->SetReceiver(receiver);
    log->SetHideSensitive(hideSensitive);
    log->SetSizeCheck(sizeCheck);
    if (!paths.empty()) posix::SetSignalLogPath(receiver->GetPath());
    return true;
}

void InitLog(const std::string& path, bool debug, bool hideSensitive, bool sizeCheck, bool noFollow) {
    g_debug.store(debug);
    std::list<std::string> paths;
    if (!path.empty()) paths.push_back(path);
    std::list<std::string> setupLines;
    try {
        OpenLog(paths, hideSensitive, sizeCheck, noFollow, setupLines);
    } catch (const std::exception& e) {
        // only a lack of memory gets here; it is reported with the other lines
        setupLines.push_back(std::string("Error: ") + e.what());
    }
    WriteSetupLines(setupLines);
}

bool ParseLogParams(const std::string& params, std::list<std::string>& paths,
                    std::list<std::string>& setupLines, bool& cleanup, bool& noFollow) {
    setupLines.push_back("LOG: Parsing log parameters ...");
    std::list<std::string> tokens;
    SplitTokens(params, tokens);
    bool found = false;
    for (const std::string& token : tokens) {
        if (token == "flush" || token == "cout" || token == "cerr" || token[0] == '+' || token[0] == '-')
            continue;
        if (token == "debug") {
            g_debug.store(true);
        } else if (token == "cleanup") {
            cleanup = true;
        } else if (token == "nofollow") {
            noFollow = true;
        } else {
            paths.push_back(UnpackLogName(token));
            found = true;
        }
    }
    return found;
}

void InitLogFromParams(const std::string& params, bool hideSensitive) {
    std::list<std::string> paths;
    std::list<std::string> setupLines;
    bool cleanup = false;
    bool noFollow = false;
    if (ParseLogParams(params, paths, setupLines, cleanup, noFollow) &&
        OpenLog(paths, hideSensitive, cleanup, noFollow, setupLines))
        setupLines.push_back("LOG: " + GetLogPath());
    else
        setupLines.push_back("LOG: <error, logs disabled>");
    WriteSetupLines(setupLines);
}

void InitLogFromParamsNoThrow(const std::string& params, bool hideSensitive) noexcept {
    try {
        InitLogFromParams(params, hideSensitive);
    } catch (const std::exception& e) {
        try {
            std::cout << "Unable to create log," << e.what() << std::endl;
        } catch (...) {
            // standard output is gone too
        }
    }
}

void RecreateLog() {
    std::list<std::string> setupLines{"LOG: Recreating log file ..."};
    const std::string path = GetLogPath();
    if (path.empty()) return;
    // The old log file goes, never a directory, a device node, a FIFO or a socket that stands at its
    // path: one of them refuses the recreation before the log lets go of it, so it goes on writing.
    util::CheckRemovableFile(path);
    const boost::shared_ptr<log_t> log = log_t::Instance();
    log->SetReceiver({});
    util::fs_remove_file(path);
    const boost::shared_ptr<receiver::log_file_t> receiver = RecreateLogFile(path, setupLines);
    if (!receiver) return;
    log->SetReceiver(receiver);
    WriteSetupLines(setupLines);
}

void WriteSetupLines(const std::list<std::string>& setupLines) noexcept {
    try {
        const log_section_t section;
        for (const std::string& line : setupLines)
            section.Message(line);
    } catch (...) {
        // writing to the log never fails its caller
    }
}

void SetLogLimits(std::uint64_t maxSize, int maxCount) {
    const boost::shared_ptr<log_t> log = log_t::Instance();
    log->SetRotationLimits(maxSize, maxCount);
    log->CheckRotation();
}

void StopLog() {
    log_t::Instance()->Stop();
}

bool IsDebugLog() {
    return g_debug.load();
}

std::string GetLogPath() {
    const boost::shared_ptr<receiver::log_file_t> receiver = log_t::Instance()->GetReceiver();
    return receiver ? receiver->GetPath() : std::string();
}

std::string GetDefaultLogFolder() {
    return DefaultLogFolder().Get();
}

void SetDefaultLogFolder(const std::string& folder) {
    DefaultLogFolder().Set(folder);
}

std::string GetDefaultLogPath(const std::string& fileName) {
    return CPathUtils::JoinPath(GetDefaultLogFolder(), fileName);
}

std::string GetTqlLogFolder() {
    return TqlLogFolder().Get();
}

void SetTqlLogFolder(const std::string& folder) {
    TqlLogFolder().Set(folder);
}

std::string GetTqlLogPath(const std::string& fileName) {
    return CPathUtils::JoinPath(GetTqlLogFolder(), fileName);
}

}  // namespace logging
