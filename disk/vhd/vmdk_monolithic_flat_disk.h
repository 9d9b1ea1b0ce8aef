#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "disk/core/disk.h"
#include "posix/files/posix_file.h"

namespace disklib::vmdk {

// "MonolithicVmdk://" in any letter case.
bool IsMonolithicVmdkPath(const std::string& path);
bool IsMonolithicVmdkPath(const std::wstring& path);
// The path after the prefix; a path without it unchanged.
std::string StripMonolithicVmdkPrefix(const std::string& path);
std::wstring StripMonolithicVmdkPrefix(const std::wstring& path);

// A "monolithicFlat" VMDK: a text descriptor and one flat extent file in the descriptor's folder that
// holds the disk's bytes one to one. The descriptor is outside input: its size, keys and sector count
// are checked before use. Transfers are positioned, so concurrent reads do not disturb each other;
// Resize and Flush expect one caller at a time.
class CVmdkMonolithicFlatDisk : public io::disk::flushable_disk_t {
public:
    using ptr_t = boost::shared_ptr<CVmdkMonolithicFlatDisk>;
    static constexpr uint64_t kMaxDescriptorSize = 1048576;
    // Sector counts must stay below this, so the byte capacity fits a signed 64-bit offset.
    static constexpr int64_t kSectorCountLimit = int64_t{1} << 55;

    CVmdkMonolithicFlatDisk(const std::string& path, bool readOnly);
    CVmdkMonolithicFlatDisk(const std::wstring& path, bool readOnly);

    // Makes the flat file "<name>-flat.<extension>" beside the descriptor and the descriptor itself,
    // both cut to their new content when they exist; returns the flat file's path. A refused open
    // leaves its path as it was; any failure leaves neither file made here.
    static std::wstring Create(const std::wstring& descriptorPath, uint64_t capacity);
    // The descriptor text for an extent file name and a sector count.
    static std::string BuildDescriptor(const std::string& extentFileName, uint64_t sectors);

    void Read(io::stream_pos_t offset, size_t size, void* buffer) override;
    void Write(io::stream_pos_t offset, size_t size, const void* buffer) override;
    io::stream_size_t GetDiskSize() override { return m_capacity; }
    std::string GetPath4Log() override;
    io::stream_size_t TryGetDiskSize() override { return m_capacity; }
    io::ctk::ctk_tracker_cursor_t::ptr_t TryCreateTracker(io::stream_size_t, size_t,
                                                          const io::ctk::ICtkSpec::ptr_t&,
                                                          const io::ctk::tracker_context_ptr_t&) override {
        return {};
    }
    io::disk::ranges_ptr_t TryCreateUnaccountedChangesMatrix(const io::ctk::ICtkSpec::ptr_t&) override;
    io::disk::disk_reader_ptr_t TryCreateReader(uint64_t, uint64_t, const boost::shared_ptr<void>&,
                                                uint64_t) override {
        return {};
    }
    void OnUpdateFailed(const synch::completion_port_ptr_t&) override {}
    void Resize(io::stream_size_t newSize) override;
    bool IsManualExpandRequired() override { return true; }
    uint32_t GetLogicalSectorSize() override { return 512; }
    cnt::CBlocksBitMask::ptr_t TryCreateDefinedBlockMask(size_t) override { return {}; }
    void Flush() override;

    const std::wstring& GetFlatPath() const { return m_flatPath; }
    const std::wstring& GetExtentFileName() const { return m_extentFileName; }

private:
    void Open();
    void ParseDescriptor();
    void RewriteDescriptor(uint64_t sectors);

    bool m_readOnly;
    std::wstring m_descriptorPath;
    std::wstring m_flatPath;
    std::wstring m_extentFileName;
    posix::posix_file_ptr_t m_descriptor;
    posix::posix_file_ptr_t m_flat;
    uint64_t m_capacity = 0;
};

// Gives the disk opener the "MonolithicVmdk://" kind; called once when the library starts.
void RegisterMonolithicVmdkDiskKind();

}  // namespace disklib::vmdk
