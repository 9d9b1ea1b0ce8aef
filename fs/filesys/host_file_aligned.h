#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fs/filesys/filesys_browser.h"
#include "fs/filesys/filesys_object.h"
#include "io/buffers/aligned_bounce_buffer.h"
#include "posix/files/posix_file.h"
#include "threads/synch/stack_lock.h"

namespace filesys {

// A host file that always uses direct I/O. A transfer whose offset, length and buffer address are
// whole alignment units goes straight between the caller's buffer and the file, in chunks of at most
// 2 MiB; any other is served through a 2 MiB bounce buffer: widened to whole alignment units, moved
// in chunks, and the bytes around a partial unit read before the unit is written. The alignment is
// the file's direct-I/O unit, else the block device's logical block size, else 512; 1 where the file
// system refused direct I/O. Must be owned by a boost::shared_ptr: an asynchronous read keeps it
// alive.
//
// Threads: every transfer is positioned (pread/pwrite), never through the POSIX file's position, so
// any number of threads may read at once, synchronously or not: each read goes straight into the
// caller's buffer or through a bounce block of its own. Writes go one at a time under m_writeLock (a
// lock taken last, under which nothing is waited for): one that patches partial units reads them
// into the object's bounce buffer first, and a write beside it into the same unit would be lost. Open
// and Close are for one thread at a time.
class host_file_object_aligned_t : public filesys_object_t,
                                   public boost::enable_shared_from_this<host_file_object_aligned_t> {
public:
    static constexpr uint32_t kBufferSize = 2097152;

    host_file_object_aligned_t(const std::wstring& path, bool readOnly, bool async,
                               posix::posix_file_ptr_t file = {});
    ~host_file_object_aligned_t() override;

    void Open(posix::posix_file_ptr_t file);
    posix::posix_file_ptr_t GetHandle() const;
    uint32_t GetAlignment() const { return m_alignment; }

    uint64_t DoGetSize() override;
    uint32_t DoRead(uint64_t offset, void* buffer, uint32_t length) override;
    uint32_t DoWrite(uint64_t offset, const void* data, uint32_t length) override;
    bool DoClose() override;
    std::string ToString() const override;
    void DoResize(uint64_t newSize) override;
    void DoFlush() override;
    uint32_t DoWriteZeroes(uint64_t offset, uint64_t length) override;
    void ReadAsync(uint64_t offset, void* buffer, uint32_t length,
                   const boost::shared_ptr<io::io_async_task_t>& task) override;

    // The chain of asynchronous chunk reads of one ReadAsync; one chunk in flight at a time. An
    // aligned read lands in the caller's buffer; any other in a bounce buffer of the operation's own.
    struct SAsyncReadOperation : io::io_async_task_t, boost::enable_shared_from_this<SAsyncReadOperation> {
        uint64_t offset = 0;
        char* destination = nullptr;
        uint64_t total = 0;
        uint64_t remaining = 0;
        uint64_t chunk = 0;
        uint64_t head = 0;
        posix::posix_file_ptr_t file;
        boost::shared_ptr<io::io_async_task_t> task;
        boost::shared_ptr<host_file_object_aligned_t> owner;
        std::optional<CAlignedBounceBuffer> bounce;  // empty for an aligned read
        SAlignedRange range;                         // the chunk in flight in the bounce buffer

        void ReadNext();
        void Complete(uint64_t count) override;
        void Failed(const std::exception& e) override;
    };

private:
    const posix::posix_file_ptr_t& File(const char* operation) const;
    uint64_t RoundUp(uint64_t n) const { return (n + m_alignment - 1) / m_alignment * m_alignment; }
    // Offset, length and address all whole alignment units: direct I/O can take the caller's buffer.
    bool IsAligned(uint64_t offset, const void* buffer, uint64_t length) const {
        return offset % m_alignment == 0 && length % m_alignment == 0 &&
               reinterpret_cast<uintptr_t>(buffer) % m_alignment == 0;
    }
    // Up to m bytes at file offset at into to.
    size_t ReadSome(char* to, uint64_t m, uint64_t at) const;
    // Reads m bytes at file offset at into to; fewer than n of them fail the read.
    void ReadChecked(char* to, uint64_t n, uint64_t m, uint64_t at) const;
    // Writes m bytes at file offset at, with the object's text on a failure.
    void WriteChecked(const char* from, uint64_t m, uint64_t at) const;
    // Under m_writeLock: the units of n bytes at at into the bounce buffer before a write patches
    // them; bytes past the end of the file read as zeros.
    void ReadUnit(uint64_t n, uint64_t at);
    // Under m_writeLock: writes the units of n bytes of the bounce buffer at position and moves it on.
    void WriteUnits(uint64_t n, uint64_t& position);
    // Under m_writeLock: the head unit of a write at offset: read, patched (with data or zeros) and
    // written back.
    uint64_t WriteHead(uint64_t offset, uint64_t& position, const char* data, uint64_t length);

    posix::posix_file_ptr_t m_file;
    std::wstring m_path;
    bool m_readOnly;
    bool m_async;
    synch::stack_mutex_t m_writeLock{"aligned host file write"};  // held by every write: guards m_buffer
    std::unique_ptr<char[]> m_block;
    char* m_buffer = nullptr;
    uint32_t m_alignment = 1;
};

// Opens aligned host file objects under a root folder; symbolic links and other non-regular
// entries count as missing. Any thread.
class host_file_browser_aligned_t : public filesys_browser_t {
public:
    host_file_browser_aligned_t(const std::wstring& root, bool readOnly, bool async)
        : m_readOnly(readOnly), m_async(async), m_root(root) {}

    int32_t GetItemType(const std::wstring& path) override;
    filesys_object_ptr_t CreateOrOpenFile(const std::wstring& path) override;
    filesys_object_ptr_t CreateOrOpenFileByFullPath(const std::wstring& path) override;
    std::wstring GetDescription() override {
        return L"Browser for host file system (host_filesys_browser_aligned_t).";
    }
    bool IsReadOnly() override { return m_readOnly; }
    filesys_browser_ptr_t CloneReadOnly() override;
    bool IsAsync() const { return m_async; }

private:
    bool m_readOnly;
    bool m_async;
    std::wstring m_root;
};

}  // namespace filesys
