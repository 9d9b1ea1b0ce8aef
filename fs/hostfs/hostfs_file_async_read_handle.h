#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fs/hostfs/hostfs_file_lock.h"
#include "fs/hostfs/reopenable_async_read_handle.h"
#include "io/buffers/aligned_bounce_buffer.h"
#include "io/direct/direct_io_alignment.h"
#include "posix/async/multi_file_async_reader.h"

namespace fslib::hostfs {

// A local file read asynchronously with direct I/O through a reader's context: requests whose
// offset, length and buffer address are multiples of the file's alignment go to the kernel as they
// are, the others through an unaligned task that reads the aligned cover into a bounce block and
// copies out. The alignment is found once (the file system's direct-I/O alignment, else the
// device's logical block size, else 512) and survives Reopen. ReadAsync may be called from any
// thread; Reopen must not run alongside any other call.
class CHostfsFileAsyncReadHandle : public IReopenableAsyncReadHandle {
public:
    // With lock set, takes an exclusive flock lock on the file (left out, silently, when another
    // process holds one). sysfsRoot stands in for "/sys/dev/block" in tests.
    CHostfsFileAsyncReadHandle(const std::string& path, bool lock, const async_read_ctx_ptr_t& context,
                               const std::string& sysfsRoot = io::kSysDevBlock);
    ~CHostfsFileAsyncReadHandle() override;

    std::string GetPath() override { return m_path; }
    uint32_t GetAlignment() override { return m_bounce.GetAlignment(); }
    void WaitAll() override;
    void ReadAsync(void* buffer, size_t count, stream_size_t offset,
                   const async_read_task_ptr_t& task) override;

    // Ends the reads of the current file (waiting for them), lets it and its lock go, and binds a
    // freshly opened newPath under the same context, keeping the alignment.
    void Reopen(const std::string& newPath, bool lock) override;

private:
    std::string m_path;
    std::shared_ptr<io::async::CFileAsyncIoHandle> m_asyncFile;
    hostfs_file_lock_ptr_t m_lock;
    filesys::CAlignedBounceBuffer m_bounce;
};

}  // namespace fslib::hostfs
