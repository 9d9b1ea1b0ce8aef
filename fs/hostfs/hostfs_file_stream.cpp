#include "fs/hostfs/hostfs_file_stream.h"

#include <sys/stat.h>

#include <boost/make_shared.hpp>
#include <cerrno>

#include "core/exc/already_exists_exc.h"
#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "fs/log/fs_log_section.h"
#include "logging/trace.h"
#include "os/paths/fs_functions.h"
#include "posix/files/copy_to_new_file.h"
#include "posix/files/entry_kind.h"
#include "posix/files/file_open_params.h"
#include "posix/files/nfs_retry.h"
#include "posix/files/sys_calls.h"

namespace fslib::hostfs {

posix::posix_file_ptr_t CreateExclusive(const std::string& path, stream_size_t size, mode_t permissions) {
    posix::SFileOpenParams params;
    params.disposition = posix::SFileOpenParams::kCreateNew;
    params.access = posix::SFileOpenParams::kAccessRead | posix::SFileOpenParams::kAccessWrite;
    params.flags = posix::SFileOpenParams::kNoFollow;
    params.preallocateSize = size;
    try {
        // Mode 0 asks the open for its default (0666): a file that may have no bit is made for its
        // owner alone, and loses those bits at once.
        const auto file = posix::posix_file_t::OpenFile(util::str_t(path), params,
                                                        permissions != 0 ? permissions : S_IRUSR | S_IWUSR);
        if (permissions == 0 && posix::SysCalls().fchmod(file->GetFd(), 0) != 0) {
            const int error = errno;
            // The file is this open's: it goes with the refusal.
            posix::TakeBackCreatedFile(*file, posix::IdentifyCreatedFile(*file));
            throw posix::errno_exc_t("POSIX: Failed to set the permissions of file [%1].", path, error);
        }
        return file;
    } catch (const posix::errno_exc_t& e) {
        if (e.GetErrno() == EEXIST) throw exc::CAlreadyExistsExc(path);
        throw;
    }
}

namespace {

// An existing regular file for writing, never through a final symbolic link; the open does not wait
// for a FIFO's reader or a device, which are refused: a creation makes nothing in them. opened gets
// what the descriptor is open on.
posix::posix_file_ptr_t OpenExistingNoFollow(const std::string& path, opened_file_t& opened) {
    // Looked at before it is opened: some devices act on an open, refused or not. (A directory and a
    // link refuse the open itself.) A node renamed over the path after this look is opened (without
    // waiting, never as the process's terminal) and refused by the descriptor's look below.
    struct stat looked {};
    if (posix::NfsRetry::lstat(path.c_str(), &looked) == 0 && !S_ISREG(looked.st_mode) &&
        !S_ISLNK(looked.st_mode) && !S_ISDIR(looked.st_mode))
        throw exc::runtime_exc_t(posix::NotRegularFileText(looked.st_mode, path));
    posix::SFileOpenParams params;
    params.access = posix::SFileOpenParams::kAccessRead | posix::SFileOpenParams::kAccessWrite;
    params.flags = posix::SFileOpenParams::kNoFollow | posix::SFileOpenParams::kNoWaitingOpen;
    posix::posix_file_ptr_t file;
    try {
        file = posix::posix_file_t::OpenFile(util::str_t(path), params);
    } catch (const posix::errno_exc_t& e) {
        // A link put there since the path was looked at.
        if (e.GetErrno() == ELOOP) exc::RethrowWithMessage(posix::LinkAtTargetText(path), e);
        // A socket cannot be opened at all (ENXIO): said as what it is.
        struct stat entry {};
        if (e.GetErrno() == ENXIO && posix::NfsRetry::lstat(path.c_str(), &entry) == 0 &&
            S_ISSOCK(entry.st_mode))
            throw exc::runtime_exc_t(posix::NotRegularFileText(entry.st_mode, path));
        throw;
    }
    const std::optional<opened_file_t> found = OpenedFileOf(file->GetFd());
    if (!found) throw posix::errno_exc_t("Failed to read the status of the existing file [%1].", path, errno);
    if (!found->IsRegular()) throw exc::runtime_exc_t(posix::NotRegularFileText(found->mode, path));
    opened = *found;
    return file;
}

// The copy's source is never the older file that its target's creation empties or removes, nor a
// file a fail-over of its stream would read instead.
void RefuseCopySource(const std::string& path, const std::optional<opened_file_t>& older,
                      const std::optional<copy_source_t>& copySource) {
    if (!copySource || !older) return;
    bool read = copySource->file && older->IsSameFile(*copySource->file);
    for (const opened_file_t& alternative : copySource->failover)
        read = read || older->IsSameFile(alternative);
    if (read)
        throw posix::errno_exc_t("The copy's target [%1] is its source [%2].", path, copySource->path,
                                 EEXIST);
}

// The permission bits of a new file: 0640, less those the copy's source lacks.
mode_t NewFileBits(const std::optional<copy_source_t>& copySource) {
    return copySource && copySource->file ? 0640 & copySource->file->mode : 0640;
}

// An older file a copy reuses for its target is narrowed by the one rule of every copy (no one reads
// it whom the source keeps out), before it is emptied, so that a refusal leaves it as it was.
void NarrowReusedTarget(const posix::posix_file_t& file, const opened_file_t& target, const std::string& path,
                        const std::optional<copy_source_t>& copySource) {
    if (!copySource || !copySource->file) return;
    posix::NarrowCopyTarget(file.GetFd(), target.Access(), copySource->file->Access(), path,
                            copySource->path);
}

// Adds to lines the one that says what went with an older entry the creation removed.
void AddRemovedEntry(std::string& lines, const std::string& path, const posix::removed_entry_t& removed,
                     const char* work) {
    const std::string line = posix::RemovedEntryLine(path, removed, work);
    if (line.empty()) return;
    if (!lines.empty()) lines += "\n";
    lines += line;
}

}  // namespace

// Read stream.

hostfs_file_rstream_t::hostfs_file_rstream_t(const std::string& path, bool lock) : m_path(path) {
    try {
        logging::trace_fail_t trace(fs_section, FormatMessage("Opening file [%1] for reading.", path));
        posix::SFileOpenParams params;  // an existing file, for reading
        params.flags = posix::SFileOpenParams::kNoWaitingOpen;
        m_file = posix::posix_file_t::OpenFile(util::str_t(path), params);
        if (lock) m_lock = hostfs_file_lock_t::Make(m_file);
        trace.SetOk();
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Failed to open file [%1] for reading.", path, e);
    }
}

hostfs_file_rstream_t::~hostfs_file_rstream_t() {
    // The file reference first: a lock's own reference keeps the descriptor until the lock goes.
    m_file.reset();
    m_lock.reset();
}

const posix::posix_file_ptr_t& hostfs_file_rstream_t::File() const {
    if (!m_file)
        throw exc::runtime_exc_t(FormatMessage("Reading of file [%1] has already finished.", m_path));
    return m_file;
}

stream_size_t hostfs_file_rstream_t::GetFileSize() {
    return File()->GetSize();
}

void hostfs_file_rstream_t::SeekTo(stream_size_t offset) {
    File()->SetPosition(static_cast<int64_t>(offset));
}

size_t hostfs_file_rstream_t::Read(void* buffer, size_t count) {
    try {
        size_t total = 0;
        while (total < count) {
            const size_t piece = std::min(count - total, kMaxTransferPiece);
            const size_t n = File()->Read(static_cast<char*>(buffer) + total, piece);
            total += n;
            if (n < piece) break;
        }
        return total;
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Read operation has failed. File: [%1]. Size of data: [%2].", m_path, count,
                                e);
    }
}

