/*
 * Implements the read and write streams over an open StoreOnce file, and the two functions that
 * prepare a file for writing. Each stream keeps its own position and passes it with every
 * transfer, which is split into chunks of limited size. Closing a stream drops its file pointer,
 * and later transfers are refused by a shared check. The two opening functions choose the zero
 * limit, which decides whether a write stream may skip zeroes. Errors are rethrown with the
 * operation and the path added to the reason.
 */
#include "appliances/storeonce/fs/storeoncefs_streams.h"

#include <boost/make_shared.hpp>

#include "appliances/storeonce/file_caches.h"
#include "appliances/storeonce/storage_operations.h"
#include "appliances/storeonce/store_once_file.h"
#include "core/exc/already_exists_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "fs/log/fs_log_section.h"
#include "fs/ops/chunked_transfer.h"
#include "logging/error_reports.h"
#include "logging/trace.h"

namespace fslib::storeoncefs {

storeoncefs_file_rstream_t::storeoncefs_file_rstream_t(const storeonce::store_once_path_ptr& path)
    : m_path(path) {
    const std::string shown = path->ToLogString();
    try {
        // The trace lives inside the try: if the open throws, Done is not reached and the log
        // shows the opening as failed.
        logging::trace_t trace(fs_section, "Opening file [" + shown + "] for reading.");
        m_file = storeonce::OpenFile4Read(path);
        trace.Done("File [" + shown + "] was opened.");
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Failed to open file [%1] for reading.", shown, e);
    }
}

// Takes a file that is already open, so nothing is opened or logged here; the path serves for
// messages and GetPath.
storeoncefs_file_rstream_t::storeoncefs_file_rstream_t(const storeonce::store_once_path_ptr& path,
                                                       boost::shared_ptr<storeonce::IStoreOnceFile> file)
    : m_path(path), m_file(std::move(file)) {}

storeonce::IStoreOnceFile& storeoncefs_file_rstream_t::File() {
    return CheckedFile(m_file, m_path);
}

// FinishRead and Close leave a null pointer behind. Going through this check turns a later use
// into an exception that names the file, where a plain dereference would be undefined behaviour.
storeonce::IStoreOnceFile& CheckedFile(const boost::shared_ptr<storeonce::IStoreOnceFile>& file,
                                       const storeonce::store_once_path_ptr& path) {
    if (!file)
        throw exc::runtime_exc_t("The StoreOnce file [" + path->ToLogString() + "] is already closed.");
    return *file;
}

// The position moves by what each chunk really delivered, not by what was asked. After a short
// read, or an exception in a later chunk, it stands right behind the last byte received, and the
// next read goes on from there.
uint64_t ReadAt(storeonce::IStoreOnceFile& file, uint64_t& position, void* buffer, uint64_t count) {
    return TransferInChunks(count, kLargestClientTransfer, [&](uint64_t offset, uint64_t size) {
        const uint64_t n = file.Read(position, static_cast<char*>(buffer) + offset, size);
        position += n;
        return n;
    });
}

void WriteAt(storeonce::IStoreOnceFile& file, uint64_t& position, const void* data, uint64_t count) {
    TransferInChunks(count, kLargestClientTransfer, [&](uint64_t offset, uint64_t size) {
        const uint64_t n = file.Write(position, size, static_cast<const char*>(data) + offset);
        // Moves before the check below, so the position also counts the bytes of a short write
        // that is about to be reported.
        position += n;
        // A short read is an ordinary result at the end of a file, but a short write means lost
        // data, so it throws.
        if (n != size)
            throw exc::runtime_exc_t("The file wrote " + std::to_string(n) + " of " + std::to_string(size) +
                                     " bytes.");
        return n;
    });
}

std::string storeoncefs_file_rstream_t::GetPath() {
    return m_path->ToStringA();
}

stream_size_t storeoncefs_file_rstream_t::GetFileSize() {
    return File().GetSize();
}

// Just sets the position for the next read; neither the size nor the state of the file is checked
// here.
void storeoncefs_file_rstream_t::SeekTo(stream_size_t offset) {
    m_position = offset;
}

size_t storeoncefs_file_rstream_t::Read(void* buffer, size_t count) {
    try {
        // File() is called inside the try, so reading after FinishRead is reported with the same
        // path and size as a failed transfer.
        return ReadAt(File(), m_position, buffer, count);
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Read operation has failed. File: [%1]. Size of data: [%2].",
                                m_path->ToLogString(), static_cast<uint64_t>(count), e);
    }
}

// After this Read and GetFileSize throw, while GetPath still works because it needs the path
// alone.
void storeoncefs_file_rstream_t::FinishRead() {
    m_file.reset();
}

// A zeroLimit of 0 turns skipping off, since no run of zeroes can end below 0.
storeoncefs_file_wstream_t::storeoncefs_file_wstream_t(const storeonce::store_once_path_ptr& path,
                                                       boost::shared_ptr<storeonce::IStoreOnceFile> file,
                                                       uint64_t zeroLimit)
    : m_path(path), m_file(std::move(file)), m_zeroLimit(zeroLimit) {}

// An exception must not leave a destructor, so a failing close is just logged here. A caller who
// has to know that the data was flushed must call Close itself; the destructor then finds no file
// and does nothing.
storeoncefs_file_wstream_t::~storeoncefs_file_wstream_t() {
    try {
        Close();
    } catch (const std::exception& e) {
        logging::LogError("Failed to destroy storeoncefs_file_wstream_t", e);
    }
}

