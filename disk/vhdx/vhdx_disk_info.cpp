// The descriptive services of the disk object: accessors, schemes, backup metadata, the report.

#include <boost/make_shared.hpp>
#include <iomanip>
#include <sstream>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "disk/vhdx/metadata/known_guids.h"
#include "disk/vhdx/vhdx_create.h"
#include "disk/vhdx/vhdx_disk.h"
#include "logging/log_section.h"
#include "posix/files/new_file.h"

namespace disklib::vhdx {
namespace {

// The solid rule around the report's headings. Its 79 columns match SpacedLine, and the report's
// test compares the opening lines literally, so the width is part of the format.
const std::string kDashLine(79, '-');

// Dashes go on the even indexes 0 to 78, so the odd width of 79 makes the line both start and end
// with a dash.
std::string SpacedLine() {
    std::string line(79, ' ');
    for (size_t i = 0; i < line.size(); i += 2)
        line[i] = '-';
    return line;
}

// Sixteen lowercase digits without a prefix: 33554432 gives 0000000002000000. The stream is local,
// so the hex base and the zero fill do not leak into the report's own stream, which prints decimal
// numbers.
std::string Hex16(uint64_t value) {
    std::ostringstream out;
    out << std::hex << std::setw(16) << std::setfill('0') << value;
    return out.str();
}

// The same state number reads differently for a data entry and a bitmap entry: 6 is "(fully
// present)" for data and "(present)" for a bitmap. States 1, 3 and 7 have names for data entries
// alone; for a bitmap they break out to the text at the end.
std::string StateText(uint32_t state, bool bitmap) {
    switch (state) {
        case 0:
            return "(not present)";
        case 1:
            if (!bitmap) return "(undefined)";
            break;
        case 2:
            return "(zero)";
        case 3:
            if (!bitmap) return "(unmapped)";
            break;
        case 6:
            return bitmap ? "(present)" : "(fully present)";
        case 7:
            if (!bitmap) return "(partially present)";
            break;
        default:
            break;
    }
    // An unknown state is printed with its number instead of ending the report, so a damaged table
    // can still be listed: state 7 of a bitmap entry gives "(<bad block type>[7])".
    return "(<bad block type>[" + std::to_string(state) + "])";
}

}  // namespace

vhdx_guid_t CVhdxDisk::DiskPage83() {
    CheckMetadataLoaded("DiskPage83");
    return m_metadata->GuidProperty("Page83.DataGuid");
}

// DiskHaveParent throws by itself on a closed disk, so that failure carries its name and not this
// method's. The pointer returned shares ownership of the parent.
boost::shared_ptr<CVhdxDisk> CVhdxDisk::DiskParent() {
    if (!DiskHaveParent()) throw exc::runtime_exc_t("VHDx:CVhdxDisk.DiskParent: Disk have no parent");
    return m_parent;
}

// The shared lookup of the four IR accessors. The caller's name and its text for a missing region
// go into the exception, so the message tells which accessor failed.
region::CVhdxRegionTableEntry& CVhdxDisk::RegionEntry(const char* operation, const char* guid,
                                                      const char* missing) {
    if (!m_opened)
        throw exc::runtime_exc_t(std::string("VHDx:CVhdxDisk.") + operation + ": Disk is not opened");
    // The open check has to come before this use of the region table, and an empty result has to
    // be refused before it is dereferenced.
    const auto entry = m_regionTable->FindEntry(guid);
    if (!entry) throw exc::runtime_exc_t(std::string("VHDx:CVhdxDisk.") + operation + ": " + missing);
    return *entry;
}

uint64_t CVhdxDisk::IRBatOffset() {
    return RegionEntry("IRBatOffset", metadata::BatRegionGuid, "No BAT region in region table")
        .GetFileOffset();
}
uint32_t CVhdxDisk::IRBatLength() {
    return RegionEntry("IRBatLength", metadata::BatRegionGuid, "No BAT region in region table").GetLength();
}
uint64_t CVhdxDisk::IRMetadataOffset() {
    return RegionEntry("IRMetadataOffset", metadata::MetadataRegionGuid, "No metadata region in region table")
        .GetFileOffset();
}
uint32_t CVhdxDisk::IRMetadataLength() {
    return RegionEntry("IRMetadataLength", metadata::MetadataRegionGuid, "No metadata region in region table")
        .GetLength();
}

// Walks down the differencing disks (type 3) and stops at the first disk of another type, or at a
// differencing disk without an open parent. Plain pointers are enough, because each child holds
// its parent during the walk.
uint64_t CVhdxDisk::BaseDiskBlockSize() {
    CVhdxDisk* disk = this;
    while (disk->DiskType() == 3 && disk->m_parent)
        disk = disk->m_parent.get();
    return disk->DiskBlockSize();
}

// The same walk as for the block size, so both values describe the same disk. A differencing child
// over a dynamic base gives 2; if no parent is open, the result stays 3.
uint32_t CVhdxDisk::BaseDiskType() {
    CVhdxDisk* disk = this;
    while (disk->DiskType() == 3 && disk->m_parent)
        disk = disk->m_parent.get();
    return disk->DiskType();
}

// Collects the blocks of several disks in one vector, parents first. The vector and the
// granularity must belong together, since they are handed unchanged to each disk of the chain.
void CVhdxDisk::MarkChain(std::vector<uint8_t>& marks, uint64_t granularity, bool autoRecoveryOnly) {
    // The descent comes before the membership test, so a disk that is no auto-recovery member
    // still lets a member below it add its blocks.
    if (DiskType() == 3 && m_parent) m_parent->MarkChain(marks, granularity, autoRecoveryOnly);
    if (!autoRecoveryOnly || m_autoRecoveryMember) MarkPresentBlocks(marks, granularity);
}

// The scheme text of a presence vector: runs of present and absent blocks, present first.
boost::shared_ptr<detail::CVhdxScheme> CVhdxDisk::MakeScheme(const std::vector<uint8_t>& marks,
                                                             uint64_t blockSize, uint32_t type) {
    // Marks 1,0,1 give the runs 1,1,1, and marks 0,0,1 give 0,2,1. The leading zero keeps the
    // order: runs at even positions are present, those at odd positions absent.
    std::vector<uint64_t> runs;
    bool present = true;
    uint64_t run = 0;
    for (uint8_t mark : marks) {
        // Marks are compared as zero or non-zero, so the exact byte value does not matter. An
        // absent first block closes a present run of length 0 here.
        if ((mark != 0) != present) {
            runs.push_back(run);
            run = 0;
            present = !present;
        }
        ++run;
    }
    // The last run has no change of state after it to close it. The count is zero here just for an
    // empty vector, which gives no runs.
    if (run != 0) runs.push_back(run);
    // CreateEmptyVhdxWithSectors builds the same sequence of fields by hand, so a change of the
    // order or of the version mark has to be made in both places and fit FromString.
    std::string text = "{v7.0}:" + std::to_string(DiskSize()) + ":" + std::to_string(blockSize) + ":" +
                       std::to_string(marks.size()) + ":" + std::to_string(DiskLogicalSectorSize()) + ":" +
                       std::to_string(DiskPhysicalSectorSize()) + ":" + DiskPage83().ToString() + ":" +
                       detail::VhdxDiskTypeName(type) + ":" + std::to_string(runs.size());
    for (uint64_t r : runs)
        text += ":" + std::to_string(r);
    auto scheme = boost::make_shared<detail::CVhdxScheme>();
    scheme->FromString(text);
    return scheme;
}

boost::shared_ptr<detail::CVhdxScheme> CVhdxDisk::DiskScheme() {
    if (!m_opened) throw exc::runtime_exc_t("VHDx:CVhdxDisk.DiskScheme: Disk is not opened");
    // The scheme is built once and then shared: later calls return the same object as long as
    // m_scheme is set.
    if (m_scheme) return m_scheme;
    const uint64_t granularity = BaseDiskBlockSize();
    // Rounded up, so a partial last block gets its own element: 64 MiB + 512 bytes in blocks of 32
    // MiB makes 3.
    std::vector<uint8_t> marks((DiskSize() + granularity - 1) / granularity, 0);
    MarkChain(marks, granularity, false);
    m_scheme = MakeScheme(marks, granularity, BaseDiskType());
    return m_scheme;
}

// Built anew on each call, because members can be marked between two calls. It takes the block
// size and type of this disk, where DiskScheme takes those of the chain's base.
boost::shared_ptr<detail::CVhdxScheme> CVhdxDisk::DiskAutoRecoveryScheme() {
    if (!m_opened) throw exc::runtime_exc_t("Disk is not opened");
    const uint64_t granularity = DiskBlockSize();
    std::vector<uint8_t> marks((DiskSize() + granularity - 1) / granularity, 0);
    MarkChain(marks, granularity, true);
    return MakeScheme(marks, granularity, DiskType());
}

// Both schemes are stored as text that CVhdxScheme::FromString can read back. The disk must be
// open, or DiskScheme throws.
cnt::CPropsDictionary::ptr_t CVhdxDisk::ExportBackupMeta() {
    auto meta = boost::make_shared<cnt::CPropsDictionary>();
    meta->SetMbs("itemType", "vhdx");
    meta->SetMbs("DiskScheme", DiskScheme()->ToString());
    meta->SetMbs("AutoRecoveryScheme", DiskAutoRecoveryScheme()->ToString());
    return meta;
}

// The whole report is built in memory before the destination is touched, so a failure while
// reading the disk writes nothing there. The text is returned only after WriteReport succeeded.
std::string CVhdxDisk::DumpInfo(const std::wstring& destination) {
    try {
        const std::string spaced = SpacedLine();
        std::ostringstream out;
        const auto section = [&](const char* title) {
            out << kDashLine << "\n" << title << "\n" << spaced << "\n";
        };
        out << kDashLine << "\n Info\n" << kDashLine << "\n";
        out << " Disk path                : " << GetPath4Log() << "\n";
        const uint32_t type = DiskType();
        out << " Disk type                : "
            << (type == 3   ? "Difference"
                : type == 2 ? "Dynamic"
                : type == 1 ? "Fixed"
                            : "<bad disk type>")
            << "\n";
        out << " Disk capacity            : " << DiskSize() << "\n";
        out << " Disk block size          : " << DiskBlockSize() << "\n";
        out << " Disk logical sector size : " << DiskLogicalSectorSize() << "\n";
        out << " Disk data block count    : " << DiskDataBlockCount() << "\n";
        out << " Disk bitmap block count  : " << DiskBitmapBlockCount() << "\n";
        out << " Disk chunk size          : " << DiskChunkRatio() << "\n";
        if (type == 3) {
            const std::pair<const char*, const char*> keys[] = {
                {" Parent disk path         : (parent_linkage)      ", "parent_linkage"},
                {"                            (parent_linkage2)     ", "parent_linkage2"},
                {"                            (relative_path)       ", "relative_path"},
                {"                            (volume_path)         ", "volume_path"},
                {"                            (absolute_win32_path) ", "absolute_win32_path"}};
            for (const auto& [label, key] : keys)
                out << label << m_metadata->StringProperty(std::string("ParentLocator.KeyValue.") + key)
                    << "\n";
        }
        section(" Head section");
        out << " Identifier.Creator       : " << m_identifier->GetCreator() << "\n" << spaced << "\n";
        out << " Header.SequenceNumber    : " << m_header->GetSequenceNumber() << "\n";
        out << " Header.FileWriteGuid     : " << m_header->GetFileWriteGuid().ToString() << "\n";
        out << " Header.DataWriteGuid     : " << m_header->GetDataWriteGuid().ToString() << "\n";
        out << " Header.LogGuid           : " << m_header->GetLogGuid().ToString() << "\n";
        out << " Header.LogVersion        : " << m_header->GetLogVersion() << "\n";
        out << " Header.Version           : " << m_header->GetVersion() << "\n";
        out << " Header.LogLength         : " << m_header->GetLogLength() << "\n";
        out << " Header.LogOffset         : " << Hex16(m_header->GetLogOffset()) << "\n";
        for (uint32_t i = 0; i < m_regionTable->GetEntryCount(); ++i) {
            const auto entry = m_regionTable->Entry(i);
            out << spaced << "\n";
            out << " Region[" << i << "].Guid           : " << entry->GetGuid().ToString() << "\n";
            out << " Region[" << i << "].Offset         : " << Hex16(entry->GetFileOffset()) << "\n";
            out << " Region[" << i << "].Length         : " << entry->GetLength() << "\n";
            out << " Region[" << i << "].Required       : " << (entry->GetRequired() ? "true" : "false")
                << "\n";
        }
        out << kDashLine << "\n Metadata region\n";
        // The metadata object keeps the position of the enumeration itself. Without the reset, a
        // second report of the same disk would go on from where the first one ended.
        m_metadata->ResetEnumeration();
        while (const auto item = m_metadata->GetNextObject()) {
            out << spaced << "\n";
            item->dump(out);
        }
        section(" Block Allocation Table (BAT) Region");
        out << " Data blocks:\n" << spaced << "\n\n";
        // The index takes 3 + 8 columns, so entry 1 is printed after ten spaces. The width applies
        // to the index alone.
        const auto line = [&](uint64_t i, const region::SVhdxBatEntry& entry, bool bitmap) {
            out << "   " << std::setw(8) << std::setfill(' ') << i << "  " << Hex16(entry.GetFileOffset())
                << "  " << StateText(entry.GetState(), bitmap) << "\n";
        };
        for (uint64_t i = 0; i < DiskDataBlockCount(); ++i)
            line(i, m_bat->GetDataEntry(i), false);
        out << "\n" << spaced << "\n Bitmap blocks:\n" << spaced << "\n\n";
        for (uint64_t i = 0; i < DiskBitmapBlockCount(); ++i)
            line(i, m_bat->GetBitmapEntry(i), true);
        out << "\n";
        section(" Disk scheme");
        out << DiskScheme()->ToString() << "\n" << kDashLine << "\n";
        const std::string text = out.str();
        // The paths of the chain go along so that a destination naming this disk or one of its
        // parents is refused.
        posix::WriteReport(destination, text, ChainPaths());
        return text;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Unable to dump VHDX information.", e);
    }
}

// This disk comes first and the base last.
std::vector<std::wstring> CVhdxDisk::ChainPaths() const {
    std::vector<std::wstring> paths;
    for (const CVhdxDisk* disk = this; disk; disk = disk->m_parent.get())
        paths.push_back(disk->m_path);
    return paths;
}

// Standard exceptions end in the log. An empty string means that the disk could not be opened or
// described.
std::string GetVhdxInfoText(const std::wstring& path, const std::wstring& destination) {
    std::string text;
    std::vector<std::wstring> described;
    try {
        auto disk = boost::make_shared<CVhdxDisk>();
        disk->OpenByPath(path, true);
        // Dumping without a destination keeps the two failures apart: one here loses the text, one
        // in the later write does not.
        text = disk->DumpInfo(L"");
        // The paths are copied now because the disk is released at the end of this block, before
        // the report is written.
        described = disk->ChainPaths();
    } catch (const std::exception& e) {
        logging::dsk_section.Error("Unable to dump VHDX information.", e);
        return std::string();
    }
    // A destination that refuses the report (a directory, a FIFO, a device) is logged like any
    // failure here, and the caller still gets the report.
    try {
        posix::WriteReport(destination, text, described);
    } catch (const std::exception& e) {
        logging::dsk_section.Error("Unable to dump VHDX information.", e);
    }
    return text;
}

void CreateEmptyVhdxWithSectors(const std::wstring& path, uint32_t type, uint64_t capacity,
                                uint32_t physicalSectorSize, uint32_t logicalSectorSize) {
    constexpr uint64_t kEmptyBlock = 32ull << 20;
    // Rounded up to whole logical sectors, which must not be zero in size: 1000 bytes with sectors
    // of 512 become 1024, and these take one block.
    const uint64_t aligned = (capacity + logicalSectorSize - 1) / logicalSectorSize * logicalSectorSize;
    const uint64_t blocks = (aligned + kEmptyBlock - 1) / kEmptyBlock;
    auto scheme = boost::make_shared<detail::CVhdxScheme>();
    // The tail "2:0:blocks" stands for two runs: an empty present run, then one absent run over
    // the whole disk.
    scheme->FromString("{v7.0}:" + std::to_string(aligned) + ":" + std::to_string(kEmptyBlock) + ":" +
                       std::to_string(blocks) + ":" + std::to_string(logicalSectorSize) + ":" +
                       std::to_string(physicalSectorSize) + ":" + vhdx_guid_t::Create().ToString() + ":" +
                       detail::VhdxDiskTypeName(type) + ":2:0:" + std::to_string(blocks));
    // An empty disk never replaces what stands at the path.
    CreateVhdxDiskFile(path, scheme, guid::guid_t(), posix::new_file_mode_t::kCreateNew);
}

void CreateEmptyVhdx(const std::wstring& path, uint32_t type, uint64_t capacity) {
    // The physical size comes before the logical one; both are plain integers, so a swap would
    // compile.
    CreateEmptyVhdxWithSectors(path, type, capacity, 4096, 512);
}

}  // namespace disklib::vhdx
