#pragma once

#include <string>

#include "disk/core/disk.h"
#include "posix/files/posix_file.h"

namespace disklib::hosted {

// A raw image file of the local file system as a disk: byte N of the disk is byte N of the file.
// Named "hosted://<path>" (the prefix in any letter case) or by the bare path. Reads, writes unless
// read-only, and resizes; no change tracking.
//
// No lock: every transfer is positioned (pread/pwrite), so reads and writes may come from several
// threads at once.
class CHostedFlatDisk : public io::disk::disk_t {
public:
    // Opens the file (read-only without direct I/O and without waiting for a FIFO's writer, or for
    // reading and writing); a failure is rethrown with "Failed to open flat disk [<path as given>].
    // Is read-only mode: [true|false].".
    CHostedFlatDisk(const std::string& path, bool readOnly);

    // The file the disk reads and writes.
    const posix::posix_file_ptr_t& GetFile() const { return m_file; }

    // The scheme that names a hosted flat disk: "hosted://".
    static const std::string& GetScheme();
    // The path starts with the scheme, letter case ignored.
    static bool IsHostedPath(const std::string& path);

    // All size bytes or a failure: "Failed to read data from flat disk." for fewer, inside
    // "Failed to read [size] bytes from flat disk. Offset: [offset]. Read result: [bytes read]."
    void Read(io::stream_pos_t offset, size_t size, void* buffer) override;
    // On a read-only disk exc::runtime_exc_t "Failed to write read only file", the file untouched.
    void Write(io::stream_pos_t offset, size_t size, const void* buffer) override;
    io::stream_size_t GetDiskSize() override;
    // "flat disk [<path without the scheme>]".
    std::string GetPath4Log() override;
    io::stream_size_t TryGetDiskSize() override;
    io::ctk::ctk_tracker_cursor_t::ptr_t TryCreateTracker(
        io::stream_size_t diskSize, size_t blockSize, const io::ctk::ICtkSpec::ptr_t& spec,
        const io::ctk::tracker_context_ptr_t& context) override;
    // A new, empty vector on every call.
    io::disk::ranges_ptr_t TryCreateUnaccountedChangesMatrix(const io::ctk::ICtkSpec::ptr_t& spec) override;
    io::disk::disk_reader_ptr_t TryCreateReader(uint64_t first, uint64_t second,
                                                const boost::shared_ptr<void>& context,
                                                uint64_t third) override;
    void OnUpdateFailed(const synch::completion_port_ptr_t& port) override;
    // Truncates or extends the file.
    void Resize(io::stream_size_t newSize) override;
    bool IsManualExpandRequired() override;
    uint32_t GetLogicalSectorSize() override;
    cnt::CBlocksBitMask::ptr_t TryCreateDefinedBlockMask(size_t blockSize) override;

private:
    posix::posix_file_ptr_t m_file;
    std::string m_path;  // without the scheme
    bool m_readOnly;
};

}  // namespace disklib::hosted
