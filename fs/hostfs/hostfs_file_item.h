#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "fs/ops/file_item.h"
#include "io/buffers/aligned_zero_buf.h"
#include "posix/files/posix_file.h"

namespace fslib::hostfs {

// A local file open for random access at the POSIX file's position. Zero writes come from a
// bounded, reused zero buffer; a hole request moves the position past the hole and lengthens the
// file when the hole ends past its end, so data written after it lands behind it. One thread at a
// time.
class hostfs_file_item_t : public file_item_t {
public:
    hostfs_file_item_t(posix::posix_file_ptr_t file, bool readOnly, bool verbose);
    ~hostfs_file_item_t() override;

    bool IsReadOnly() override { return m_readOnly; }
    std::string GetPath() override;
    stream_size_t Write(SWriteRequest request) override;
    size_t Read(void* buffer, size_t count) override;
    void SetPosition(stream_size_t offset) override;
    stream_size_t GetPosition() override;
    void SetSize(stream_size_t size) override;
    stream_size_t GetSize() override;
    void Flush() override;
    // Lets the file go ("Closing file. Path: [%1]" when verbose); later calls fail.
    void Close() override;

private:
    const posix::posix_file_ptr_t& File() const;

    io::aligned_zero_buf_t m_zeroes;
    posix::posix_file_ptr_t m_file;
    std::string m_path;
    bool m_readOnly;
    bool m_verbose;
};

// The host back-end's item opens. Failures keep the POSIX failure and add "Failed to open file for
// reading. Path: [%1]", "Failed to open file for writing. Path: [%1]" or "Failed to create file [%1]".
file_item_ptr_t OpenFileItem4Read(const std::string& path, bool verbose);
file_item_ptr_t OpenFileItem4Write(const std::string& path, bool verbose);
// A new empty file (O_EXCL, mode 0640, never through a symbolic link); an existing entry fails with
// "File already exist. Path: [%1]".
file_item_ptr_t CreateNewFileItem(const std::string& path, bool verbose);
// CreateNewFileItem with the item dropped at once: an empty file stays.
void CreateEmptyFileItem(const std::string& path, bool verbose = false);

}  // namespace fslib::hostfs
