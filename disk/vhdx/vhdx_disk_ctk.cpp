// CVhdxDisk: change tracking over the chain, and the file ranges changed outside the format's
// structures.

#include <boost/make_shared.hpp>
#include <limits>

#include "core/exc/exception_info.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/text/encoding.h"
#include "disk/core/change_matrix_cache.h"
#include "disk/ctk/ctp_changes_table.h"
#include "disk/ctk/default_tracker.h"
#include "disk/ctk/params/ctk_description.h"
#include "disk/ctk/tracker_cursors.h"
#include "disk/vhdx/vhdx_disk.h"
#include "io/output/cout_multiplexor.h"
#include "logging/log_section.h"
#include "logging/trace.h"
#include "threads/synch/held_locks.h"

namespace disklib::vhdx {

namespace {

constexpr int kCtkNotification = 2;
// Serves two sizes below: the header section at the start of the file, and one sector bitmap
// block.
constexpr uint64_t kOneMiB = 1024 * 1024;
constexpr uint32_t kSbBlockPresent = 6;  // a sector bitmap block that the file holds

// A partially present block counts as present: it occupies a whole block of this file even though
// some of its sectors are still read from the parent. It is therefore marked changed, or accounted
// for, at full block length.
bool IsPresent(uint32_t state) {
    return state == region::VhdxBatFullyPresent || state == region::VhdxBatPartiallyPresent;
}

}  // namespace

// The bound is tested by subtraction because offset + length itself could wrap. With a length of 1
// MiB, an offset of 2^64 - 1 is above 2^64 - 1 - 1 MiB and throws, where the plain sum would give
// a small end below the begin.
util::rangeset_t CVhdxDisk::FileRange(uint64_t offset, uint64_t length) {
    if (offset > std::numeric_limits<uint64_t>::max() - length)
        throw exc::runtime_exc_t("VHDx:CVhdxDisk: A file range runs past the largest offset ([%1] + [%2]).",
                                 offset, length);
    return util::rangeset_t(offset, offset + length);
}

// Marks blocks from their BAT state alone, so a present block counts as changed in full whether or
// not it was written since the last backup. The parent goes first because marks from a later disk
// override earlier ones: a block unmapped in the parent but present in the child must end up
// mapped.
void CVhdxDisk::MarkCtkFromBat(utils::CVhdxCtkTrackerBuilder& builder) {
    if (DiskType() == 3 && m_parent) m_parent->MarkCtkFromBat(builder);
    logging::dsk_section.Message(
        FormatMessage("Updating CTK matrix for VHDX '%1' using VHDX disk BAT.", GetFileName()));
    const uint64_t blockSize = DiskBlockSize();
    for (uint64_t i = 0; i < m_bat->GetDataBlockCount(); ++i) {
        const uint32_t state = m_bat->GetDataEntry(i).GetState();
        const uint64_t offset = i * blockSize;
        // Three outcomes: a present block is mapped and changed, a block in another state such as
        // unmapped is marked unmapped, and a not-present block gets no mark. The last matters in a
        // chain, since the block's content then comes from the parent and the marks of the
        // parent's pass must stand.
        if (IsPresent(state)) {
            builder.MarkMapped(offset, blockSize);
            builder.SetChanged(offset, blockSize);
        } else if (state != region::VhdxBatNotPresent) {
            builder.MarkUnmapped(offset, blockSize);
        }
    }
}

// The cached matrix already speaks in offsets of the virtual disk, so this path neither visits the
// parent nor reads the BAT, and leaves no mapped or unmapped marks. Without a matrix, or when the
// parameters are not incremental, it falls back to the BAT walk, which does cover the parents.
void CVhdxDisk::MarkCtkFromCache(const ctk::spec::CHvCtkCacheParams& params,
                                 utils::CVhdxCtkTrackerBuilder& builder) {
    const std::string name = GetFileName();
    try {
        const io::disk::ranges_ptr_t matrix = TryFindChangeTrackingMatrixInCache(params.GetMatrixId());
        if (params.IsIncremental() && matrix) {
            logging::dsk_section.Message(
                FormatMessage("Updating CTK matrix for VHDX '%1' using cached CT matrix.", name));
            // The builder clips every range to the disk.
            for (const util::rangeset_t& range : *matrix)
                builder.SetChanged(range.Begin(), range.Size());
        } else {
            MarkCtkFromBat(builder);
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to update CTK matrix for VHDX '%1' using cached CT matrix.", name, e);
    }
}

// Narrows the present blocks to the areas that the change tracking files of this disk's file
// report. Missing information widens the result: with no parameters, no file references or
// tracking disabled, the table stays null and the present blocks are marked in full.
void CVhdxDisk::MarkCtkFromCtpFiles(const boost::shared_ptr<ctk::spec::CHvDiskCtkParams>& params,
                                    utils::CVhdxCtkTrackerBuilder& builder,
                                    const boost::shared_ptr<io::CCoutMultiplexor>& notifier) {
    // Outside the try block, so a failure in the parent is wrapped once, under the parent's own
    // file name, and not again under this one's.
    if (DiskType() == 3 && m_parent) m_parent->MarkCtkFromCtpFiles(params, builder, notifier);
    const std::string name = GetFileName();
    try {
        logging::dsk_section.Message(
            FormatMessage("Updating CTK matrix for VHDX '%1' using Orsel FCT driver.", name));
        ctk::detail::CCtpChangesTable::ptr_t table;
        boost::shared_ptr<ctk::spec::CVhdFileCtkParams> fileParams;
        const bool disabled = params && params->ContainsName(name);
        // A disabled disk skips the parameter lookup, so fileParams stays null and the warning
        // about unspecified tracking files is not raised for it.
        if (disabled) {
            logging::dsk_section.Message(FormatMessage("CTK for unit '%1' is disabled.", name));
        } else {
            if (params) fileParams = params->FindVhdFileParams(name, GetPath4Log());
            if (!fileParams) {
                logging::dsk_section.Warning(
                    FormatMessage("Change tracking files are not specified for VHDX unit '%1'.", name));
                if (notifier)
                    notifier->WriteOutput(
                        "--ct:Change tracking files are not specified for VHDX '" + name + "'",
                        kCtkNotification);
            }
        }
        if (fileParams) {
            // Returning here leaves the marks of the parent's pass as they are and adds none for
            // this disk, so even its unmapped blocks are not reported as sparse.
            if (!fileParams->IsChanged()) {
                logging::dsk_section.Message(
                    1, FormatMessage("VHDX '%1' was not changed since the last backup.", name));
                return;
            }
            const ctk::detail::ctp_file_refs_t refs = ctk::detail::MakeCtpFileRefs(*fileParams);
            if (!refs.empty()) table = ctk::detail::TryLoadCtpChangesTableNotify(refs, notifier);
        }
        const uint64_t blockSize = DiskBlockSize();
        for (uint64_t i = 0; i < m_bat->GetDataBlockCount(); ++i) {
            const region::SVhdxBatEntry entry = m_bat->GetDataEntry(i);
            const uint32_t state = entry.GetState();
            const uint64_t offset = i * blockSize;
            // The tracking table knows offsets in the file, the builder offsets on the virtual
            // disk. The call gets both starts of the block, i * blockSize and the BAT's file
            // offset, to carry changes from one to the other. The BAT walk is needed for this
            // translation, and a not-present block again keeps what the parent left.
            if (IsPresent(state)) {
                builder.MarkMapped(offset, blockSize);
                // Without the table's word the whole block must be read.
                if (!table || !table->EnumChangedAreasWrap(offset, entry.GetFileOffset(), blockSize,
                                                           builder.GetChanges()))
                    builder.SetChanged(offset, blockSize);
            } else if (state != region::VhdxBatNotPresent) {
                builder.MarkUnmapped(offset, blockSize);
            }
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to update CTK matrix for VHDX '%1' using Orsel FCT driver.", name, e);
    }
}

// Picks one source of changes, lets it fill the builder, and turns the builder into a cursor. A
// failure on the way is logged, told to the notifier if there is one, and answered with a tracker
// that makes the backup read everything, so losing change information costs time and not data.
io::ctk::ctk_tracker_cursor_t::ptr_t CVhdxDisk::TryCreateTracker(
    io::stream_size_t diskSize, size_t blockSize, const io::ctk::ICtkSpec::ptr_t& spec,
    const io::ctk::tracker_context_ptr_t& context) {
    // Exclusive for the whole build: writes through this object take the same lock, so they cannot
    // alter BAT entries while the blocks are being walked.
    boost::unique_lock<synch::CRwLock> lock(m_lock);
    const synch::held_lock_t held("VHDX disk");
    const std::string path = GetPath4Log();
    // The disk library hands change queries the caller's output multiplexor as their context.
    const auto notifier = boost::static_pointer_cast<io::CCoutMultiplexor>(context);
    logging::trace_t trace(
        logging::dsk_section,
        FormatMessage("Initializing CTK tracker for VHDX '%1'. Disk size: '%2'. Block size: '%3'.", path,
                      diskSize, static_cast<uint64_t>(blockSize)));
    try {
        // Checked inside the try block so that the error is logged and reported like the others
        // before it is rethrown below.
        if (blockSize == 0)
            throw exc::runtime_exc_t("Invalid block size of the CTK tracker for VHDX '%1': [0].", path);
        const ctk::spec::ctk_spec_t::ptr_t ctkSpec = ctk::spec::CtkSpecOrEmpty(spec);
        const auto rct = ctkSpec->GetParams<ctk::spec::CHvRctParams>();
        const auto cache = ctkSpec->GetParams<ctk::spec::CHvCtkCacheParams>();
        const auto hv = ctkSpec->GetParams<ctk::spec::CHvDiskCtkParams>();
        const bool full = ctk::spec::IsFullHvDiskTracking(*ctkSpec);
        utils::CVhdxCtkTrackerBuilder builder(full, diskSize, blockSize);
        // The order is the precedence when several parameter sets are given: RCT, then cache, then
        // tracking files. The last branch also takes an empty specification, where hv is null and
        // the present blocks are marked in full.
        if (rct)
            MarkCtkFromBat(builder);
        else if (cache)
            MarkCtkFromCache(*cache, builder);
        else
            MarkCtkFromCtpFiles(hv, builder, notifier);
        auto cursor = builder.BuildCursor();
        trace.Done(FormatMessage("CTK tracker is initialized for VHDX '%1'.", path));
        return cursor;
    } catch (const std::exception& e) {
        logging::dsk_section.Error(FormatMessage("Failed to initialize change tracker for VHDX '%1'.", path),
                                   e);
        if (notifier) notifier->WriteOutput("--ct:" + exc::GetUserMessage(e), kCtkNotification);
        trace.Fail();
        // The fallback tracker divides the disk into blocks of this size, so a zero size has no
        // fallback and the original exception goes on to the caller.
        if (blockSize == 0) throw;
        const auto everything = boost::make_shared<io::ctk::default_tracker_t>(diskSize, blockSize);
        return boost::make_shared<io::ctk::default_ctk_tracker_cursor_t>(everything, blockSize, diskSize);
    }
}

// Yields offsets in the VHDX file, not on the virtual disk, so the result can be compared with
// BatFileRanges. No parameters for this file, or a file flagged as unchanged, gives an empty set
// before any tracking file is loaded.
util::CRangeSet CVhdxDisk::CtpChangedFileRanges(
    const boost::shared_ptr<ctk::spec::CHvDiskCtkParams>& params) {
    util::CRangeSet changed;
    try {
        const auto fileParams = params ? params->FindVhdFileParams(GetFileName(), GetPath4Log())
                                       : boost::shared_ptr<ctk::spec::CVhdFileCtkParams>();
        if (!fileParams || !fileParams->IsChanged()) return changed;
        const ctk::detail::ctp_file_refs_t refs = ctk::detail::MakeCtpFileRefs(*fileParams);
        const auto table = ctk::detail::TryLoadCtpChangesTable(refs);
        const int64_t latest = refs.empty() ? 0 : ctk::detail::GetLatestTrackedFileSize(refs);
        const auto ranges = ctk::detail::ChangesTableToRanges(table);
        if (ranges)
            for (const util::rangeset_t& range : *ranges)
                changed.Append(range);
        changed.Normalize();
        // Only what the tracked file held at its latest size counts; growth is the format's own.
        changed.SubtractRange(util::rangeset_t(static_cast<uint64_t>(std::max<int64_t>(latest, 0)),
                                               std::numeric_limits<int64_t>::max()));
    } catch (const std::exception& e) {
        logging::dsk_section.Warning(
            FormatMessage("Failed to generate unaccounted changes matrix: %1", e.what()));
    }
    return changed;
}

// Collects the parts of the file that the format accounts for: the header section, the BAT, log
// and metadata regions, the present payload blocks and, on a differencing disk, its sector bitmap
// blocks.
util::CRangeSet CVhdxDisk::BatFileRanges() {
    util::CRangeSet used;
    try {
        // The format reserves the first 1 MiB for the file identifier, the headers and the region
        // tables.
        used.Append(util::rangeset_t(0, kOneMiB));
        used.Append(FileRange(IRBatOffset(), IRBatLength()));
        used.Append(FileRange(m_header->GetLogOffset(), m_header->GetLogLength()));
        used.Append(FileRange(IRMetadataOffset(), IRMetadataLength()));
        const uint64_t blockSize = DiskBlockSize();
        for (uint64_t i = 0; i < m_bat->GetDataBlockCount(); ++i) {
            const region::SVhdxBatEntry entry = m_bat->GetDataEntry(i);
            if (IsPresent(entry.GetState())) used.Append(FileRange(entry.GetFileOffset(), blockSize));
        }
        if (DiskType() == 3)
            for (uint64_t c = 0; c < m_bat->GetBitmapBlockCount(); ++c) {
                const region::SVhdxBatEntry entry = m_bat->GetBitmapEntry(c);
                if (entry.GetState() == kSbBlockPresent)
                    used.Append(FileRange(entry.GetFileOffset(), kOneMiB));
            }
        used.Normalize();
    } catch (const std::exception& e) {
        logging::dsk_section.Warning(FormatMessage("Failed to generate BAT matrix: %1", e.what()));
    }
    return used;
}

// Subtracts the accounted ranges from the changed ones. If the tracking files report [0, 3 MiB)
// and the format uses [0, 1 MiB) and [2 MiB, 3 MiB), what remains is [1 MiB, 2 MiB). The result is
// allocated before the try block, so a caught failure still returns a valid, empty list.
io::disk::ranges_ptr_t CVhdxDisk::TryCreateUnaccountedChangesMatrix(const io::ctk::ICtkSpec::ptr_t& spec) {
    boost::unique_lock<synch::CRwLock> lock(m_lock);
    const synch::held_lock_t held("VHDX disk");
    auto result = boost::make_shared<std::vector<util::rangeset_t>>();
    try {
        const auto hv = ctk::spec::CtkSpecOrEmpty(spec)->GetParams<ctk::spec::CHvDiskCtkParams>();
        util::CRangeSet changed = CtpChangedFileRanges(hv);
        changed.Subtract(BatFileRanges());
        result->assign(changed.begin(), changed.end());
    } catch (const std::exception&) {
        result->clear();
    }
    return result;
}

}  // namespace disklib::vhdx
