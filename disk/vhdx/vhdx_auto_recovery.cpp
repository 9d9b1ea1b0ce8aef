// Auto-recovery remapping and the comparison of two disks.

#include <boost/make_shared.hpp>
#include <cstring>
#include <vector>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "disk/core/disk_opener.h"
#include "disk/vhdx/vhdx_disk.h"
#include "fs/filesys/host_file_object.h"
#include "fs/filesys/mapping_browser.h"
#include "logging/log_section.h"
#include "logging/trace.h"

namespace disklib::vhdx {

// Returns ranges of virtual disk offsets, not file offsets. A partially present block counts in
// full, as its sector bitmap is not consulted here.
util::CRangeSet CVhdxDisk::ComputeAllocatedRanges() {
    util::CRangeSet ranges;
    const uint64_t blockSize = DiskBlockSize();
    const uint64_t size = DiskSize();
    for (uint64_t i = 0; i < m_bat->GetDataBlockCount(); ++i) {
        const uint32_t state = m_bat->GetDataEntry(i).GetState();
        if (state != region::VhdxBatFullyPresent && state != region::VhdxBatPartiallyPresent) continue;
        const uint64_t begin = i * blockSize;
        // The BAT may have entries past the end of the disk. Stopping here also keeps size - begin
        // below from wrapping.
        if (begin >= size) break;
        // The last block is cut at the disk size: with 32 MiB blocks and a 40 MiB disk, block 1
        // gives 32 to 40 MiB.
        ranges.Append(util::rangeset_t(begin, begin + std::min(blockSize, size - begin)));
    }
    ranges.Normalize();
    return ranges;
}

// Turns virtual disk ranges into the ranges of this disk's own file that hold them. Parts without
// a present block yield no range and are only counted as missed.
util::CRangeSet CVhdxDisk::RemapOntoDisk(const util::CRangeSet& remap) {
    const uint64_t blockSize = DiskBlockSize();
    const uint64_t size = DiskSize();
    uint64_t remapped = 0, missed = 0;
    util::CRangeSet result;
    for (const auto& range : remap) {
        // The ranges can come from a larger disk of the chain, so whatever lies past the end of
        // this one is dropped or clipped.
        if (range.Begin() >= size) continue;
        const uint64_t end = std::min(range.End(), size);
        for (uint64_t at = range.Begin(); at < end;) {
            const uint64_t block = at / blockSize;
            const uint64_t within = at % blockSize;
            // Neighbouring virtual blocks can lie anywhere in the file, so a piece never crosses a
            // block boundary. With 32 MiB blocks, a range from 30 to 70 MiB is split into 2, 32
            // and 6 MiB.
            const uint64_t piece = std::min(end - at, blockSize - within);
            const region::SVhdxBatEntry entry = m_bat->GetDataEntry(block);
            const uint32_t state = entry.GetState();
            if (state == region::VhdxBatFullyPresent || state == region::VhdxBatPartiallyPresent) {
                remapped += piece;
                // The range is built from the start of the block and its first part cut off
                // afterwards, so FileRange sees the whole sum and a block offset near 2^64 fails
                // instead of wrapping round. For within = 30 MiB and piece = 2 MiB it spans 32
                // MiB, of which the last 2 are kept. This block hides the block number above.
                const util::rangeset_t block = FileRange(entry.GetFileOffset(), within + piece);
                result.Append(util::rangeset_t(block.Begin() + within, block.End()));
            } else {
                missed += piece;
            }
            at += piece;
        }
    }
    logging::vhd_section.MessageFmt("Remapped data size: [%1]. Missed data size: [%2].", remapped, missed);
    result.Normalize();
    return result;
}

// Walks from this disk down to its base. Each auto-recovery member adds its allocated ranges to
// remap, and each other disk gets a map entry with what has gathered so far, so a member affects
// only the disks below it. On failure, entries already added stay in the map.
void CVhdxDisk::FillAutoRecoveryChangesExtentMap(auto_recovery_extent_map_t& map) {
    try {
        util::CRangeSet remap;
        for (CVhdxDisk* disk = this; disk; disk = disk->m_parent.get()) {
            logging::trace_t trace(logging::vhd_section,
                                   FormatMessage("VHDX extent: [%1].", WideToUtf8(disk->m_path)));
            if (disk->m_autoRecoveryMember) {
                const util::CRangeSet own = disk->ComputeAllocatedRanges();
                remap.Add(own);
                logging::vhd_section.MessageFmt("Auto-recovery extent: added [%1] regions to remap.",
                                                own.Count());
            } else {
                map.emplace(disk->m_path, disk->RemapOntoDisk(remap));
            }
            trace.Ok();
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to fill auto recovery changes extent map.", e);
    }
}

void CVhdxDisk::ForcePreserveDataWriteGuid() {
    logging::dsk_section.MessageFmt("Disk '%1' was forced to preserve DataWriteGuid.", GetFileName());
    m_header->PreserveDataWriteGuid();
}

boost::shared_ptr<CVhdxDisk> CVhdxDisk::OpenVhdxFromShadowSpec(const std::string& path, bool readOnly,
                                                               bool noCache) {
    auto disk = boost::make_shared<CVhdxDisk>();
    const auto spec = BuildShadowSpecPath(path);
    // An empty specification is refused here because the count minus one below would wrap round.
    if (!spec || spec->GetCount() == 0) throw exc::runtime_exc_t("Invalid mapping browser specification.");
    const size_t last = spec->GetCount() - 1;
    // The last entry names the disk to open. The directory of its shadow path becomes the root of
    // the host browser: "/mnt/s/a.vhdx" gives "/mnt/s", and a bare file name gives ".".
    const std::wstring shadow = spec->ShadowPath(last);
    const size_t slash = shadow.rfind(L'/');
    filesys::filesys_browser_ptr_t inner = boost::make_shared<filesys::host_file_browser_t>(
        slash == std::wstring::npos ? std::wstring(L".") : shadow.substr(0, slash), readOnly, noCache);
    filesys::filesys_browser_ptr_t browser = boost::make_shared<filesys::mapping_browser_t>(inner, spec);
    // Opened by the entry's Path, not its shadow path, through the browser that holds the mapping.
    disk->DiskOpen(browser, spec->Path(last));
    std::vector<std::wstring> names;
    spec->GetAutoRecoveryFileNames(names);
    // Sets the membership that FillAutoRecoveryChangesExtentMap later reads, so it has to be done
    // before that call.
    disk->MarkAutoRecoveryMembers(names);
    return disk;
}

// Compares what the two disks read as, so differences in block layout do not matter; the schemes
// are logged but not compared. A disk that cannot be opened or read raises an exception instead of
// returning false.
bool CVhdxDisk::CompareDisksContent(const std::string& path1, const std::string& path2) {
    auto first = boost::make_shared<CVhdxDisk>();
    first->OpenByPath(Utf8ToWide(path1), true);
    auto second = boost::make_shared<CVhdxDisk>();
    second->OpenByPath(Utf8ToWide(path2), true);
    logging::trace_t trace(logging::dsk_section, "VHDX.CompareDisksContent:");
    logging::dsk_section.Info(FormatMessage("Disk[1] scheme: %1.", first->DiskScheme()->ToString()));
    logging::dsk_section.Info(FormatMessage("Disk[2] scheme: %1.", second->DiskScheme()->ToString()));
    const uint64_t size = first->DiskSize();
    if (size != second->DiskSize()) {
        logging::dsk_section.Info(FormatMessage(
            "Size of disks are not agree: Disk[1] size: %1. Disk[2] size: %2.", size, second->DiskSize()));
        trace.Fail();
        return false;
    }
    constexpr uint64_t kChunk = 1048576;
    std::vector<uint8_t> a(kChunk), b(kChunk);
    for (uint64_t at = 0; at < size; at += kChunk) {
        // The last chunk may be shorter, and only its n bytes are compared, since the buffers
        // still hold older data beyond them.
        const uint64_t n = std::min(kChunk, size - at);
        first->DiskRead(at, a.data(), n);
        second->DiskRead(at, b.data(), n);
        if (std::memcmp(a.data(), b.data(), n) == 0) continue;
        uint64_t differs = 0;
        // Needs no bound, as memcmp has just found a difference within the first n bytes. In the
        // chunk at 2097152, a first difference at index 5 is logged as 2097157.
        while (a[differs] == b[differs])
            ++differs;
        logging::dsk_section.Info(FormatMessage("Disks have different data: Block offset: %1", at));
        logging::dsk_section.Info(FormatMessage("Exactly offset: %1", at + differs));
        trace.Fail();
        return false;
    }
    logging::dsk_section.Message("Disks are equal");
    trace.Ok();
    return true;
}

}  // namespace disklib::vhdx