void hostfs_file_rstream_t::FinishRead() {
    m_file.reset();
}

std::optional<opened_file_t> hostfs_file_rstream_t::OpenedFile() {
    if (!m_file) return std::nullopt;
    return OpenedFileOf(m_file->GetFd());
}

// Write stream.

hostfs_file_wstream_t::hostfs_file_wstream_t(posix::posix_file_ptr_t file,
                                             boost::shared_ptr<filesys::host_file_object_t> object,
                                             stream_size_t sizeLimit)
    : m_file(std::move(file)),
      m_object(std::move(object)),
      m_path(m_file->GetFilePath().GetUtf8String()),
      m_sizeLimit(sizeLimit) {}

hostfs_file_wstream_t::~hostfs_file_wstream_t() {
    if (!m_object) return;
    try {
        Close();
    } catch (const std::exception& e) {
        fs_section.Error(e);
    }
}

boost::shared_ptr<hostfs_file_wstream_t> hostfs_file_wstream_t::CreateNew(
    const std::string& path, stream_size_t size, bool overwrite, bool useExisting, bool verbose,
    const std::optional<copy_source_t>& copySource) {
    posix::posix_file_ptr_t file;
    // The file this creation made or emptied: taken back when a later step fails.
    posix::file_identity_t created;
    posix::removed_entry_t removed;
    try {
        const auto trace = logging::CreateTrace(!verbose, fs_section,
                                                FormatMessage("Creating output stream for [%1]...", path));
        // A symbolic link, a dangling one too, is an entry of its own: never created or written
        // through, and replaced itself when the creation overwrites.
        struct stat found {};
        const bool linked = posix::NfsRetry::lstat(path.c_str(), &found) == 0 && S_ISLNK(found.st_mode);
        if (linked || util::fs_object_exists(path)) {
            if (!overwrite) {
                exc::CAlreadyExistsExc exists(path);
                if (linked) exists.AddMessage(posix::LinkAtTargetText(path));
                throw exists;
            }
            if (linked) fs_section.Message(posix::LinkAtTargetText(path) + " The link itself is replaced.");
            if (useExisting && !linked) {
                if (verbose) fs_section.Message(FormatMessage("Using existing file [%1].", path));
                opened_file_t older;
                file = OpenExistingNoFollow(path, older);
                RefuseCopySource(path, older, copySource);
                NarrowReusedTarget(*file, older, path, copySource);
            } else {
                if (verbose)
                    fs_section.Message(FormatMessage("There is file [%1]. It will be removed.", path));
                // The removal goes by name: what the name gives is all there is to look at.
                struct stat entry {};
                const bool looked = posix::NfsRetry::lstat(path.c_str(), &entry) == 0;
                if (looked) RefuseCopySource(path, opened_file_t::Of(entry), copySource);
                // Only a file or a link: a directory, a FIFO, a device or a socket refuses the creation.
                util::fs_remove_file(path);
                if (looked) removed = posix::removed_entry_t::Of(entry);
            }
        }
        boost::shared_ptr<filesys::host_file_object_t> object;
        if (file) {
            object = boost::make_shared<filesys::host_file_object_t>(path, file, !verbose);
            // The older file is the creation's once it is emptied, not before.
            const posix::file_identity_t found = posix::IdentifyCreatedFile(*file);
            object->DoResize(0);
            created = found;
            created.emptied = true;
        } else {
            if (verbose) fs_section.Message(FormatMessage("Creating new file [%1].", path));
            file = CreateExclusive(path, size, NewFileBits(copySource));
            object = boost::make_shared<filesys::host_file_object_t>(path, file, !verbose);
            created = posix::IdentifyCreatedFile(*file);
        }
        object->DoResize(size);
        auto stream = boost::make_shared<hostfs_file_wstream_t>(file, object, size);
        stream->m_created = created;
        stream->m_removed = removed;
        trace->Ok();
        return stream;
    } catch (const exc::CAlreadyExistsExc& e) {
        fs_section.Message("File already exists in hostfs_file_wstream_t::CreateNew()");
        // Something appeared at the path once the older file was removed: the failure says that the
        // older file is gone all the same.
        posix::RethrowNamingLeftovers(posix::RemovedEntryLine(path, removed, "creation"), e);
    } catch (const std::exception& e) {
        std::string left = file ? posix::TakeBackCreatedFile(*file, created) : std::string();
        AddRemovedEntry(left, path, removed, "creation");
        try {
            posix::RethrowNamingLeftovers(left, e);
        } catch (const std::exception& named) {
            exc::RethrowWithMessage("Failed to create file [%1].", path, named);
        }
    }
}

