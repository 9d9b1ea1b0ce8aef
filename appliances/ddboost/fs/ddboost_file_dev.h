#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "appliances/ddboost/file/ddboost_file.h"
#include "appliances/ddboost/path/ddboost_path.h"
#include "fs/ops/backup_media.h"
#include "os/hostfile/file_io_dev.h"

namespace fslib::ddboostfs {

// A DD Boost file as a random-access device, opened on an uncached connection of its own. It
// never shrinks a file: reserving space only checks that the unit can take the growth.
class ddboost_file_dev_t : public io::file::file_io_dev_t {
public:
    using ptr_t = boost::shared_ptr<ddboost_file_dev_t>;

    // Read-only access takes EOpenExisting only. For writing, a missing file is created with the
    // template's size (whatever the mode) once the unit is known to have room for it; an existing
    // one keeps its size, except that ECreateAlways replaces it and ECreateNew refuses it.
    static ptr_t Create(const ddboost::CDDBoostPath::ptr_t& path, bool readOnly,
                        io::file::EFileCreateMode mode, const io::file::file_template_ptr_t& fileTemplate,
                        bool dspCheck);
    static void CheckFreeSpace(const ddboost::CDDBoostPath::ptr_t& path, uint64_t required);

    ddboost_file_dev_t(const ddboost::CDDBoostPath::ptr_t& path,
                       boost::shared_ptr<ddboost::IDDBoostFile> file);

    size_t Read(void* buffer, size_t size) override;
    size_t Write(const void* data, size_t size) override;
    uint64_t Seek(int64_t offset, int moveMethod) override;
    void Flush() override;
    uint64_t GetSize() override;
    void EnsureFreeSpace(uint64_t requiredSize) override;

private:
    ddboost::CDDBoostPath::ptr_t m_path;
    boost::shared_ptr<ddboost::IDDBoostFile> m_file;
};

// The storage operations of the DD Boost backup media. A device for writing is opened with
// EOpenAlways and a template of the parameter's size; one for reading with EOpenExisting.
class ddboostfs_stg_operations_t : public backup_media_t::stg_operations_t {
public:
    explicit ddboostfs_stg_operations_t(bool dspCheck) : m_dspCheck(dspCheck) {}

    boost::shared_ptr<io::io_dev_t> OpenDevice4Write(uint64_t parameter, const std::string& path) override;
    boost::shared_ptr<io::IReadOnlyDev> OpenDevice4Read(const std::string& path) override;

private:
    bool m_dspCheck;
};

}  // namespace fslib::ddboostfs
