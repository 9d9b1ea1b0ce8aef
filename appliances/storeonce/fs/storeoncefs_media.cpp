#include "appliances/storeonce/fs/storeoncefs_media.h"

#include <boost/make_shared.hpp>

#include "appliances/storeonce/file_caches.h"
#include "appliances/storeonce/fs/storeonce_file_dev.h"
#include "appliances/storeonce/fs/storeoncefs_streams.h"
#include "appliances/storeonce/info_records.h"
#include "appliances/storeonce/storage_operations.h"
#include "appliances/storeonce/store_once_file.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "fs/log/fs_log_section.h"
#include "fs/ops/chunked_transfer.h"
#include "fs/ops/file_wstream.h"
#include "logging/trace.h"

namespace fslib::storeoncefs {

namespace {

using storeonce::CStoreOncePath;

// The steps the three opening routines share: the success line while the section is enabled, and
// on any failure the error line on "fs " with the same text added to the error.
template <class Open>
boost::shared_ptr<file_item_t> OpenItem(const std::string& path,
                                        const logging::log_section_conditional_t& section,
                                        const std::string& opened, const std::string& failed, Open open) {
    try {
        auto item = open(CStoreOncePath::Parse(path));
        section.Message(opened + " Path: [" + path + "]");
        return item;
    } catch (const std::exception& e) {
        const std::string text = failed + path + (failed.back() == '[' ? "]" : "");
        fs_section.Error(text);
        exc::RethrowWithMessage(text, e);
    }
}

}  // namespace

boost::shared_ptr<io::io_dev_t> storeoncefs_stg_operations_t::OpenDevice4Write(uint64_t parameter,
                                                                               const std::string& path) {
    return CreateFileDevice(CStoreOncePath::Parse(path), false, io::file::EOpenAlways,
                            boost::make_shared<io::file::file_template_t>(parameter));
}

boost::shared_ptr<io::IReadOnlyDev> storeoncefs_stg_operations_t::OpenDevice4Read(const std::string& path) {
    return CreateFileDevice(CStoreOncePath::Parse(path), true, io::file::EOpenExisting, nullptr);
}

file_wstream_ptr_t storeoncefs_extent_operations_t::CreateFile(const std::string& path, stream_size_t size) {
    return CreateOutputStream(CStoreOncePath::Parse(path), size, true);
}

stream_size_t storeoncefs_extent_operations_t::GetFileSize(const std::string& path) {
    return storeonce::GetObjectInfo(CStoreOncePath::Parse(path))->GetDataSize();
}

boost::shared_ptr<io::io_dev_t> storeoncefs_extent_operations_t::OpenDevice4Write(uint64_t parameter,
                                                                                  const std::string& path) {
    return m_devices.OpenDevice4Write(parameter, path);
}

boost::shared_ptr<io::IReadOnlyDev> storeoncefs_extent_operations_t::OpenDevice4Read(
    const std::string& path) {
    return m_devices.OpenDevice4Read(path);
}

void storeoncefs_extent_operations_t::Truncate(const std::string& path, stream_size_t newSize) {
    const auto parsed = CStoreOncePath::Parse(path);
    const uint64_t current = storeonce::GetObjectInfo(parsed)->GetDataSize();
    if (newSize == current) return;
    const std::string sizes =
        "Current size: [" + std::to_string(current) + "]. New size: [" + std::to_string(newSize) + "].";
    logging::trace_fail_t trace(fs_section, "Truncating file [" + path + "]. " + sizes);
    storeonce::OpenFile4Write(parsed)->SetSize(newSize);
    trace.Done("File [" + path + "] truncated. " + sizes);
}

storeoncefs_backup_media_t::storeoncefs_backup_media_t()
    : backup_media_of_t(boost::make_shared<storeoncefs_stg_operations_t>(),
                        boost::make_shared<storeoncefs_extent_operations_t>()) {}

storeoncefs_file_item_t::storeoncefs_file_item_t(const storeonce::store_once_path_ptr& path,
                                                 boost::shared_ptr<storeonce::IStoreOnceFile> file,
                                                 bool readOnly)
    : m_path(path), m_file(std::move(file)), m_readOnly(readOnly) {}

storeonce::IStoreOnceFile& storeoncefs_file_item_t::File() {
    return CheckedFile(m_file, m_path);
}

uint64_t storeoncefs_file_item_t::WriteData(const void* data, uint64_t size, bool extend) {
    try {
        if (!extend) {
            WriteAt(File(), m_position, data, size);
            return size;
        }
        // The object grows, as a work-in-progress range, up to the end of each chunk before the
        // chunk's data is sent.
        return TransferInChunks(size, kLargestClientTransfer, [&](uint64_t offset, uint64_t chunk) {
            const uint64_t end = m_position + chunk;
            const uint64_t current = File().GetSize();
            if (current < end) File().InsertWIPExtent(current, end - current);
            WriteAt(File(), m_position, static_cast<const char*>(data) + offset, chunk);
            return chunk;
        });
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Write operation has failed. File [%1]. Size of data: [%2].",
                              m_path->ToLogString(), size, e);
    }
}