storeonce::IStoreOnceFile& storeoncefs_file_wstream_t::File() {
    return CheckedFile(m_file, m_path);
}

void storeoncefs_file_wstream_t::SeekTo(stream_size_t offset) {
    m_position = offset;
}

size_t storeoncefs_file_wstream_t::Write(const void* data, size_t count) {
    try {
        WriteAt(File(), m_position, data, count);
        // WriteAt either writes everything or throws, so the full count is correct here.
        return count;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Write operation has failed. File [%1]. Size of data: [%2].",
                              m_path->ToLogString(), static_cast<uint64_t>(count), e);
    }
}

// With a limit of 1000 and the position at 0, a run of 500 is skipped, while a run of 1000 is sent
// because the comparison is strict. Skipping relies on an object that began empty: over existing
// data the old bytes would stay, which is why streams opened for update get a limit of 0.
stream_size_t storeoncefs_file_wstream_t::WriteZeroes(size_t count) {
    try {
        // A run that ends below the size asked for a new object reads as zeroes already.
        if (m_position + count < m_zeroLimit) {
            // The position has to move although nothing is sent, so that the next write leaves the
            // gap in front of it: after 500 skipped zeroes, three bytes go to 500 to 502.
            m_position += count;
            return count;
        }
        // A run that reaches the limit is sent whole, including its part below the limit. Write
        // moves the position.
        return Write(m_zeroes.Get(count), count);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to write sparse block to the HP StoreOnce file '%1'.",
                              m_path->ToLogString(), e);
    }
}

std::string storeoncefs_file_wstream_t::GetPath() {
    return m_path->ToStringA();
}

void storeoncefs_file_wstream_t::Flush() {
    // Returns quietly on a closed stream, unlike a write; this is what lets Close be called more
    // than once.
    if (!m_file) return;
    try {
        m_file->Flush();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Unable to flush file buffers. StoreOnce File: [%1].", m_path->ToLogString(),
                              e);
    }
}

void storeoncefs_file_wstream_t::Close() {
    try {
        // The flush has to come first, as it does nothing once the pointer is gone. If it throws,
        // the file is kept, and a later Close, at the latest the one in the destructor, tries
        // again.
        Flush();
        m_file.reset();
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Failed to close storeonce file stream", e);
    }
}

boost::shared_ptr<storeoncefs_file_wstream_t> OpenFileForUpdate(const storeonce::store_once_path_ptr& path,
                                                                uint64_t length) {
    const std::string shown = path->ToLogString();
    try {
        logging::trace_fail_t trace(fs_section, "Opening existing file [" + shown +
                                                    "] for update. Requested length of the file is [" +
                                                    std::to_string(length) + "] bytes.");
        // Has to precede the open: OpenFile4Write also serves to create new objects, so it cannot
        // be relied on to report a missing one.
        if (!storeonce::IsFileExist(path))
            throw exc::runtime_exc_t("StoreOnce file '" + shown + "' not found.");
        auto file = storeonce::OpenFile4Write(path);
        // The size decides between three cases: 100 bytes with 40 asked are cut to 40, 40 bytes
        // with 90 asked stay 40 with a message in the log, and equal sizes need nothing.
        const uint64_t size = file->GetSize();
        if (length < size)
            file->SetSize(length);
        else if (size < length)
            fs_section.Message("Inserting sparse data on StoreOnce was disabled");
        // Old content may lie under any run of zeroes, so the limit is 0 and zeroes are really
        // written.
        auto stream = boost::make_shared<storeoncefs_file_wstream_t>(path, file, 0);
        // Comes last, so that a failure in the resize or in making the stream leaves the trace
        // without its mark of success.
        trace.SetOk();
        return stream;
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Failed to open file [%1].", shown, e);
    }
}

boost::shared_ptr<storeoncefs_file_wstream_t> CreateOutputStream(const storeonce::store_once_path_ptr& path,
                                                                 uint64_t size, bool overwrite) {
    const std::string shown = path->ToLogString();
    logging::trace_t trace(fs_section, "Creating StoreOnce output stream for [" + shown + "].");
    try {
        // Replacing means deleting and opening anew, so no old byte can show through zeroes that
        // the stream skips. Once the delete is done the old content is gone, even if a later step
        // fails.
        if (storeonce::IsFileExist(path)) {
            if (!overwrite) throw exc::CAlreadyExistsExc(shown);
            fs_section.Message("There is StoreOnce file [" + shown + "]. It will be removed.");
            storeonce::DeleteFile(path);
        }
        auto file = storeonce::OpenFile4Write(path);
        // The object keeps size 0: the zero limit stands for the size asked.
        fs_section.Message("Zeroing data on StoreOnce was disabled");
        auto stream = boost::make_shared<storeoncefs_file_wstream_t>(path, file, size);
        trace.Done("Output stream was successfully created.");
        return stream;
    } catch (const exc::CAlreadyExistsExc&) {
        // Goes on unchanged, so a caller can tell a refusal from other failures by its type. This
        // handler has to stand before the general one, which would add its own text.
        throw;
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Failed to create file [%1].", shown, e);
    }
}

}  // namespace fslib::storeoncefs
