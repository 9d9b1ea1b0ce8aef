/*
 * Implements the read and write streams as thin layers over an open IDDBoostFile. The read stream
 * opens its file in the constructor or is given one; the write stream is normally made by a static
 * function that checks existence, opens the file and passes it on with a sparse limit. In both, a
 * set m_file means open: FinishRead or Close resets it, and later transfers and seeks throw from
 * File(). Most failures are rethrown with the path added, so a caller sees the low-level reason
 * and the operation that hit it.
 */
#include "appliances/ddboost/fs/ddboostfs_streams.h"

#include <cstdio>

#include "appliances/ddboost/storage/storage_operations.h"
#include "core/exc/already_exists_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "fs/log/fs_log_section.h"
#include "fs/ops/chunked_transfer.h"
#include "logging/error_reports.h"
#include "logging/trace.h"

namespace fslib::ddboostfs {

namespace {

// The empty id goes to every storage call here, which keeps streams off the connection cache of
// the operations object.
const ddboost::connection_id_t kUncached{};

}  // namespace

ddboostfs_file_rstream_t::ddboostfs_file_rstream_t(const ddboost::CDDBoostPath::ptr_t& path) : m_path(path) {
    try {
        logging::trace_t trace(fs_section, "Opening file for reading. Path: [" + path->ToLogString() + "]");
        m_file = ddboost::OpenFileForRead(path, kUncached);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to open file for reading. Path: [%1]", path->ToLogString(), e);
    }
}

ddboostfs_file_rstream_t::ddboostfs_file_rstream_t(const ddboost::CDDBoostPath::ptr_t& path, int32_t flags,
                                                   int32_t mode)
    : m_path(path) {
    try {
        // Both buffers fit the widest values: 32 bits take at most 11 octal digits, and the mode
        // text is "0x" plus 16 digits, 18 characters before the terminator.
        char flagText[16];
        char modeText[24];
        std::snprintf(flagText, sizeof(flagText), "%o", static_cast<unsigned>(flags));
        // The mode is widened with its sign: 0644 shows as 0x00000000000001a4, and -1 as sixteen f
        // digits. Flags are shown in octal, with the leading 0 added in the message.
        std::snprintf(modeText, sizeof(modeText), "0x%016llx",
                      static_cast<unsigned long long>(static_cast<int64_t>(mode)));
        logging::trace_t trace(fs_section, "Opening file for reading. Path: [" + path->ToLogString() +
                                               "] Flags: [0" + flagText + "]. Mode: [" + modeText + "]");
        m_file = ddboost::OpenFile(path, flags, mode, false, kUncached);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to open file for reading. Path: [%1]", path->ToLogString(), e);
    }
}

// The path serves only messages and GetPath; it is not compared with the file. A null file gives a
// stream that behaves as closed.
ddboostfs_file_rstream_t::ddboostfs_file_rstream_t(const ddboost::CDDBoostPath::ptr_t& path,
                                                   boost::shared_ptr<ddboost::IDDBoostFile> file)
    : m_path(path), m_file(std::move(file)) {}

// Every use of the handle in this class goes through here, so a call after FinishRead ends in a
// clear error and not in a null dereference. The reference is good only while m_file is set.
ddboost::IDDBoostFile& ddboostfs_file_rstream_t::File() {
    if (!m_file)
        throw exc::runtime_exc_t("The DDBoost file [" + m_path->ToLogString() + "] is already closed.");
    return *m_file;
}

std::string ddboostfs_file_rstream_t::GetPath() {
    return m_path->ToString();
}

stream_size_t ddboostfs_file_rstream_t::GetFileSize() {
    return File().GetSize();
}

void ddboostfs_file_rstream_t::SeekTo(stream_size_t offset) {
    File().SetPosition(offset);
}

size_t ddboostfs_file_rstream_t::Read(void* buffer, size_t count) {
    try {
        // Taken inside the try, so a closed stream is also reported with the file and the size
        // asked for.
        ddboost::IDDBoostFile& file = File();
        // A count of 3221225472 goes out as pieces of 2147483647 and 1073741825 bytes if each is
        // read in full. The buffer must have room for the whole count.
        return TransferInChunks(count, kLargestClientTransfer, [&](uint64_t offset, uint64_t size) {
            return file.Read(static_cast<char*>(buffer) + offset, size);
        });
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Read operation has failed. File: [%1]. Size of data: [%2].",
                              m_path->ToLogString(), static_cast<uint64_t>(count), e);
    }
}

