#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "appliances/ddboost/file/ddboost_file.h"
#include "appliances/ddboost/path/ddboost_path.h"
#include "fs/ops/file_rstream.h"
#include "fs/ops/file_wstream.h"
#include "io/buffers/aligned_zero_buf.h"

namespace fslib::ddboostfs {

// Reading a "ddboost://" file. The file is opened on a new uncached connection of its own.
class ddboostfs_file_rstream_t : public file_rstream_t {
public:
    explicit ddboostfs_file_rstream_t(const ddboost::CDDBoostPath::ptr_t& path);
    ddboostfs_file_rstream_t(const ddboost::CDDBoostPath::ptr_t& path, int32_t flags, int32_t mode);
    // Over a file already open.
    ddboostfs_file_rstream_t(const ddboost::CDDBoostPath::ptr_t& path,
                             boost::shared_ptr<ddboost::IDDBoostFile> file);

    std::string GetPath() override;
    stream_size_t GetFileSize() override;
    void SeekTo(stream_size_t offset) override;
    // In pieces of 2^31 - 1 bytes, which the file accepts; a short piece does not stop the loop.
    size_t Read(void* buffer, size_t count) override;
    void FinishRead() override;

private:
    ddboost::IDDBoostFile& File();

    ddboost::CDDBoostPath::ptr_t m_path;
    boost::shared_ptr<ddboost::IDDBoostFile> m_file;
};

// Writing a "ddboost://" file. Zero runs that end before the sparse limit are skipped (a new
// file reads as zeroes there); the rest are written from one zero buffer kept by the stream.
class ddboostfs_file_wstream_t : public file_wstream_t {
public:
    using ptr_t = boost::shared_ptr<ddboostfs_file_wstream_t>;

    // A new file of the given final length; an existing one is refused (exc::CAlreadyExistsExc)
    // unless overwrite is asked.
    static ptr_t CreateNew(const ddboost::CDDBoostPath::ptr_t& path, uint64_t length, bool overwrite,
                           bool zeroingDisabled, bool dspCheck);
    // An existing file set to the given length; every zero run is written.
    static ptr_t OpenForUpdate(const ddboost::CDDBoostPath::ptr_t& path, uint64_t length, bool dspCheck);
    static ptr_t OpenExisting(const ddboost::CDDBoostPath::ptr_t& path,
                              std::optional<uint64_t> expectedLength, std::optional<uint64_t> sparseLimit,
                              bool dspCheck);

    ddboostfs_file_wstream_t(const ddboost::CDDBoostPath::ptr_t& path,
                             boost::shared_ptr<ddboost::IDDBoostFile> file, uint64_t sparseLimit);
    ~ddboostfs_file_wstream_t() override;
    ddboostfs_file_wstream_t(const ddboostfs_file_wstream_t&) = delete;
    ddboostfs_file_wstream_t& operator=(const ddboostfs_file_wstream_t&) = delete;

    void SeekTo(stream_size_t offset) override;
    size_t Write(const void* data, size_t count) override;
    stream_size_t WriteZeroes(size_t count) override;
    std::string GetPath() override;
    void Flush() override;
    void Close() override;

private:
    ddboost::IDDBoostFile& File();

    ddboost::CDDBoostPath::ptr_t m_path;
    boost::shared_ptr<ddboost::IDDBoostFile> m_file;
    uint64_t m_sparseLimit;
    io::aligned_zero_buf_t m_zeroes;
};

}  // namespace fslib::ddboostfs
