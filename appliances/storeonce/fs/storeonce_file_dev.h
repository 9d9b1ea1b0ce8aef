#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "appliances/storeonce/store_once_path.h"
#include "os/hostfile/file_io_dev.h"

namespace storeonce {
class IStoreOnceFile;
}

namespace fslib::storeoncefs {

// A StoreOnce object as a positioned device. The device keeps its own position and addresses the
// file by offset, so a file shared through the caches is not disturbed. One thread at a time.
class storeonce_file_dev_t : public io::file::file_io_dev_t {
public:
    storeonce_file_dev_t(const storeonce::store_once_path_ptr& path,
                         boost::shared_ptr<storeonce::IStoreOnceFile> file);

    size_t Read(void* buffer, size_t size) override;
    size_t Write(const void* data, size_t size) override;
    // 0 from the start, 1 from the position, 2 backwards from the end; other methods are refused
    // and keep the position.
    uint64_t Seek(int64_t offset, int moveMethod) override;
    void Flush() override;
    uint64_t GetSize() override;
    // Checks that the appliance can take the growth to requiredSize; changes nothing.
    void EnsureFreeSpace(uint64_t requiredSize) override;

private:
    storeonce::store_once_path_ptr m_path;
    boost::shared_ptr<storeonce::IStoreOnceFile> m_file;
    uint64_t m_position = 0;
};

// Throws when the appliance of the path has less free space than requested.
void CheckFreeSpace(const storeonce::store_once_path_ptr& path, uint64_t requested);

// Read-only takes EOpenExisting only. For writing an existing object is opened (EOpenExisting,
// EOpenAlways), replaced (ECreateAlways) or refused (ECreateNew); a missing one is created with
// the template's size once the appliance is known to have room for it.
boost::shared_ptr<storeonce_file_dev_t> CreateFileDevice(const storeonce::store_once_path_ptr& path,
                                                         bool readOnly, io::file::EFileCreateMode disposition,
                                                         const io::file::file_template_ptr_t& fileTemplate);

}  // namespace fslib::storeoncefs