void ddboostfs_file_rstream_t::FinishRead() {
    // Gives up this stream's share of the file; another owner would keep it open. Repeated calls
    // do nothing more, and GetPath still works afterwards.
    m_file.reset();
}

ddboostfs_file_wstream_t::ptr_t ddboostfs_file_wstream_t::CreateNew(const ddboost::CDDBoostPath::ptr_t& path,
                                                                    uint64_t length, bool overwrite,
                                                                    bool zeroingDisabled, bool dspCheck) {
    const std::string shown = path->ToLogString();
    try {
        logging::trace_t trace(fs_section, "Creating DDboost output stream for [" + shown + "].");
        if (ddboost::IsFileExists(path, kUncached)) {
            // Tested before the removal, so a refused call leaves the old file as it was.
            if (!overwrite) throw exc::CAlreadyExistsExc(shown);
            fs_section.MessageFmt("There is DDBoost file [%1]. It will be removed.", shown);
            // The old file is removed rather than reused, so no earlier bytes remain. WriteZeroes
            // depends on that when it skips runs below the limit.
            ddboost::RemoveFile(path, kUncached);
        }
        auto file = ddboost::OpenFileForReadWrite(path, dspCheck, kUncached);
        if (zeroingDisabled) fs_section.Message("Zeroing data on ddboost was disabled");
        // The length is not applied to the file here; it only becomes the sparse limit of the
        // stream.
        return boost::make_shared<ddboostfs_file_wstream_t>(path, file, length);
    } catch (const exc::CAlreadyExistsExc& e) {
        // This handler has to stand before the general one, which would otherwise catch the
        // exception first. The bare throw passes it on unchanged, so callers can tell an existing
        // file from other failures.
        fs_section.MessageFmt("The DDBoost file [%1] already exists: %2", shown, std::string(e.what()));
        throw;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to create file [%1].", shown, e);
    }
}

ddboostfs_file_wstream_t::ptr_t ddboostfs_file_wstream_t::OpenForUpdate(
    const ddboost::CDDBoostPath::ptr_t& path, uint64_t length, bool dspCheck) {
    const std::string shown = path->ToLogString();
    try {
        logging::trace_fail_t trace(fs_section, "Opening existing file [" + shown +
                                                    "] for update. Requested length of the file is [" +
                                                    std::to_string(length) + "] bytes.");
        // Checked explicitly because CreateNew uses the same open call to make files: without
        // this, a missing path could end up as a new file.
        if (!ddboost::IsFileExists(path, kUncached))
            throw exc::runtime_exc_t("DDBoost file '" + shown + "' not found.");
        auto file = ddboost::OpenFileForReadWrite(path, dspCheck, kUncached);
        // Cuts or extends the file before the stream exists, so a failure here reaches the caller
        // as a failed open.
        file->SetSize(length);
        trace.SetOk();
        // With limit 0 the test in WriteZeroes holds for every run, so zeroes are really written.
        // The file may hold older data that skipping would leave in place.
        return boost::make_shared<ddboostfs_file_wstream_t>(path, file, 0);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to open file [%1].", shown, e);
    }
}

