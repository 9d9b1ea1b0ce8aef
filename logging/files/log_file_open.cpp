/*
 * Finds a path where the process log can be made, then opens and locks the file there.
 * OpenOrReport runs the steps: a callback creates the file or falls back and names the chosen
 * path, OpenLockedLogFile tries that name and its numbered siblings, and a first size check
 * follows. CreateLogFile closes its descriptor again, so the receiver opens the file anew by name.
 * Failures travel as exceptions up to OpenOrReport, which turns them into lines for the caller.
 */
#include "logging/files/log_file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cerrno>

#include "core/exc/errno_exc.h"
#include "core/exc/file_locked_exc.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/files/agent_paths.h"
#include "logging/files/log_rotation.h"
#include "logging/files/numbered_log_name.h"
#include "logging/files/posix_log_file.h"
#include "logging/log.h"
#include "os/paths/checked_folder.h"
#include "os/paths/path_utils.h"

namespace logging {

namespace {

// Closes a descriptor on every way out.
class fd_holder_t {
public:
    // Takes over the descriptor, which must be valid: the destructor closes it without a test.
    explicit fd_holder_t(int fd) : m_fd(fd) {}
    ~fd_holder_t() { ::close(m_fd); }
    // A copy would close the same number twice, perhaps after it was given to another file.
    fd_holder_t(const fd_holder_t&) = delete;
    fd_holder_t& operator=(const fd_holder_t&) = delete;

private:
    int m_fd;
};

// select runs inside the try block, so a failure to find a path is reported in the same way as a
// failure to open it. shownPath serves the message alone and may differ from the path opened.
template <class Open>
boost::shared_ptr<receiver::log_file_t> OpenOrReport(const std::string& shownPath, bool noFollow,
                                                     std::list<std::string>& setupLines, Open select) {
    try {
        std::string chosen;
        select(chosen);
        std::string opened;
        // The shared temporary folder is entered without following links.
        auto receiver = OpenLockedLogFile(chosen, opened, noFollow || IsAgentTempLogPath(chosen));
        // Every file opened here is to become the process log's: limits it was given hold already.
        const std::optional<SLogLimits> limits = log_t::Instance()->GetRotationLimits();
        RotateIfNeededNoThrow(receiver, limits ? &*limits : nullptr);
        return receiver;
    } catch (const std::exception& e) {
        setupLines.push_back("Error: " + FormatPlaceholders("Failed to initialize log [%1].", {shownPath}));
        setupLines.push_back(std::string("Error: ") + e.what());
        return {};
    }
}

}  // namespace

void CreateLogFile(const std::string& path, bool noFollow) {
    // The file is made and examined below the held folder, never through a link at its name: the
    // effective user (root) must not append to, or change the mode of, a file someone else chose.
    const util::CScopedFd folder =
        util::OpenCheckedFolder(CPathUtils::GetParentPath(path), true, kLogFolderMode, "The log folder");
    const std::string name = CPathUtils::GetFileName(path);
    // O_NOFOLLOW makes a link at the name fail with ELOOP, and without O_TRUNC earlier lines stay.
    // The mode given here applies to a newly created file and is cut by the umask, so the mode is
    // settled separately below.
    const int fd =
        ::openat(folder.Get(), name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kLogFileMode);
    if (fd == -1) {
        const int error = errno;
        // With noFollow the opening of the log refuses the link with its own failure; otherwise
        // the path is given up for the next one or the fallback.
        if (noFollow && error == ELOOP) return;
        throw posix::errno_exc_t("Cannot create a log file.", error);
    }
    const fd_holder_t file(fd);
    // The open descriptor is passed, so the check can apply to the very file opened above even if
    // its name has changed hands since.
    posix::CheckAndNarrowLogFile(fd, path, true);
}

// The folder is asked for at every call, so once a private folder has replaced the configured one,
// the private one counts.
bool IsAgentTempLogPath(const std::string& path) {
    return CPathUtils::GetParentPath(path) == posix::GetAgentTempFolder();
}

std::string GetAlternativeLogPath(const std::string& path, std::exception_ptr lastFailure) {
    std::string alternative;
    if (posix::GetAgentTempLogPath(path, alternative)) {
        const std::string folder = CPathUtils::GetParentPath(alternative);
        // The returned handle is dropped at once: the call is made for creating and checking the
        // folder. The file itself appears when the log is opened.
        util::OpenCheckedFolder(folder, true, kAlternativeLogFolderMode, posix::kAgentTempFolderRole);
        return alternative;
    }
    if (lastFailure) std::rethrow_exception(lastFailure);
    throw exc::runtime_exc_t(FormatMessage("Failed to get alternative log path for path '%1'", path));
}

void CreateLogFileOrAlternative(const std::string& path, std::string& chosen, bool noFollow) {
    try {
        CreateLogFile(path, noFollow);
        chosen = path;
    } catch (const std::exception&) {
        // The failure goes along so that a bare name, which has no alternative, reports why its
        // own creation failed.
        chosen = GetAlternativeLogPath(path, std::current_exception());
    }
}

void SelectLogPath(const std::list<std::string>& paths, std::string& chosen, bool noFollow) {
    if (paths.empty()) throw exc::runtime_exc_t("Log paths list is empty.");
    std::exception_ptr lastFailure;
    for (const std::string& path : paths) {
        try {
            CreateLogFile(path, noFollow);
            chosen = path;
            return;
        } catch (const std::exception&) {
            // A later failure replaces the earlier one, so the cause kept is that of the last
            // path.
            lastFailure = std::current_exception();
        }
    }
    // The name comes from the first path but the failure from the last: when "a/x.log" and
    // "b/y.log" both fail, the fallback is x.log in the temporary folder.
    chosen = GetAlternativeLogPath(paths.front(), lastFailure);
}

boost::shared_ptr<receiver::log_file_t> OpenLockedLogFile(const std::string& path, std::string& opened,
                                                          bool noFollow) {
    const posix::SFileOpenParams options = posix::posix_log_file_t::DefaultOptions(noFollow);
    for (int attempt = 0; attempt < kMaxLockedLogAttempts; ++attempt) {
        const std::string name = MakeNumberedLogName(path, attempt);
        try {
            auto receiver = boost::make_shared<posix::posix_log_file_t>(name, options, false);
            // Stored once the receiver holds the file, so a failed attempt leaves opened alone.
            opened = name;
            return receiver;
        } catch (const exc::file_locked_exc_t&) {
            // another holder has it: the next numbered name
        }
    }
    throw exc::runtime_exc_t("All log files are locked.");
}

boost::shared_ptr<receiver::log_file_t> OpenLogFile(const std::list<std::string>& paths, bool noFollow,
                                                    std::list<std::string>& setupLines) {
    // front() must not be called on an empty list; SelectLogPath throws for that case later, where
    // the failure is reported.
    const std::string shown = paths.empty() ? std::string("n/a") : paths.front();
    return OpenOrReport(shown, noFollow, setupLines,
                        [&](std::string& chosen) { SelectLogPath(paths, chosen, noFollow); });
}

boost::shared_ptr<receiver::log_file_t> OpenSingleLogFile(const std::string& path, bool noFollow,
                                                          std::list<std::string>& setupLines) {
    return OpenOrReport(path, noFollow, setupLines,
                        [&](std::string& chosen) { CreateLogFileOrAlternative(path, chosen, noFollow); });
}

}  // namespace logging
