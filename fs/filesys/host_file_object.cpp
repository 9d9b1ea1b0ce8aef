/*
 * Implements a file object over one shared POSIX file and a browser that opens such objects under
 * a root folder. Each transfer fetches the file through File, which throws once the object is
 * closed, then passes an explicit offset and stores the end of the transfer in m_position. The ngi
 * methods start from that stored position, while the Do methods take their offset from the caller.
 * The browser turns a name into a path with ResolvePath before it opens or checks anything, and
 * its failures are rethrown with the path in the text.
 */
#include "fs/filesys/host_file_object.h"

#include <boost/make_shared.hpp>
#include <cwctype>
#include <exception>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/text/encoding.h"
#include "logging/log_section.h"
#include "os/paths/fs_functions.h"

namespace filesys {

namespace {

bool IsDot(const std::wstring& folder) {
    return folder == L".";
}

// Where an adopted file stands: the object's position starts there.
uint64_t StartOf(const posix::posix_file_ptr_t& file) {
    // A null file gives position 0, so adopting one does not crash here; the object then simply
    // behaves as closed.
    return file ? static_cast<uint64_t>(file->GetPosition()) : 0;
}

}  // namespace

posix::posix_file_ptr_t OpenHostFile(const std::wstring& path, bool readOnly, bool noCache, bool asyncRead) {
    const util::str_t name(path);
    if (readOnly)
        return noCache ? posix::posix_file_t::OpenFile4ReadDirect(name, false, asyncRead)
                       : posix::posix_file_t::OpenFile4Read(name, false, asyncRead);
    return noCache ? posix::posix_file_t::OpenFile4ReadWriteDirect(name, asyncRead)
                   : posix::posix_file_t::OpenFile4ReadWrite(name, asyncRead);
}

void ThrowFileClosed(const char* word, const std::string& name) {
    throw exc::runtime_exc_t(FormatMessage(
        "Failed to perform [%1] operation on file '%2': File already closed", std::string(word), name));
}

host_file_object_t::host_file_object_t(const std::wstring& path, bool readOnly)
    : m_file(OpenHostFile(path, readOnly, false, false)) {
    SetPath(path);
    LogOpened(FormatMessage("File '%1' opened (read_only: %2)", ToString(), std::string(BoolText(readOnly))));
}

host_file_object_t::host_file_object_t(const std::wstring& path, bool readOnly, bool noCache, bool quiet)
    : m_file(OpenHostFile(path, readOnly, noCache, false)), m_quiet(quiet) {
    SetPath(path);
    LogOpened(FormatMessage("File '%1' opened (read_only: %2, no_cache: %3)", ToString(),
                            std::string(BoolText(readOnly)), std::string(BoolText(noCache))));
}

// The parameter is empty once moved from, so StartOf reads the member instead. That works because
// m_file is declared before m_position and is therefore initialised first.
host_file_object_t::host_file_object_t(const std::wstring& path, posix::posix_file_ptr_t file, bool quiet)
    : m_file(std::move(file)), m_quiet(quiet), m_position(StartOf(m_file)) {
    // SetPath has to come before any use of ToString, which builds its text from the stored path.
    SetPath(path);
    LogOpened(FormatMessage("File '%1' opened (assign)", util::str_t(path).GetUtf8String()));
}

host_file_object_t::host_file_object_t(const std::string& path, posix::posix_file_ptr_t file, bool quiet)
    : m_file(std::move(file)), m_quiet(quiet), m_position(StartOf(m_file)) {
    SetPath(path);
    LogOpened(FormatMessage("File '%1' opened (assign)", path));
}

host_file_object_t::host_file_object_t(const util::str_t& path, posix::posix_file_ptr_t file)
    : m_file(std::move(file)), m_position(StartOf(m_file)) {
    SetPath(path);
    LogOpened(FormatMessage("File '%1' opened (assign)", path.GetUtf8String()));
}

// The closing line belongs to destruction, not to DoClose: an object closed early still logs it
// once, when it is destroyed. It uses the HostFile{...} form even for adopted files, whose opening
// line shows the bare path.
host_file_object_t::~host_file_object_t() {
    if (!m_quiet) logging::cli_section.Message(FormatMessage("File '%1' closed", ToString()));
}

void host_file_object_t::LogOpened(const std::string& text) const {
    if (!m_quiet) logging::cli_section.Message(text);
}

// Hands out a reference to the member, not a share of its own, so DoClose must not run while
// another thread is still inside a transfer.
const posix::posix_file_ptr_t& host_file_object_t::File(const char* word) const {
    if (!m_file)
        throw exc::runtime_exc_t(
            FormatMessage("Failed to perform [%1] operation on file '%2': File already closed",
                          std::string(word), ToString()));
    return m_file;
}

std::string host_file_object_t::ToString() const {
    return "HostFile{" + GetStrPath().GetUtf8String() + "}";
}

uint64_t host_file_object_t::DoGetSize() {
    return File("size")->GetSize();
}

// A read past the end is no failure here: at offset 6 of a 10-byte file, asking for 8 returns 4
// and leaves the position at 10.
uint32_t host_file_object_t::DoRead(uint64_t offset, void* buffer, uint32_t length) {
    const auto n = static_cast<uint32_t>(File("read")->ReadAt(buffer, length, offset));
    m_position = offset + n;
    return n;
}

uint32_t host_file_object_t::DoWrite(uint64_t offset, const void* data, uint32_t length) {
    File("write")->WriteAt(data, length, offset);
    m_position = offset + length;
    return length;
}

bool host_file_object_t::DoClose() {
    // Drops only this object's share; an adopted file stays open while its creator still holds a
    // pointer. Closing twice is harmless.
    m_file.reset();
    return true;
}

void host_file_object_t::DoResize(uint64_t newSize) {
    File("resize")->SetSize(newSize);
}

void host_file_object_t::DoFlush() {
    File("flush")->Flush();
}

// Leaves m_position where it was, unlike DoWrite.
uint32_t host_file_object_t::DoWriteZeroes(uint64_t offset, uint64_t length) {
    posix::posix_file_t::SparseFileSetZeroData(File("writeZeroes"), offset, length);
    return static_cast<uint32_t>(length);
}

void host_file_object_t::ngiRead(void* buffer, uint32_t length) {
    // The position is loaded once, so that the transfer and the update after it work from the same
    // value.
    const uint64_t position = m_position;
    const size_t n = File("read")->ReadAt(buffer, length, position);
    // Set before the length check, so a short read moves the position too: from 8 in a 10-byte
    // file, asking for 4 gets 2 bytes, leaves 10 and then throws.
    m_position = position + n;
    if (n != length)
        throw exc::runtime_exc_t(
            FormatMessage("Failed to read data from file '%1' (length: %2)", ToString(), length));
}

void host_file_object_t::ngiWrite(const void* data, uint32_t length) {
    const uint64_t position = m_position;
    File("write")->WriteAt(data, length, position);
    m_position = position + length;
}

uint64_t host_file_object_t::GetPosition() {
    // Called only for its closed check; the result is not needed.
    File("position");
    return m_position;
}

// Touches only the stored number, with no check against the file size, so a position past the end
// shows up at the next transfer.
void host_file_object_t::ngiSeek(uint64_t position) {
    File("seek");
    m_position = position;
}

// Does not update m_position, so a later ngiRead is unaffected by it.
void host_file_object_t::ReadAsync(uint64_t offset, void* buffer, uint32_t length,
                                   const boost::shared_ptr<io::io_async_task_t>& task) {
    File("read")->ReadAsync(buffer, length, offset, task);
}

host_file_browser_t::host_file_browser_t(const std::wstring& root, bool readOnly, bool noCache)
    : m_readOnly(readOnly), m_noCache(noCache), m_root(root) {}

std::wstring host_file_browser_t::ResolvePath(const std::wstring& root, const std::wstring& name) {
    const size_t slash = name.rfind(L'/');
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : name.substr(0, slash);
    const std::wstring base = slash == std::wstring::npos ? name : name.substr(slash + 1);
    // Only the part before the last slash decides. "x/a.vhd" has folder "x" and is returned whole,
    // while "/a.vhd" has an empty folder and lands below the root despite its leading slash.
    if (!folder.empty() && !IsDot(folder)) return name;
    return root + L"/" + base;
}

int32_t host_file_browser_t::GetRegularItemType(const std::wstring& root, const std::wstring& name) {
    util::file_short_stat_t stat;
    if (!util::fs_short_stat(ResolvePath(root, name), &stat)) return kItemNone;
    if (stat.isDirectory) return kItemDirectory;
    // Something that is neither directory nor regular file, such as a FIFO, counts as absent here,
    // whereas GetItemType reports it as a file.
    return stat.isFile ? kItemFile : kItemNone;
}

int32_t host_file_browser_t::GetItemType(const std::wstring& path) {
    try {
        util::file_short_stat_t stat;
        if (!util::fs_short_stat(ResolvePath(path), &stat)) return kItemNone;
        return stat.isDirectory ? kItemDirectory : kItemFile;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Host File Browser: Failed to check whether item '%1' exists.",
                              ::WideToMultiByteNoThrow(path), e);
    }
}

filesys_object_ptr_t host_file_browser_t::CreateOrOpenFileByFullPath(const std::wstring& path) {
    try {
        return boost::make_shared<host_file_object_t>(path, m_readOnly, m_noCache);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Host File Browser: Failed to create file '%1'.",
                              ::WideToMultiByteNoThrow(path), e);
    }
}

filesys_browser_ptr_t host_file_browser_t::CloneReadOnly() {
    // Keeps the root and the cache setting, so names resolve to the same paths as in this browser.
    return boost::make_shared<host_file_browser_t>(m_root, true, m_noCache);
}

}  // namespace filesys
