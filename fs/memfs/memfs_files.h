#pragma once

#include <cstdint>
#include <string>

#include "fs/memfs/memory_slots.h"
#include "fs/ops/file_item.h"
#include "fs/ops/file_wstream.h"
#include "io/buffers/aligned_zero_buf.h"
#include "io/devices/mem_dev.h"

namespace fslib::memfs {

using memory_dev_t = io::mem_dev_tt<cnt::array_t<char>>;

// Appends to an in-memory file from position 0 on; cannot seek. One thread at a time; every access
// to the bytes holds the file's lock.
class memfs_file_wstream_t : public file_wstream_t {
public:
    // Binds a new empty file to the name of the path, replacing any file bound before.
    explicit memfs_file_wstream_t(const std::string& name);

    // "MemFs does not support seek operation."
    void SeekTo(stream_size_t offset) override;
    size_t Write(const void* data, size_t count) override;
    stream_size_t WriteZeroes(size_t count) override;
    std::string GetPath() override;
    void Flush() override {}
    void Close() override {}

private:
    std::string m_name;
    memory_file_ptr_t m_file;
    memory_dev_t m_device;
    io::aligned_zero_buf_t m_zeros;
};

// Random access to an in-memory file, optionally bounded in size. Never read-only. One thread at a
// time; every access to the bytes holds the file's lock.
class memfs_file_item_t : public file_item_t {
public:
    // A new empty file bound to the name of the path, without a limit.
    explicit memfs_file_item_t(const std::string& path);
    // The same, with the limit applying always.
    memfs_file_item_t(const std::string& path, uint64_t limit);
    // Over a file already made; the limit applies when not 0.
    memfs_file_item_t(const std::string& name, const memory_file_ptr_t& file, uint64_t limit);

    bool IsReadOnly() override { return false; }
    std::string GetPath() override;
    stream_size_t Write(SWriteRequest request) override;
    size_t Read(void* buffer, size_t count) override;
    void SetPosition(stream_size_t offset) override;
    stream_size_t GetPosition() override;
    void SetSize(stream_size_t size) override;
    stream_size_t GetSize() override;
    void Flush() override {}
    void Close() override {}

private:
    std::string m_name;
    uint64_t m_limit;
    bool m_limited;
    memory_file_ptr_t m_file;
    memory_dev_t m_device;
    io::aligned_zero_buf_t m_zeros;
};

}  // namespace fslib::memfs
