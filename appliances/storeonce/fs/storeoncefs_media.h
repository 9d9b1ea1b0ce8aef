#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "appliances/storeonce/store_once_path.h"
#include "fs/ops/backup_media.h"
#include "fs/ops/file_item.h"
#include "io/buffers/aligned_zero_buf.h"
#include "logging/log_section_conditional.h"

namespace storeonce {
class IStoreOnceFile;
}

namespace fslib::storeoncefs {

// Devices on "storeonce://" objects by text: one for writing opens an existing object or makes it
// with a template of the parameter's size; one for reading takes an existing object only.
class storeoncefs_stg_operations_t : public backup_media_t::stg_operations_t {
public:
    boost::shared_ptr<io::io_dev_t> OpenDevice4Write(uint64_t parameter, const std::string& path) override;
    boost::shared_ptr<io::IReadOnlyDev> OpenDevice4Read(const std::string& path) override;
};

// Backup files on StoreOnce by text; every call parses its path and opens what it needs anew.
class storeoncefs_extent_operations_t : public backup_media_t::extent_operations_t {
public:
    // A new, empty object that replaces any object of the path.
    file_wstream_ptr_t CreateFile(const std::string& path, stream_size_t size) override;
    stream_size_t GetFileSize(const std::string& path) override;
    boost::shared_ptr<io::io_dev_t> OpenDevice4Write(uint64_t parameter, const std::string& path) override;
    boost::shared_ptr<io::IReadOnlyDev> OpenDevice4Read(const std::string& path) override;
    // Opens nothing when the size is already right; any other size, smaller or larger, is set.
    void Truncate(const std::string& path, stream_size_t newSize) override;

private:
    storeoncefs_stg_operations_t m_devices;  // devices open alike through either set of operations
};

class storeoncefs_backup_media_t
    : public backup_media_of_t<storeoncefs_stg_operations_t, storeoncefs_extent_operations_t> {
public:
    storeoncefs_backup_media_t();
};

// An open StoreOnce object at a position of the item's own. A kept range (sparse) sends no bytes:
// where it reaches past the object's end the object grows by a work-in-progress extent. The item
// neither flushes nor closes the file by itself before it goes.
class storeoncefs_file_item_t : public file_item_t {
public:
    storeoncefs_file_item_t(const storeonce::store_once_path_ptr& path,
                            boost::shared_ptr<storeonce::IStoreOnceFile> file, bool readOnly);

    bool IsReadOnly() override { return m_readOnly; }
    std::string GetPath() override { return m_path->ToStringA(); }
    stream_size_t Write(SWriteRequest request) override;
    size_t Read(void* buffer, size_t count) override;
    void SetPosition(stream_size_t offset) override { m_position = offset; }
    stream_size_t GetPosition() override { return m_position; }
    void SetSize(stream_size_t size) override;
    stream_size_t GetSize() override;
    void Flush() override;
    void Touch();
    void Close() override { m_file.reset(); }

private:
    storeonce::IStoreOnceFile& File();
    // extend: grow the object to the end of each chunk first (the request's extend flag).
    uint64_t WriteData(const void* data, uint64_t size, bool extend);

    storeonce::store_once_path_ptr m_path;
    boost::shared_ptr<storeonce::IStoreOnceFile> m_file;
    bool m_readOnly;
    uint64_t m_position = 0;
    io::aligned_zero_buf_t m_zeroes;
};

// The opening routines of the back-end's item slots. Success lines go to the back-end's section
// (only while it is enabled); a failure always writes its line to "fs " and adds it to the error.
boost::shared_ptr<file_item_t> OpenItem4Read(const std::string& path,
                                             const logging::log_section_conditional_t& section);
// A missing object is an error and is not created.
boost::shared_ptr<file_item_t> OpenItem4Write(const std::string& path,
                                              const logging::log_section_conditional_t& section);
// An existing object is an error and is left as it is.
boost::shared_ptr<file_item_t> CreateItem(const std::string& path,
                                          const logging::log_section_conditional_t& section);

}  // namespace fslib::storeoncefs
