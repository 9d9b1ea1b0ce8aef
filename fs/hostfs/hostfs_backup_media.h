#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "fs/ops/backup_media.h"

namespace fslib::hostfs {

// The local file system as a place for backup files. The operation objects carry no state and are
// made once, with the media; any thread may call them.
class hostfs_backup_media_t : public backup_media_t {
public:
    class extent_operations_t;
    class stg_operations_t;

    hostfs_backup_media_t();

    boost::shared_ptr<backup_media_t::extent_operations_t> GetExtentOperations() override {
        return m_extentOperations;
    }
    boost::shared_ptr<backup_media_t::stg_operations_t> GetStgOperations() override {
        return m_stgOperations;
    }

private:
    boost::shared_ptr<backup_media_t::stg_operations_t> m_stgOperations;
    boost::shared_ptr<backup_media_t::extent_operations_t> m_extentOperations;
};

class hostfs_backup_media_t::extent_operations_t : public backup_media_t::extent_operations_t {
public:
    // A new file of size bytes; an existing one is removed first.
    file_wstream_ptr_t CreateFile(const std::string& path, stream_size_t size) override;
    stream_size_t GetFileSize(const std::string& path) override;
    // The file opened for reading and writing, created with size bytes when missing.
    boost::shared_ptr<io::io_dev_t> OpenDevice4Write(uint64_t size, const std::string& path) override;
    boost::shared_ptr<io::IReadOnlyDev> OpenDevice4Read(const std::string& path) override;
    void Truncate(const std::string& path, stream_size_t newSize) override;
};

class hostfs_backup_media_t::stg_operations_t : public backup_media_t::stg_operations_t {
public:
    boost::shared_ptr<io::io_dev_t> OpenDevice4Write(uint64_t size, const std::string& path) override;
    boost::shared_ptr<io::IReadOnlyDev> OpenDevice4Read(const std::string& path) override;
};

}  // namespace fslib::hostfs