stream_size_t storeoncefs_file_item_t::Write(SWriteRequest request) {
    return PerformWriteRequest(
        request,
        [&](const void* data, uint64_t size) { return WriteData(data, size, request.reserved != 0); },
        [&](uint64_t size) {
            return size == 0 ? 0 : WriteData(m_zeroes.Get(size), size, request.reserved != 0);
        },
        [&](uint64_t size) {
            // A kept range past the end grows the object without sending a byte.
            const uint64_t end = m_position + size;
            const uint64_t current = File().GetSize();
            if (current < end) File().InsertWIPExtent(current, end - current);
            m_position = end;
        });
}

size_t storeoncefs_file_item_t::Read(void* buffer, size_t count) {
    return ReadAt(File(), m_position, buffer, count);
}

void storeoncefs_file_item_t::SetSize(stream_size_t size) {
    File().SetSize(size);
}

stream_size_t storeoncefs_file_item_t::GetSize() {
    return File().GetSize();
}

void storeoncefs_file_item_t::Flush() {
    File().Flush();
}

void storeoncefs_file_item_t::Touch() {
    File().Touch();
}

boost::shared_ptr<file_item_t> OpenItem4Read(const std::string& path,
                                             const logging::log_section_conditional_t& section) {
    return OpenItem(path, section, "File was opened for read.", "Failed to open file for reading. Path: [",
                    [](const storeonce::store_once_path_ptr& parsed) {
                        return boost::make_shared<storeoncefs_file_item_t>(
                            parsed, storeonce::OpenFile4Read(parsed), true);
                    });
}

boost::shared_ptr<file_item_t> OpenItem4Write(const std::string& path,
                                              const logging::log_section_conditional_t& section) {
    return OpenItem(path, section, "File was opened for write.", "Failed to open file for writing. Path: [",
                    [](const storeonce::store_once_path_ptr& parsed) {
                        if (!storeonce::IsFileExist(parsed))
                            throw exc::runtime_exc_t("HPE StoreOnce file not found. Path: [" +
                                                     parsed->ToLogString() + "]");
                        return boost::make_shared<storeoncefs_file_item_t>(
                            parsed, storeonce::OpenFile4Write(parsed), false);
                    });
}

boost::shared_ptr<file_item_t> CreateItem(const std::string& path,
                                          const logging::log_section_conditional_t& section) {
    return OpenItem(path, section, "File was created and opened.", "Failed to create file [",
                    [](const storeonce::store_once_path_ptr& parsed) {
                        if (storeonce::IsFileExist(parsed))
                            throw exc::runtime_exc_t("HP StoreOnce file '" + parsed->ToLogString() +
                                                     "' is already exist.");
                        return boost::make_shared<storeoncefs_file_item_t>(
                            parsed, storeonce::OpenFile4Write(parsed), false);
                    });
}

}  // namespace fslib::storeoncefs
