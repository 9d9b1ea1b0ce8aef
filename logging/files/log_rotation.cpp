#include "logging/files/log_rotation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cerrno>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "logging/files/zip_writer.h"
#include "os/paths/fs_functions.h"
#include "posix/files/checked_removal.h"

namespace logging {

namespace {

// Like the log files: the archives hold the same text.
constexpr mode_t kArchiveMode = 0640;
constexpr int kArchiveLevel = 9;
const std::string kArchiveExtension = ".log.gz";

// Takes back the archive this rotation made (made: its status, nullptr where it could not be read),
// checked once moved aside: an entry put at its path meanwhile is not ours and stays.
void RemoveArchiveMade(const std::string& archive, const struct stat* made) noexcept {
    try {
        posix::RemoveCheckedEntry(archive, [made](const struct stat& entry) {
            return made == nullptr || (entry.st_dev == made->st_dev && entry.st_ino == made->st_ino);
        });
    } catch (...) {
        // Without memory for the names the archive stays; the rotation's own failure is what is told.
    }
}

// Archives P into P.gz. The older archives are shifted only when P.gz is taken: after a failed
// rotation left no archive there, the next attempt does not push the older ones out again.
void Archive(const boost::shared_ptr<receiver::log_file_t>& receiver, const std::string& archive,
             int maxCount) {
    if (util::fs_object_exists(archive)) util::AgeFiles(archive, kArchiveExtension, maxCount);
    const int fd = CreateArchiveFile(archive);
    // Which file the archive is, for its take-back: an entry put at its path meanwhile is not ours.
    struct stat made {};
    const bool known = ::fstat(fd, &made) == 0;
    boost::shared_ptr<util::zip_writer_t> writer;
    try {
        writer = boost::make_shared<util::zip_writer_t>(fd, archive, kArchiveLevel);
        receiver->Compress(writer);
        if (!writer->IsComplete()) writer->Finish();
    } catch (...) {
        // An archive that is not whole goes (it is ours: created exclusively above); a whole one
        // stays, whatever happened to the log file after it was written.
        const bool complete = writer && writer->IsComplete();
        writer.reset();
        if (!complete) RemoveArchiveMade(archive, known ? &made : nullptr);
        throw;
    }
}

}  // namespace

int CreateArchiveFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kArchiveMode);
    if (fd == -1) {
        const int error = errno;
        throw posix::errno_exc_t("Cannot create a log file.", error);
    }
    // The descriptor is the new file itself, so no link can redirect the change.
    if (::fchmod(fd, kArchiveMode) != 0) {
        const int error = errno;
        struct stat made {};
        const bool known = ::fstat(fd, &made) == 0;
        ::close(fd);
        RemoveArchiveMade(path, known ? &made : nullptr);
        throw posix::errno_exc_t("Failed to set permissions.", error);
    }
    return fd;
}

bool RotateIfNeeded(const boost::shared_ptr<receiver::log_file_t>& receiver, const SAgentLogLimits& limits) {
    try {
        const std::uint64_t size = receiver->GetSize();
        if (limits.maxSize == 0 || size < limits.maxSize) return false;
        Archive(receiver, receiver->GetPath() + ".gz", limits.maxCount);
        return true;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Unable to validate log size limit. Log path: [%1].", receiver->GetPath(), e);
    }
}

bool RotateIfNeeded(const boost::shared_ptr<receiver::log_file_t>& receiver) {
    const SAgentLogLimits* limits = nullptr;
    try {
        limits = TryGetAgentLogLimits();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Unable to validate log size limit. Log path: [%1].", receiver->GetPath(), e);
    }
    // Asked again while this thread reads the limits (the reader logs): no check this time.
    if (limits == nullptr) return false;
    return RotateIfNeeded(receiver, *limits);
}

bool RotateIfNeeded(const boost::shared_ptr<receiver::log_file_t>& receiver, const SLogLimits* given) {
    if (given == nullptr) return RotateIfNeeded(receiver);
    SAgentLogLimits limits;
    limits.valid = true;
    limits.maxSize = given->maxSize;
    limits.maxCount = CapLogCount(given->maxCount);
    return RotateIfNeeded(receiver, limits);
}

void RotateIfNeededNoThrow(const boost::shared_ptr<receiver::log_file_t>& receiver,
                           const SLogLimits* given) noexcept {
    try {
        RotateIfNeeded(receiver, given);
    } catch (...) {
        // the log opens all the same; the next size check tries again
    }
}

bool log_file_rotator_t::RotateIfNeeded(const boost::shared_ptr<receiver::log_file_t>& receiver,
                                        const SLogLimits* limits) {
    return logging::RotateIfNeeded(receiver, limits);
}

}  // namespace logging
