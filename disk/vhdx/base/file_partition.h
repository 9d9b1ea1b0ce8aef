#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <mutex>

#include "disk/vhdx/base/vhdx_partition.h"
#include "disk/vhdx/base/zero_writer.h"
#include "fs/filesys/filesys_object.h"

namespace disklib::vhdx::base {

// The whole VHDX file as a partition. Its logical size (what the engine considers the file to
// have) may run ahead of the real size of the file: bytes between them read as zeros, and the next
// extension or flush sets the file's size past them, so they keep reading as zeros.
//
// Synchronous calls come under the disk object's lock; ReadAsync runs beside them and only reads
// the two sizes, which are atomics for that reason. Reads may come from several threads at once under
// the shared lock (the disk's reads, the sector bitmap loads of asynchronous reads): the file object
// reads each at its own offset.
class CVhdxFilePartition : public IVhdxPartition {
public:
    explicit CVhdxFilePartition(filesys::filesys_object_ptr_t file);

    void Read(uint64_t offset, void* buffer, uint32_t length) override;
    void Write(uint64_t offset, const void* data, uint32_t length) override;
    void ReadAsync(uint64_t offset, void* buffer, uint32_t length,
                   const async_request_ptr_t& request) override;
    void Flush() override;
    uint64_t GetSize() override { return m_logicalSize.load(); }

    // Raises the logical size to end; nothing is written.
    void ExpandLogicalSize(uint64_t end);
    uint64_t GetRealSize() const { return m_realSize.load(); }
    const filesys::filesys_object_ptr_t& GetFile() const { return m_file; }

private:
    void CheckReadBounds(uint64_t offset, uint32_t length) const;
    // Checks the bounds, has fileRead(n) serve the first n bytes that the file holds and zero-fills
    // the rest, with the read context line on any failure.
    template <class FileRead>
    void ReadWithin(uint64_t offset, void* buffer, uint32_t length, FileRead&& fileRead);
    // Before a write that passes the real size but not the logical one, sets the file's size to the
    // logical size where the file object allows it.
    void PresizeFor(uint64_t offset, uint32_t length);
    void ExtendTo(uint64_t target);
    // Sets the file's size to at least target; false (and never again true) where the file object
    // cannot change its size.
    bool TryResize(uint64_t target);
    // Makes the file reach target, with zeros from real on.
    void GrowFile(uint64_t real, uint64_t target);
    void RefreshRealSize();
    static void RaiseTo(std::atomic<uint64_t>& value, uint64_t end);

    std::atomic<uint64_t> m_logicalSize;
    std::atomic<uint64_t> m_realSize;
    filesys::filesys_object_ptr_t m_file;
    CVhdxZeroWriter m_zeroWriter;
    bool m_canResize = true;
};

// A new file laid out in memory: whole zero-filled 1 MiB chunks without holes between them, copied
// to the file in 1 MiB writes. Used by one thread.
class CMemCachedPartition : public IVhdxPartition {
public:
    static constexpr uint32_t kChunkSize = 1048576;

    void Read(uint64_t offset, void* buffer, uint32_t length) override;
    void Write(uint64_t offset, const void* data, uint32_t length) override;
    // Served at once; the request is left untouched.
    void ReadAsync(uint64_t offset, void* buffer, uint32_t length,
                   const async_request_ptr_t& request) override;
    void Flush() override {}
    uint64_t GetSize() override { return static_cast<uint64_t>(m_chunks.size()) * kChunkSize; }

    // Writes every chunk into the target in ascending order, then flushes it once.
    void CopyTo(IVhdxPartition& target) const;
    // For a target that reads as zeros where nothing was written (a file just made empty and given
    // its size): writes only the 4 KiB pages that hold anything but zeros, each run of them in one
    // call, in ascending order, then flushes the target once. With a head length, the pages below
    // it (rounded up to whole pages) come last, after that flush, and are flushed again: a copy cut
    // short then shows nothing of the head.
    void CopyNonZeroPagesTo(IVhdxPartition& target, uint64_t headLength = 0) const;
    template <class Visitor>
    void ForEachChunk(Visitor&& visitor) const {
        for (size_t i = 0; i < m_chunks.size(); ++i)
            visitor(static_cast<uint64_t>(i) * kChunkSize, kChunkSize,
                    static_cast<const void*>(m_chunks[i]->data()));
    }

private:
    std::vector<boost::shared_ptr<std::vector<uint8_t>>> m_chunks;
};

}  // namespace disklib::vhdx::base
