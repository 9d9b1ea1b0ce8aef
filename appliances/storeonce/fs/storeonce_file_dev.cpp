#include "appliances/storeonce/fs/storeonce_file_dev.h"

#include <boost/make_shared.hpp>

#include "appliances/storeonce/file_caches.h"
#include "appliances/storeonce/info_records.h"
#include "appliances/storeonce/storage_operations.h"
#include "appliances/storeonce/store_once_file.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/number_text.h"

namespace fslib::storeoncefs {

namespace {

// The check itself; free is what the appliance reported, for the caller's text.
void CheckStoreOnceFreeSpace(const storeonce::store_once_path_ptr& path, uint64_t requested, uint64_t& free) {
    const std::string shown = path->ToLogString();
    try {
        free = storeonce::GetStorageInfo(path->GetServer())->GetDiskSpaceFree();
        if (free < requested)
            throw exc::runtime_exc_t("Insufficient disk space. Folder: [" + shown + "]. Requested space: [" +
                                     ToGroupedString(requested) + "]. Available free space: [" +
                                     ToGroupedString(free) + "].");
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Insufficient disk space. Cannot create file [%1]. Required disk space [%2].",
                              shown, requested, e);
    }
}

}  // namespace

void CheckFreeSpace(const storeonce::store_once_path_ptr& path, uint64_t requested) {
    uint64_t free = 0;
    CheckStoreOnceFreeSpace(path, requested, free);
}

storeonce_file_dev_t::storeonce_file_dev_t(const storeonce::store_once_path_ptr& path,
                                           boost::shared_ptr<storeonce::IStoreOnceFile> file)
    : m_path(path), m_file(std::move(file)) {}

size_t storeonce_file_dev_t::Read(void* buffer, size_t size) {
    const uint64_t n = m_file->Read(m_position, buffer, size);
    m_position += n;
    return n;
}

size_t storeonce_file_dev_t::Write(const void* data, size_t size) {
    const uint64_t n = m_file->Write(m_position, size, data);
    m_position += n;
    return n;
}

uint64_t storeonce_file_dev_t::Seek(int64_t offset, int moveMethod) {
    switch (moveMethod) {
        case 0:
            m_position = static_cast<uint64_t>(offset);
            break;
        case 1:
            m_position += static_cast<uint64_t>(offset);
            break;
        case 2:
            m_position = m_file->GetSize() - static_cast<uint64_t>(offset);
            break;
        default:
            throw exc::runtime_exc_t("StoreOnceFS: Invalid move method: [" + std::to_string(moveMethod) +
                                     "]. File path: [" + m_path->ToLogString() + "].");
    }
    return m_position;
}

void storeonce_file_dev_t::Flush() {
    m_file->Flush();
}

uint64_t storeonce_file_dev_t::GetSize() {
    return m_file->GetSize();
}

void storeonce_file_dev_t::EnsureFreeSpace(uint64_t requiredSize) {
    uint64_t current = 0;
    uint64_t free = 0;
    try {
        current = GetSize();
        if (current >= requiredSize) return;
        CheckStoreOnceFreeSpace(m_path, requiredSize - current, free);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Insufficient disk space. Cannot store data in backup file [%1]. Current size: [%2]. "
            "Required size: [%3]. Free space available: [%4].",
            m_path->ToLogString(), current, requiredSize, free, e);
    }
}

boost::shared_ptr<storeonce_file_dev_t> CreateFileDevice(const storeonce::store_once_path_ptr& path,
                                                         bool readOnly, io::file::EFileCreateMode disposition,
                                                         const io::file::file_template_ptr_t& fileTemplate) {
    if (readOnly) {
        if (disposition != io::file::EOpenExisting)
            throw exc::runtime_exc_t("Unsupported disposition mode for read-only file access.");
        return boost::make_shared<storeonce_file_dev_t>(path, storeonce::OpenFile4Read(path));
    }
    if (storeonce::IsFileExist(path)) {
        if (disposition == io::file::ECreateNew)
            throw exc::runtime_exc_t("File already exists. File path: [" + path->ToLogString() +
                                     "]. Disposition mode: [ECreateNew].");
        if (disposition != io::file::ECreateAlways)
            return boost::make_shared<storeonce_file_dev_t>(path, storeonce::OpenFile4Write(path));
        storeonce::DeleteFile(path);
    }
    const uint64_t size = fileTemplate ? fileTemplate->GetSize() : 0;
    CheckFreeSpace(path, size);
    auto file = storeonce::OpenFile4Write(path);
    file->SetSize(size);
    return boost::make_shared<storeonce_file_dev_t>(path, file);
}

}  // namespace fslib::storeoncefs
