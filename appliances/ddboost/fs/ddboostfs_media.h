#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "appliances/ddboost/file/ddboost_file.h"
#include "appliances/ddboost/fs/connection_cache.h"
#include "appliances/ddboost/fs/ddboost_file_dev.h"
#include "appliances/ddboost/path/ddboost_path.h"
#include "fs/ops/backup_media.h"
#include "fs/ops/file_item.h"
#include "io/buffers/aligned_zero_buf.h"

namespace fslib::ddboostfs {

// Backup files on DD Boost by "ddboost://" text; every call opens what it needs on an uncached
// connection and keeps nothing.
class ddboostfs_extent_operations_t : public backup_media_t::extent_operations_t {
public:
    explicit ddboostfs_extent_operations_t(bool dspCheck) : m_dspCheck(dspCheck), m_devices(dspCheck) {}

    file_wstream_ptr_t CreateFile(const std::string& path, stream_size_t size) override;
    stream_size_t GetFileSize(const std::string& path) override;
    boost::shared_ptr<io::io_dev_t> OpenDevice4Write(uint64_t parameter, const std::string& path) override;
    boost::shared_ptr<io::IReadOnlyDev> OpenDevice4Read(const std::string& path) override;
    // Opens nothing when the size is already right.
    void Truncate(const std::string& path, stream_size_t newSize) override;

private:
    bool m_dspCheck;
    ddboostfs_stg_operations_t m_devices;  // devices open alike through either set of operations
};

class ddboostfs_backup_media_t
    : public backup_media_of_t<ddboostfs_stg_operations_t, ddboostfs_extent_operations_t> {
public:
    explicit ddboostfs_backup_media_t(bool dspCheck);
};

// An open DD Boost file as a file item; the file stays open until the item closes or goes.
class ddboostfs_file_item_t : public file_item_t {
public:
    ddboostfs_file_item_t(const ddboost::CDDBoostPath::ptr_t& path,
                          boost::shared_ptr<ddboost::IDDBoostFile> file, bool openedForReading);

    bool IsReadOnly() override { return m_openedForReading; }
    std::string GetPath() override { return m_path->ToString(); }
    // Zeroes come from one buffer that grows to the largest run asked; a kept range writes
    // nothing and leaves the position where it is.
    stream_size_t Write(SWriteRequest request) override;
    size_t Read(void* buffer, size_t count) override;
    void SetPosition(stream_size_t offset) override;
    stream_size_t GetPosition() override;
    void SetSize(stream_size_t size) override;
    stream_size_t GetSize() override;
    void Flush() override;
    void Close() override { m_file.reset(); }

    // For tests: the bytes the zero buffer holds.
    size_t GetZeroBufferSize() const { return m_zeroes.GetSize(); }

private:
    ddboost::IDDBoostFile& File();

    bool m_openedForReading;
    io::aligned_zero_buf_t m_zeroes;
    ddboost::CDDBoostPath::ptr_t m_path;
    boost::shared_ptr<ddboost::IDDBoostFile> m_file;
};

// A file item on a cache connection it keeps reserved for its whole life. Going, it frees the
// connection before the file closes, so a caller waiting in the cache proceeds at once.
class ddboost_file_item_cached_t : public file_item_t {
public:
    ddboost_file_item_cached_t(const ddboost::CDDBoostPath::ptr_t& path,
                               boost::shared_ptr<ddboost::IDDBoostFile> file, bool openedForReading,
                               boost::shared_ptr<CDDBoostConnectionTracker> tracker);
    ~ddboost_file_item_cached_t() override;

    bool IsReadOnly() override { return m_inner->IsReadOnly(); }
    std::string GetPath() override { return m_inner->GetPath(); }
    stream_size_t Write(SWriteRequest request) override { return m_inner->Write(request); }
    size_t Read(void* buffer, size_t count) override { return m_inner->Read(buffer, count); }
    void SetPosition(stream_size_t offset) override { m_inner->SetPosition(offset); }
    stream_size_t GetPosition() override { return m_inner->GetPosition(); }
    void SetSize(stream_size_t size) override { m_inner->SetSize(size); }
    stream_size_t GetSize() override { return m_inner->GetSize(); }
    void Flush() override { m_inner->Flush(); }
    void Close() override { m_inner->Close(); }

private:
    boost::shared_ptr<ddboostfs_file_item_t> m_inner;
    boost::shared_ptr<CDDBoostConnectionTracker> m_tracker;
};

boost::shared_ptr<file_item_t> OpenCachedFileItem4Read(
    const ddboost::CDDBoostPath::ptr_t& path, const boost::shared_ptr<CDDBoostConnectionTracker>& tracker);
// A missing file is an error.
boost::shared_ptr<file_item_t> OpenCachedFileItem4Write(
    const ddboost::CDDBoostPath::ptr_t& path, bool dspCheck,
    const boost::shared_ptr<CDDBoostConnectionTracker>& tracker);
// An existing file is an error.
boost::shared_ptr<file_item_t> CreateNewCachedFileItem(
    const ddboost::CDDBoostPath::ptr_t& path, bool dspCheck,
    const boost::shared_ptr<CDDBoostConnectionTracker>& tracker);

}  // namespace fslib::ddboostfs