ddboostfs_file_wstream_t::ptr_t ddboostfs_file_wstream_t::OpenExisting(
    const ddboost::CDDBoostPath::ptr_t& path, std::optional<uint64_t> expectedLength,
    std::optional<uint64_t> sparseLimit, bool dspCheck) {
    const std::string shown = path->ToLogString();
    try {
        logging::trace_fail_t trace(fs_section, "Opening file stream for existing file [" + shown + "]");
        if (!ddboost::IsFileExists(path, kUncached))
            throw exc::runtime_exc_t("DDBoost file '" + shown + "' not found.");
        auto file = ddboost::OpenFileForReadWrite(path, dspCheck, kUncached);
        // The check runs only if the caller gave a length: with 100 expected and 90 found, the
        // open is refused.
        if (expectedLength) {
            const uint64_t actual = file->GetSize();
            if (actual != *expectedLength)
                throw exc::runtime_exc_t("The actual length [" + std::to_string(actual) + "] of the file [" +
                                         shown + "] differs from the expected [" +
                                         std::to_string(*expectedLength) + "].");
        }
        trace.SetOk();
        // Without a limit every zero run is written. A caller that gives one must know that the
        // file already reads as zeroes wherever runs below it will be skipped.
        return boost::make_shared<ddboostfs_file_wstream_t>(path, file, sparseLimit.value_or(0));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to open file [%1].", shown, e);
    }
}

ddboostfs_file_wstream_t::ddboostfs_file_wstream_t(const ddboost::CDDBoostPath::ptr_t& path,
                                                   boost::shared_ptr<ddboost::IDDBoostFile> file,
                                                   uint64_t sparseLimit)
    : m_path(path), m_file(std::move(file)), m_sparseLimit(sparseLimit) {}

ddboostfs_file_wstream_t::~ddboostfs_file_wstream_t() {
    // An exception leaving a destructor would end the process, so it is only logged. Callers that
    // need to learn of a failed flush must call Close themselves; after that, this call finds
    // nothing to do.
    try {
        Close();
    } catch (const std::exception& e) {
        logging::LogError("Failed to destroy ddboostfs_file_wstream_t", e);
    }
}

ddboost::IDDBoostFile& ddboostfs_file_wstream_t::File() {
    if (!m_file)
        throw exc::runtime_exc_t("The DDBoost file [" + m_path->ToLogString() + "] is already closed.");
    return *m_file;
}

void ddboostfs_file_wstream_t::SeekTo(stream_size_t offset) {
    File().SetPosition(offset);
}

size_t ddboostfs_file_wstream_t::Write(const void* data, size_t count) {
    try {
        ddboost::IDDBoostFile& file = File();
        return TransferInChunks(count, kLargestClientTransfer, [&](uint64_t offset, uint64_t size) {
            // The file's Write takes the size first and the pointer second, the reverse of its
            // Read.
            return file.Write(size, static_cast<const char*>(data) + offset);
        });
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Write operation has failed. File [%1]. Size of data: [%2].",
                              m_path->ToLogString(), static_cast<uint64_t>(count), e);
    }
}

stream_size_t ddboostfs_file_wstream_t::WriteZeroes(size_t count) {
    try {
        ddboost::IDDBoostFile& file = File();
        // With a limit of 4096, 1024 zeroes at position 0 end at 1024 and are skipped, while 1024
        // at 3072 end at 4096 and are written. Writing the run that reaches the limit makes the
        // file get its full length even if it ends in zeroes. A run that crosses the limit is
        // written whole.
        const uint64_t position = file.GetPosition();
        // A run that ends before the final length of a new file reads as zeroes already.
        if (position + count >= m_sparseLimit) return Write(m_zeroes.Get(count), count);
        // Only the position moves, yet the full count is returned, so callers account for a
        // skipped run just like a written one.
        file.MovePosition(count);
        return count;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to write sparse block to the DDBoost file '%1'.", m_path->ToLogString(),
                              e);
    }
}

std::string ddboostfs_file_wstream_t::GetPath() {
    return m_path->ToString();
}

void ddboostfs_file_wstream_t::Flush() {
    // A closed stream is accepted here, unlike in Write or SeekTo, because Close comes through
    // this method and may run again from the destructor.
    if (!m_file) return;
    try {
        m_file->Flush();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Unable to flush file buffers. DDboost File: [%1].", m_path->ToLogString(), e);
    }
}

void ddboostfs_file_wstream_t::Close() {
    try {
        // Flushing comes first, while the handle is still there. If it throws, m_file stays set,
        // so a later Close, or the destructor, tries again.
        Flush();
        m_file.reset();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to close ddboost file stream", e);
    }
}

}  // namespace fslib::ddboostfs