boost::shared_ptr<hostfs_file_wstream_t> hostfs_file_wstream_t::OpenForUpdate(const std::string& path,
                                                                              stream_size_t length) {
    try {
        logging::trace_fail_t trace(
            fs_section,
            FormatMessage(
                "Opening  existing file for update [%1]. Requested length of the file is [%2] bytes.", path,
                length));
        const auto file = posix::posix_file_t::OpenFile4ReadWrite(util::str_t(path));
        file->SetSize(length);
        auto object = boost::make_shared<filesys::host_file_object_t>(path, file);
        auto stream = boost::make_shared<hostfs_file_wstream_t>(file, object, 0);
        trace.SetOk();
        return stream;
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Failed to open file [%1].", path, e);
    }
}

boost::shared_ptr<hostfs_file_wstream_t> hostfs_file_wstream_t::OpenExisting(
    const std::string& path, std::optional<stream_size_t> expectedLength,
    std::optional<stream_size_t> sizeLimit) {
    try {
        logging::trace_fail_t trace(fs_section,
                                    FormatMessage("Opening file stream for existing file [%1]", path));
        const auto file = posix::posix_file_t::OpenFile4ReadWrite(util::str_t(path));
        if (expectedLength) {
            const uint64_t actual = file->GetSize();
            if (actual != *expectedLength)
                throw exc::runtime_exc_t(
                    FormatMessage("The actual length [%1] of the file [%2] differs from the expected [%3].",
                                  actual, path, *expectedLength));
        }
        auto object = boost::make_shared<filesys::host_file_object_t>(path, file);
        auto stream = boost::make_shared<hostfs_file_wstream_t>(file, object, sizeLimit.value_or(0));
        trace.SetOk();
        return stream;
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Failed to open file [%1].", path, e);
    }
}

