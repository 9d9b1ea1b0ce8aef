#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "logging/receiver/log_file.h"
#include "posix/files/file_open_params.h"

namespace posix {

class posix_file_t;

// The process log in a file on disk. It holds an exclusive, non-blocking flock on the file for
// its whole life, so two processes, or two receivers of one process, never write one log file
// (the opening of log files tries numbered names until one can be locked). Blocks are appended;
// Compress moves the whole content into a gzip archive and empties the file in place, keeping the
// descriptor and the lock.
//
// No lock of its own: once installed, the process log calls it under the log's mutex.
class posix_log_file_t : public logging::receiver::log_file_t {
public:
    // Opens (creating a missing file with mode 0640 before the umask, never truncating), narrows
    // the mode of a file of the effective user to at most 0640, locks the file, then moves to its
    // end. Throws exc::file_locked_exc_t when another holder has the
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

    // Open always, read and write, append; noFollow refuses a symbolic link as the last component.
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
