/*
 * Presents a file on the appliance as an I/O device. Create turns the read-only flag and the
 * disposition mode into an open, a replacement or a new file of a given size, and the resulting
 * device forwards its calls to the opened file object. Space is checked before a new file is
 * opened, and on request through EnsureFreeSpace. The storage operations at the end parse a path
 * string and call Create with fixed modes for writing and reading.
 */
#include "appliances/ddboost/fs/ddboost_file_dev.h"

#include "appliances/ddboost/storage/storage_operations.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/number_text.h"

namespace fslib::ddboostfs {

namespace {

// Passed to each free ddboost function called below, so a device does not draw on the connection
// cache.
const ddboost::connection_id_t kDeviceUncached{};

}  // namespace

ddboost_file_dev_t::ptr_t ddboost_file_dev_t::Create(const ddboost::CDDBoostPath::ptr_t& path, bool readOnly,
                                                     io::file::EFileCreateMode mode,
                                                     const io::file::file_template_ptr_t& fileTemplate,
                                                     bool dspCheck) {
    try {
        boost::shared_ptr<ddboost::IDDBoostFile> file;
        if (readOnly) {
            // Tested before the open, so a mode that could create or replace a file is refused
            // without a call to the appliance.
            if (mode != io::file::EOpenExisting)
                throw exc::runtime_exc_t("Unsupported disposition mode for read-only file access.");
            file = ddboost::OpenFileForRead(path, kDeviceUncached);
        } else {
            bool exists = ddboost::IsFileExists(path, kDeviceUncached);
            if (exists && mode == io::file::ECreateNew)
                throw exc::runtime_exc_t("File already exists. File path: [" + path->ToLogString() +
                                         "]. Disposition mode: [" + io::file::FileCreateModeToString(mode) +
                                         "].");
            if (exists && mode == io::file::ECreateAlways) {
                ddboost::RemoveFile(path, kDeviceUncached);
                // With the old file removed, this sends ECreateAlways down the creation path,
                // where the template size and the space check apply.
                exists = false;
            }
            if (exists) {
                // An existing file keeps its size: the template is not consulted and no space is
                // checked.
                file = ddboost::OpenFileForReadWrite(path, dspCheck, kDeviceUncached);
            } else {
                const uint64_t size = fileTemplate ? fileTemplate->GetSize() : 0;
                // Comes before the open, so too little space is reported before the new file is
                // touched. Without a template the size is 0, which the comparison cannot refuse,
                // though the unit query itself may still fail.
                CheckFreeSpace(path, size);
                file = ddboost::OpenFileForReadWrite(path, dspCheck, kDeviceUncached);
                file->SetSize(size);
            }
        }
        return boost::make_shared<ddboost_file_dev_t>(path, file);
    } catch (const std::exception& e) {
        // The template may be null, as it is for reads, and is then shown as an empty string.
        exc::RethrowWithTrace(
            "Failed to create file. File path: [%1]. Read only mode: [%2]. Disposition mode: [%3]. Template "
            "parameters: [%4].",
            path->ToLogString(), std::string(readOnly ? "true" : "false"),
            io::file::FileCreateModeToString(mode),
            fileTemplate ? io::file::FileSizeToString(*fileTemplate) : std::string(), e);
    }
}

void ddboost_file_dev_t::CheckFreeSpace(const ddboost::CDDBoostPath::ptr_t& path, uint64_t required) {
    try {
        const auto info = ddboost::GetUnitInfo(path->GetStorage(), path->GetUnit(), kDeviceUncached);
        // Strictly less: with 500 bytes free a request for 500 passes and one for 501 throws.
        if (info->GetFreeSize() < required)
            throw exc::runtime_exc_t("Insufficient disk space. Folder: [" + path->ToLogString() +
                                     "]. Requested space: [" + ToGroupedString(required) +
                                     "]. Available free space: [" + ToGroupedString(info->GetFreeSize()) +
                                     "].");
    } catch (const std::exception& e) {
        // Failures of the unit query pass through here too, so the cause handed on in e is what
        // tells them from a real shortage.
        exc::RethrowWithTrace("Insufficient disk space. Cannot create file [%1]. Required disk space [%2].",
                              path->ToLogString(), required, e);
    }
}

ddboost_file_dev_t::ddboost_file_dev_t(const ddboost::CDDBoostPath::ptr_t& path,
                                       boost::shared_ptr<ddboost::IDDBoostFile> file)
    : m_path(path), m_file(std::move(file)) {}

size_t ddboost_file_dev_t::Read(void* buffer, size_t size) {
    return m_file->Read(buffer, size);
}

size_t ddboost_file_dev_t::Write(const void* data, size_t size) {
    // The file object takes the size first, the reverse of this method's order.
    return m_file->Write(size, data);
}

uint64_t ddboost_file_dev_t::Seek(int64_t offset, int moveMethod) {
    // A negative offset is passed on modulo 2^64, so -10 becomes 18446744073709551606.
    const auto distance = static_cast<uint64_t>(offset);
    switch (moveMethod) {
        case 0:
            return m_file->SetPosition(distance);
        case 1:
            return m_file->MovePosition(distance);
        case 2:
            return m_file->SeekFromEnd(distance);
        default:
            throw exc::runtime_exc_t("DDBoostFS: Invalid move method: [" + std::to_string(moveMethod) +
                                     "]. File path: [" + m_path->ToLogString() + "].");
    }
}

void ddboost_file_dev_t::Flush() {
    m_file->Flush();
}

uint64_t ddboost_file_dev_t::GetSize() {
    return m_file->GetSize();
}

void ddboost_file_dev_t::EnsureFreeSpace(uint64_t requiredSize) {
    const uint64_t current = m_file->GetSize();
    // Returning here also keeps the unsigned subtraction below from wrapping when the file is
    // already larger than asked.
    if (current >= requiredSize) return;
    try {
        // Asks for the growth alone: a file of 300 bytes that must reach 1000 needs 700 free. The
        // file's size is not changed here.
        CheckFreeSpace(m_path, requiredSize - current);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Cannot grow the DDBoost file [%1] from [%2] to [%3] bytes.",
                              m_path->ToLogString(), current, requiredSize, e);
    }
}

boost::shared_ptr<io::io_dev_t> ddboostfs_stg_operations_t::OpenDevice4Write(uint64_t parameter,
                                                                             const std::string& path) {
    // EOpenAlways neither refuses nor removes an existing file, so the template built from the
    // parameter sets a size just when the file is missing.
    return ddboost_file_dev_t::Create(ddboost::CDDBoostPath::Parse(path), false, io::file::EOpenAlways,
                                      boost::make_shared<io::file::file_template_t>(parameter), m_dspCheck);
}

boost::shared_ptr<io::IReadOnlyDev> ddboostfs_stg_operations_t::OpenDevice4Read(const std::string& path) {
    // EOpenExisting is the one mode Create accepts for read-only access; the read path does not
    // use the space check flag.
    return ddboost_file_dev_t::Create(ddboost::CDDBoostPath::Parse(path), true, io::file::EOpenExisting,
                                      nullptr, false);
}

}  // namespace fslib::ddboostfs
