#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "logging/receiver/log_file.h"
#include "posix/files/file_open_params.h"

namespace posix {

class posix_file_t;

// What a log file must be before anything is written to it or its mode is touched, checked on
// the descriptor opened without following a link: a regular file of the effective user (one that
// another user made at the log's name, or a device or folder there, would take root's lines).
// Its mode is then narrowed to at most 0640 through that descriptor, or with exact set to 0640. Throws exc::runtime_exc_t
// "The log file [<path>] is not used: it is not a regular file of the agent's user.", and
// posix::errno_exc_t "Failed to examine log file [<path>]." / "Failed to set permissions of log
// file [<path>].".
void CheckAndNarrowLogFile(int fd, const std::string& path, bool exact);

// The process log in a file on disk. It holds an exclusive, non-blocking flock on the file for
// its whole life, so two processes, or two receivers of one process, never write one log file
// (the opening of log files tries numbered names until one can be locked). Blocks are appended;
// Compress moves the whole content into a gzip archive and empties the file in place, keeping the
// descriptor and the lock.
//
// No lock of its own: once installed, the process log calls it under the log's mutex.
class posix_log_file_t : public logging::receiver::log_file_t {
public:
    // Opens the file below its folder (which must pass util::OpenCheckedFolder, and is held while
    // the file is opened, so nothing renamed on the way changes what is reached) without following
    // a link at its name, whatever options say (a link there fails with ELOOP), creating a missing
    // file with mode 0640 before the umask and never truncating; CheckAndNarrowLogFile; locks the
    // file, then moves to its end. Of options only what they add to reading, writing and
    // appending counts. Throws exc::file_locked_exc_t when another holder has the
    // lock, posix::errno_exc_t "Failed to lock file [<path>]." for other lock failures, and the
    // file layer's failure when the file cannot be opened. With nameLockHolders the locked failure
    // names the holders that /proc shows (one reading of /proc/locks); the opener that tries
    // numbered names until one is free has no use for them.
    posix_log_file_t(const std::string& path, const SFileOpenParams& options, bool nameLockHolders = true);
    // With DefaultOptions(false).
    explicit posix_log_file_t(const std::string& path);
    ~posix_log_file_t() override;
    posix_log_file_t(const posix_log_file_t&) = delete;
    posix_log_file_t& operator=(const posix_log_file_t&) = delete;

    // Open always, read and write, append; noFollow asks for no symbolic link as the last
    // component, which the log file refuses anyway.
    static SFileOpenParams DefaultOptions(bool noFollow);

    void Write(const std::string& block) override;
    const std::string& GetPath() const override;
    const std::string& GetEol() const override { return m_eol; }
    std::uint64_t GetSize() override;
    // Copies the file into the writer in pieces of 1 MiB, finishes and checks the archive, and
    // only then empties the file. On any failure the file is left as it was; the failure carries
    // "Cannot compress log file. Log: [<path>].".
    void Compress(const boost::shared_ptr<util::zip_writer_t>& writer) override;

private:
    std::string m_path;
    std::string m_eol = "\n";
    boost::shared_ptr<posix_file_t> m_file;  // the lock belongs to its descriptor
};

}  // namespace posix