const boost::shared_ptr<filesys::host_file_object_t>& hostfs_file_wstream_t::Object() const {
    if (!m_object) throw exc::runtime_exc_t(FormatMessage("The stream of file [%1] is closed.", m_path));
    return m_object;
}

void hostfs_file_wstream_t::SeekTo(stream_size_t offset) {
    m_position = static_cast<stream_size_t>(m_file->SetPosition(static_cast<int64_t>(offset)));
}

void hostfs_file_wstream_t::WriteAt(const void* data, size_t count) {
    const auto& object = Object();
    size_t done = 0;
    while (done < count) {
        const size_t piece = std::min(count - done, kMaxTransferPiece);
        object->DoWrite(m_position, static_cast<const char*>(data) + done, static_cast<uint32_t>(piece));
        m_position += piece;
        m_writtenEnd = std::max(m_writtenEnd, m_position);
        done += piece;
    }
}

size_t hostfs_file_wstream_t::Write(const void* data, size_t count) {
    try {
        WriteAt(data, count);
        return count;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Write operation has failed. File [%1]. Size of data: [%2].", m_path, count, e);
    }
}

stream_size_t hostfs_file_wstream_t::WriteZeroes(size_t count) {
    try {
        // Skipped only where the file is known to read as zeroes: below the size it was made with
        // and where this stream has not written yet (a seek back over its own data must write).
        if (m_position + count < m_sizeLimit && m_position >= m_writtenEnd) {
            Object();
            m_file->SetPosition(static_cast<int64_t>(m_position + count));
            m_position += count;
            return count;
        }
        WriteZeroChunks(m_zeroes, count, [&](const void* zeroes, size_t n) { WriteAt(zeroes, n); });
        return count;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to write sparse block to the file.", e);
    }
}

void hostfs_file_wstream_t::Flush() {
    if (!m_object) return;
    try {
        m_object->DoFlush();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Unable to flush file buffers. File: [%1].", m_path, e);
    }
}

void hostfs_file_wstream_t::Close() {
    if (!m_object) return;
    try {
        if (m_flushOnClose) Flush();
    } catch (const std::exception& e) {
        // The object stays: a later Close or the destructor tries again.
        exc::RethrowWithTrace("Failed to close hostfs file stream", e);
    }
    m_object.reset();
}

void hostfs_file_wstream_t::CloseFile() {
    Close();
    m_lock.reset();
    if (m_file->GetFd() != -1) m_file->Close();
}

std::string hostfs_file_wstream_t::TakeBack(const char* work) noexcept {
    m_flushOnClose = false;
    m_object.reset();
    std::string left = posix::TakeBackCreatedFile(*m_file, m_created, work);
    try {
        AddRemovedEntry(left, m_path, m_removed, work);
    } catch (...) {
        // The lines are what the failure can say; a text that cannot be made is left out.
    }
    m_created = posix::file_identity_t();
    m_removed = posix::removed_entry_t();
    return left;
}

void hostfs_file_wstream_t::Lock() {
    m_lock = hostfs_file_lock_t::Make(m_file);
}

}  // namespace fslib::hostfs
