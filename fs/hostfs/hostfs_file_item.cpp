/*
 * Carries the file item interface over to a POSIX file and provides the functions that open or
 * create such items. Operations on the contents go through File(), which turns use after Close
 * into an exception, while the path and the read-only flag stay available. The open functions wrap
 * a failure in a message with the path and pass the verbose flag on, so that an item's closing is
 * logged as its opening was.
 */
#include "fs/hostfs/hostfs_file_item.h"

#include <boost/make_shared.hpp>

#include "core/exc/already_exists_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "fs/hostfs/hostfs_file_stream.h"
#include "fs/log/fs_log_section.h"
#include "os/paths/fs_functions.h"

namespace fslib::hostfs {

// m_path is read from m_file, not from the moved-from parameter; this works because the class
// declares m_file before m_path. The file must not be null.
hostfs_file_item_t::hostfs_file_item_t(posix::posix_file_ptr_t file, bool readOnly, bool verbose)
    : m_file(std::move(file)),
      m_path(m_file->GetFilePath().GetUtf8String()),
      m_readOnly(readOnly),
      m_verbose(verbose) {}

hostfs_file_item_t::~hostfs_file_item_t() {
    try {
        // An exception leaving a destructor would end the process, so a failed close is only
        // logged.
        Close();
    } catch (const std::exception& e) {
        fs_section.Error("~hostfs_file_item_t()");
        fs_section.Error(e);
    }
}

const posix::posix_file_ptr_t& hostfs_file_item_t::File() const {
    if (!m_file) throw exc::runtime_exc_t(FormatMessage("File [%1] is already closed.", m_path));
    return m_file;
}

std::string hostfs_file_item_t::GetPath() {
    return m_path;
}

stream_size_t hostfs_file_item_t::Write(SWriteRequest request) {
    const auto& file = File();
    // The three callbacks write data, write zeroes and skip a hole; PerformWriteRequest picks by
    // the request's mode.
    return PerformWriteRequest(
        request,
        [&](const void* data, uint64_t size) {
            file->Write(static_cast<size_t>(size), data);
            return size;
        },
        [&](uint64_t size) {
            WriteZeroChunks(m_zeroes, size, [&](const void* zeroes, size_t n) { file->Write(n, zeroes); });
            return size;
        },
        [&](uint64_t size) {
            // At position 3 of a 3-byte file, a hole of 5 ends at 8, so the file grows to 8. At
            // position 0 of a 10-byte file, a hole of 2 only moves the position: SetSize there
            // would cut the file.
            const auto end = static_cast<uint64_t>(file->GetPosition()) + size;
            if (end > file->GetSize()) file->SetSize(end);
            file->SetPosition(static_cast<int64_t>(end));
        });
}

size_t hostfs_file_item_t::Read(void* buffer, size_t count) {
    return File()->Read(buffer, count);
}

void hostfs_file_item_t::SetPosition(stream_size_t offset) {
    File()->SetPosition(static_cast<int64_t>(offset));
}

stream_size_t hostfs_file_item_t::GetPosition() {
    return static_cast<stream_size_t>(File()->GetPosition());
}

void hostfs_file_item_t::SetSize(stream_size_t size) {
    File()->SetSize(size);
}

stream_size_t hostfs_file_item_t::GetSize() {
    return File()->GetSize();
}

void hostfs_file_item_t::Flush() {
    File()->Flush();
}

void hostfs_file_item_t::Close() {
    // Makes a second Close harmless, which the destructor relies on after an explicit one.
    if (!m_file) return;
    if (m_verbose) fs_section.Message(FormatMessage("Closing file. Path: [%1]", m_path));
    m_file.reset();
}

file_item_ptr_t OpenFileItem4Read(const std::string& path, bool verbose) {
    try {
        auto file = posix::posix_file_t::OpenFile4Read(util::str_t(path));
        if (verbose) fs_section.Message(FormatMessage("File was opened for read. Path: [%1]", path));
        return boost::make_shared<hostfs_file_item_t>(std::move(file), true, verbose);
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Failed to open file for reading. Path: [%1]", path, e);
    }
}

file_item_ptr_t OpenFileItem4Write(const std::string& path, bool verbose) {
    try {
        auto file = posix::posix_file_t::OpenFile4ReadWrite(util::str_t(path));
        if (verbose) fs_section.Message(FormatMessage("File was opened for write. Path: [%1]", path));
        return boost::make_shared<hostfs_file_item_t>(std::move(file), false, verbose);
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Failed to open file for writing. Path: [%1]", path, e);
    }
}

file_item_ptr_t CreateNewFileItem(const std::string& path, bool verbose) {
    try {
        // Gives both ways of finding an existing entry the same text.
        const auto alreadyExists = [&] {
            return exc::runtime_exc_t(FormatMessage("File already exist. Path: [%1]", path));
        };
        // This test alone settles nothing, as another process may create the entry right after it;
        // the exclusive creation below decides.
        if (util::fs_object_exists(path)) throw alreadyExists();
        posix::posix_file_ptr_t file;
        try {
            file = CreateExclusive(path, 0);
        } catch (const exc::CAlreadyExistsExc&) {
            throw alreadyExists();  // it appeared after the test
        }
        if (verbose) fs_section.Message(FormatMessage("File was created and opened. Path: [%1]", path));
        return boost::make_shared<hostfs_file_item_t>(std::move(file), false, verbose);
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Failed to create file [%1]", path, e);
    }
}

void CreateEmptyFileItem(const std::string& path, bool verbose) {
    // The returned item is a temporary, destroyed at the end of this statement, which closes the
    // file; with verbose set, the creation and the closing are both logged.
    CreateNewFileItem(path, verbose);
}

}  // namespace fslib::hostfs
