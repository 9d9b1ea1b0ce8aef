#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "disk/vhdx/base/vhdx_partition.h"
#include "fs/filesys/filesys_object.h"

namespace disklib::vhdx::base {

// Writes runs of zeros into a partition or a file object in pieces of at most 1 MiB, from one zero
// buffer allocated at construction and kept for the writer's lifetime. Used by its owner's thread.
class CVhdxZeroWriter {
public:
    // A null target fails: "VHDX partition object is null." / "Stream object is null.".
    explicit CVhdxZeroWriter(boost::shared_ptr<IVhdxPartition> partition);
    explicit CVhdxZeroWriter(filesys::filesys_object_ptr_t file);

    // Zeros over [offset, offset + length), in ascending pieces; a failed piece propagates and the
    // zeros before it stay written.
    void Write(uint64_t offset, uint64_t length);

private:
    boost::shared_ptr<IVhdxPartition> m_partition;
    filesys::filesys_object_ptr_t m_file;
    std::vector<uint8_t> m_zeros;
};

// Zeros in pieces of at most 64 KiB from a buffer on the stack: the payload and log paths allocate
// nothing for their fills.
void WriteZeroes(IVhdxPartition& partition, uint64_t offset, uint64_t length);
void WriteZeroes(filesys::filesys_object_i& file, uint64_t offset, uint64_t length);

// Every byte is zero (an empty buffer is).
bool IsZeroBuffer(const void* data, size_t length);

}  // namespace disklib::vhdx::base
