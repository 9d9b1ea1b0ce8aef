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
    // The regular file opened for reading and writing, created with size bytes when missing
    // (hosted_file_dev_t with EOpenAlways: a link, a device node, a FIFO or a socket at the path is
    // refused, never opened through).
    boost::shared_ptr<io::io_dev_t> OpenDevice4Write(uint64_t size, const std::string& path) override;
    boost::shared_ptr<io::IReadOnlyDev> OpenDevice4Read(const std::string& path) override;
    // Sets the length of the regular file at path through its descriptor (ftruncate), opened by
    // posix_file_t::OpenRegularFile4ReadWrite: never through a link (a link there refuses with "A
    // symbolic link stands at [<path>]: ..."), and what is neither a link nor a regular file refuses
    // unopened. The current size is the descriptor's; a file of newSize already is left alone, and
    // nothing is logged.
    void Truncate(const std::string& path, stream_size_t newSize) override;
};

class hostfs_backup_media_t::stg_operations_t : public backup_media_t::stg_operations_t {
public:
    boost::shared_ptr<io::io_dev_t> OpenDevice4Write(uint64_t size, const std::string& path) override;
    boost::shared_ptr<io::IReadOnlyDev> OpenDevice4Read(const std::string& path) override;
};

}  // namespace fslib::hostfs
