/*
 * Serves a disk straight from one open file: the constructor strips the scheme and opens the file,
 * and the transfers and size calls then pass to m_file with offsets unchanged. Apart from the
 * file's own state, the object changes nothing after construction. The optional queries for a
 * tracker, a reader or a block mask answer with null, which tells callers that the disk has none
 * to offer.
 */
#include "disk/core/hosted_flat_disk.h"

#include <boost/make_shared.hpp>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/no_case.h"
#include "disk/core/sector_math.h"

namespace disklib::hosted {

const std::string& CHostedFlatDisk::GetScheme() {
    // Built on the first call, which C++ makes thread-safe, so it can also be used while other
    // statics are being initialised.
    static const std::string scheme = "hosted://";
    return scheme;
}

bool CHostedFlatDisk::IsHostedPath(const std::string& path) {
    return StartsWithNoCase(path, GetScheme());
}

CHostedFlatDisk::CHostedFlatDisk(const std::string& path, bool readOnly) : m_readOnly(readOnly) {
    try {
        m_path = IsHostedPath(path) ? path.substr(GetScheme().size()) : path;
        posix::SFileOpenParams reading;  // an existing file, for reading
        reading.flags = posix::SFileOpenParams::kNoWaitingOpen;
        m_file = readOnly ? posix::posix_file_t::OpenFile(util::str_t(m_path), reading)
                          : posix::posix_file_t::OpenFile4ReadWrite(util::str_t(m_path));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to open flat disk [%1]. Is read-only mode: [%2].", path,
                              readOnly ? "true" : "false", e);
    }
}

void CHostedFlatDisk::Read(io::stream_pos_t offset, size_t size, void* buffer) {
    // Declared outside the try so that the handler can report it; it stays 0 when ReadAt throws.
    size_t done = 0;
    try {
        done = m_file->ReadAt(buffer, size, offset);
        // Thrown inside the try on purpose: a short read then gets the same context line as a
        // failed one. With 1000 bytes in the file, 1024 bytes asked at offset 512 give 488 and end
        // here.
        if (done != size) throw exc::runtime_exc_t("Failed to read data from flat disk.");
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to read [%1] bytes from flat disk. Offset: [%2]. Read result: [%3].",
                              size, offset, done, e);
    }
}

void CHostedFlatDisk::Write(io::stream_pos_t offset, size_t size, const void* buffer) {
    if (m_readOnly) throw exc::runtime_exc_t("Failed to write read only file");
    m_file->WriteAt(buffer, size, offset);
}

io::stream_size_t CHostedFlatDisk::GetDiskSize() {
    return m_file->GetSize();
}

std::string CHostedFlatDisk::GetPath4Log() {
    return "flat disk [" + m_path + "]";
}

// Unlike GetDiskSize, turns a failure to get the size into io::kUnknownSize, so callers must test
// for that value before calculating with it.
io::stream_size_t CHostedFlatDisk::TryGetDiskSize() {
    if (!m_file) return io::kUnknownSize;
    try {
        return m_file->GetSize();
    } catch (const std::exception&) {
        return io::kUnknownSize;
    }
}

io::ctk::ctk_tracker_cursor_t::ptr_t CHostedFlatDisk::TryCreateTracker(
    io::stream_size_t, size_t, const io::ctk::ICtkSpec::ptr_t&, const io::ctk::tracker_context_ptr_t&) {
    return {};
}

io::disk::ranges_ptr_t CHostedFlatDisk::TryCreateUnaccountedChangesMatrix(const io::ctk::ICtkSpec::ptr_t&) {
    // Empty but not null, and not shared, so a caller can add ranges without changing another
    // caller's result.
    return boost::make_shared<std::vector<util::rangeset_t>>();
}

io::disk::disk_reader_ptr_t CHostedFlatDisk::TryCreateReader(uint64_t, uint64_t,
                                                             const boost::shared_ptr<void>&, uint64_t) {
    return {};
}

void CHostedFlatDisk::OnUpdateFailed(const synch::completion_port_ptr_t&) {}

void CHostedFlatDisk::Resize(io::stream_size_t newSize) {
    m_file->SetSize(newSize);
}

bool CHostedFlatDisk::IsManualExpandRequired() {
    return false;
}

uint32_t CHostedFlatDisk::GetLogicalSectorSize() {
    return static_cast<uint32_t>(vhd::kSectorSize);
}

cnt::CBlocksBitMask::ptr_t CHostedFlatDisk::TryCreateDefinedBlockMask(size_t) {
    return {};
}

}  // namespace disklib::hosted
