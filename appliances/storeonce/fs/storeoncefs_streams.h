#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "appliances/storeonce/store_once_path.h"
#include "fs/ops/file_rstream.h"
#include "fs/ops/file_wstream.h"
#include "io/buffers/aligned_zero_buf.h"

namespace storeonce {
class IStoreOnceFile;
}

namespace fslib::storeoncefs {

// The open file of a stream or item; once closed, "The StoreOnce file [<log text>] is already closed."
storeonce::IStoreOnceFile& CheckedFile(const boost::shared_ptr<storeonce::IStoreOnceFile>& file,
                                       const storeonce::store_once_path_ptr& path);
// Reads at position in pieces the client takes, advancing position by what each piece read; a
// short piece does not stop the loop. Returns the total read.
uint64_t ReadAt(storeonce::IStoreOnceFile& file, uint64_t& position, void* buffer, uint64_t count);
// Writes at position in such pieces, advancing position by what each piece wrote; a short piece
// is an error, so no byte is silently lost.
void WriteAt(storeonce::IStoreOnceFile& file, uint64_t& position, const void* data, uint64_t count);

// Reading a "storeonce://" object. The stream keeps its own position; the file is addressed by
// offset in every call, so a file shared through the caches is not disturbed.
class storeoncefs_file_rstream_t : public file_rstream_t {
public:
    // Opens the object through the file caches.
    explicit storeoncefs_file_rstream_t(const storeonce::store_once_path_ptr& path);
    // Over a file already open.
    storeoncefs_file_rstream_t(const storeonce::store_once_path_ptr& path,
                               boost::shared_ptr<storeonce::IStoreOnceFile> file);

    std::string GetPath() override;
    stream_size_t GetFileSize() override;
    void SeekTo(stream_size_t offset) override;
    // In pieces of 2^31 - 1 bytes; a short piece does not stop the loop.
    size_t Read(void* buffer, size_t count) override;
    void FinishRead() override;

private:
    storeonce::IStoreOnceFile& File();

    storeonce::store_once_path_ptr m_path;
    boost::shared_ptr<storeonce::IStoreOnceFile> m_file;
    uint64_t m_position = 0;
};

// Writing a "storeonce://" object. Zero runs that end below the zero limit are skipped (a new
// object reads as zeroes there); the rest are written from one zero buffer kept by the stream.
class storeoncefs_file_wstream_t : public file_wstream_t {
public:
    storeoncefs_file_wstream_t(const storeonce::store_once_path_ptr& path,
                               boost::shared_ptr<storeonce::IStoreOnceFile> file, uint64_t zeroLimit);
    ~storeoncefs_file_wstream_t() override;
    storeoncefs_file_wstream_t(const storeoncefs_file_wstream_t&) = delete;
    storeoncefs_file_wstream_t& operator=(const storeoncefs_file_wstream_t&) = delete;

    void SeekTo(stream_size_t offset) override;
    // Advances by what the file wrote; a short write is an error, so no byte is silently lost.
    size_t Write(const void* data, size_t count) override;
    stream_size_t WriteZeroes(size_t count) override;
    std::string GetPath() override;
    void Flush() override;
    void Close() override;

private:
    storeonce::IStoreOnceFile& File();

    uint64_t m_position = 0;
    storeonce::store_once_path_ptr m_path;
    boost::shared_ptr<storeonce::IStoreOnceFile> m_file;
    uint64_t m_zeroLimit;
    io::aligned_zero_buf_t m_zeroes;
};

}  // namespace fslib::storeoncefs

namespace fslib::storeoncefs {

// A write stream on the existing object, cut to length when it is longer; a shorter object is not
// extended (sparse inserts are disabled on StoreOnce).
boost::shared_ptr<storeoncefs_file_wstream_t> OpenFileForUpdate(const storeonce::store_once_path_ptr& path,
                                                                uint64_t length);
// A write stream on a new, empty object whose zero runs below size are skipped. An existing object
// is refused (exc::CAlreadyExistsExc) unless overwrite is asked, then it is removed first.
boost::shared_ptr<storeoncefs_file_wstream_t> CreateOutputStream(const storeonce::store_once_path_ptr& path,
                                                                 uint64_t size, bool overwrite);

}  // namespace fslib::storeoncefs
