#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <utility>

#include "fs/ops/fs_types.h"
#include "io/devices/io_dev.h"

namespace fslib {

// The storage-side view of a back-end. A media object owns one object of each sub-interface for
// its whole life and hands out shared pointers to them; the concrete kinds of the devices they
// hand out are the back-ends' choice.
class backup_media_t {
public:
    class extent_operations_t;
    class stg_operations_t;

    virtual ~backup_media_t() = default;

    virtual boost::shared_ptr<extent_operations_t> GetExtentOperations() = 0;
    virtual boost::shared_ptr<stg_operations_t> GetStgOperations() = 0;
};

class backup_media_t::extent_operations_t {
public:
    virtual ~extent_operations_t() = default;

    // A newly created file of the given size (an existing one is replaced), open for writing.
    virtual file_wstream_ptr_t CreateFile(const std::string& path, stream_size_t size) = 0;
    virtual stream_size_t GetFileSize(const std::string& path) = 0;
    // A read/write device over the file, which is created when missing; the parameter is handed
    // to the device and its meaning is the back-end's.
    virtual boost::shared_ptr<io::io_dev_t> OpenDevice4Write(uint64_t parameter, const std::string& path) = 0;
    // A read-only device over an existing file (a missing file is an error).
    virtual boost::shared_ptr<io::IReadOnlyDev> OpenDevice4Read(const std::string& path) = 0;
    // Changes the file's size; logs "Truncating file [%1]. Current size: [%2]. New size: [%3]."
    // before and "File [%1] truncated. Current size: [%2]. New size: [%3]." after.
    virtual void Truncate(const std::string& path, stream_size_t newSize) = 0;
};

class backup_media_t::stg_operations_t {
public:
    virtual ~stg_operations_t() = default;

    // As in extent_operations_t.
    virtual boost::shared_ptr<io::io_dev_t> OpenDevice4Write(uint64_t parameter, const std::string& path) = 0;
    virtual boost::shared_ptr<io::IReadOnlyDev> OpenDevice4Read(const std::string& path) = 0;
};

// A media that owns one object of each operation set, made when the media is made, and hands out
// those same objects on every call.
template <class TStgOperations, class TExtentOperations>
class backup_media_of_t : public backup_media_t {
public:
    backup_media_of_t(boost::shared_ptr<TStgOperations> stgOperations,
                      boost::shared_ptr<TExtentOperations> extentOperations)
        : m_stgOperations(std::move(stgOperations)), m_extentOperations(std::move(extentOperations)) {}

    boost::shared_ptr<extent_operations_t> GetExtentOperations() override { return m_extentOperations; }
    boost::shared_ptr<stg_operations_t> GetStgOperations() override { return m_stgOperations; }

private:
    boost::shared_ptr<TStgOperations> m_stgOperations;
    boost::shared_ptr<TExtentOperations> m_extentOperations;
};

}  // namespace fslib
