#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "core/text/str.h"
#include "fs/filesys/filesys_browser.h"
#include "fs/filesys/filesys_object.h"
#include "posix/files/posix_file.h"

namespace filesys {

// Opens a local file for a host file object by its flags (never creates one); direct I/O falls back
// to the page cache where the file system refuses it.
posix::posix_file_ptr_t OpenHostFile(const std::wstring& path, bool readOnly, bool noCache, bool asyncRead);
// "true" or "false", as the open lines write flags.
inline const char* BoolText(bool value) {
    return value ? "true" : "false";
}
// "Failed to perform [<word>] operation on file '<name>': File already closed".
[[noreturn]] void ThrowFileClosed(const char* word, const std::string& name);

// A file object over one local file, held as a shared POSIX file: opened here (read-only or
// read-write, with or without the page cache) or adopted from its creator. Every transfer is
// positioned (pread/pwrite): the object keeps its own current position (where an adopted file stood
// at first), which DoRead leaves after the bytes read and DoWrite after the bytes written, as a seek
// and a transfer of the file would, and which the descriptor's own position never follows. After
// Close every operation but ToString, DoClose and ReadAsync's check fails with
// "Failed to perform [<word>] operation on file '<name>': File already closed". Open and close lines
// go to "cli" unless quiet. One thread at a time, except the positioned transfers DoRead, DoWrite and
// ReadAsync, which any number of threads may make at once (a disk's reads beside the bitmap loads of
// its asynchronous reads): each reads or writes at its own offset, so they take no lock; the
// position they leave is then the last one's.
class host_file_object_t : public filesys_object_t {
public:
    host_file_object_t(const std::wstring& path, bool readOnly);
    host_file_object_t(const std::wstring& path, bool readOnly, bool noCache, bool quiet = false);
    host_file_object_t(const std::wstring& path, posix::posix_file_ptr_t file, bool quiet = false);
    host_file_object_t(const std::string& path, posix::posix_file_ptr_t file, bool quiet = false);
    host_file_object_t(const util::str_t& path, posix::posix_file_ptr_t file);
    ~host_file_object_t() override;

    uint64_t DoGetSize() override;
    uint32_t DoRead(uint64_t offset, void* buffer, uint32_t length) override;
    uint32_t DoWrite(uint64_t offset, const void* data, uint32_t length) override;
    bool DoClose() override;
    std::string ToString() const override;
    void DoResize(uint64_t newSize) override;
    void DoFlush() override;
    uint32_t DoWriteZeroes(uint64_t offset, uint64_t length) override;
    void ngiRead(void* buffer, uint32_t length) override;
    void ngiWrite(const void* data, uint32_t length) override;
    uint64_t GetPosition() override;
    void ngiSeek(uint64_t position) override;
    // The POSIX file's asynchronous read: the task hears of the count or the failure. A closed object
    // fails with the [read] text and leaves the task alone.
    void ReadAsync(uint64_t offset, void* buffer, uint32_t length,
                   const boost::shared_ptr<io::io_async_task_t>& task) override;

    bool IsOpen() const { return static_cast<bool>(m_file); }

protected:
    // The open file, or the closed failure naming the operation's word.
    const posix::posix_file_ptr_t& File(const char* word) const;

private:
    void LogOpened(const std::string& text) const;

    posix::posix_file_ptr_t m_file;
    bool m_quiet = false;
    std::atomic<uint64_t> m_position{0};
};

// Opens host file objects under a root folder. Does not change after construction: any thread.
class host_file_browser_t : public filesys_browser_t {
public:
    host_file_browser_t(const std::wstring& root, bool readOnly, bool noCache = false);

    // A bare name, or one in "." (or with an empty folder part), is taken below the root; any other
    // path is left as it is.
    static std::wstring ResolvePath(const std::wstring& root, const std::wstring& name);
    std::wstring ResolvePath(const std::wstring& name) const { return ResolvePath(m_root, name); }

    // The item type of a name resolved below root where only directories and regular files count
    // (the rule of the reopening and the aligned browsers).
    static int32_t GetRegularItemType(const std::wstring& root, const std::wstring& name);

    int32_t GetItemType(const std::wstring& path) override;
    filesys_object_ptr_t CreateOrOpenFile(const std::wstring& path) override {
        return CreateOrOpenFileByFullPath(ResolvePath(path));
    }
    filesys_object_ptr_t CreateOrOpenFileByFullPath(const std::wstring& path) override;
    std::wstring GetDescription() override { return L"Host file system browser"; }
    bool IsReadOnly() override { return m_readOnly; }
    filesys_browser_ptr_t CloneReadOnly() override;
    bool IsNoCache() const { return m_noCache; }

private:
    bool m_readOnly;
    bool m_noCache;
    std::wstring m_root;
};

}  // namespace filesys
