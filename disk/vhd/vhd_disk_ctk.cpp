// CVhdDisk: change tracking over the chain.

#include <boost/make_shared.hpp>

#include "core/exc/exception_info.h"
#include "core/exc/rethrow.h"
#include "core/text/encoding.h"
#include "disk/core/change_matrix_cache.h"
#include "disk/ctk/default_tracker.h"
#include "disk/ctk/params/ctk_description.h"
#include "disk/ctk/tracker_cursors.h"
#include "disk/vhd/vhd_disk.h"
#include "io/output/cout_multiplexor.h"
#include "logging/log_section.h"
#include "logging/trace.h"
#include "threads/synch/synchronize.h"

namespace disklib::vhd {

namespace {

constexpr int kAsyncNotification = 2;

}  // namespace

void CVhdDisk::MarkAllocatedBlocks(const ctk::CBlocksBitMaskRangeMarker::ptr_t& marker) {
    logging::dsk_section.Message(FormatMessage("Updating CTK matrix for VHD '%1' using VHDX disk BAT.",
                                               WideToUtf8NoThrow(GetFirstUnit()->GetFileName())));
    for (const auto& unit : m_units)
        unit->MarkAllocatedBlocks(marker);
}

void CVhdDisk::UpdateMatrixFromCache(const ctk::spec::CHvCtkCacheParams& params,
                                     const ctk::CBlocksBitMaskRangeMarker::ptr_t& marker) {
    const std::string name = WideToUtf8NoThrow(GetFirstUnit()->GetFileName());
    try {
        const io::disk::ranges_ptr_t matrix = TryFindChangeTrackingMatrixInCache(params.GetMatrixId());
        if (params.IsIncremental() && matrix) {
            logging::dsk_section.Message(
                FormatMessage("Updating CTK matrix for VHD '%1' using cached CT matrix.", name));
            // The marker clips every range to the disk.
            for (const util::rangeset_t& range : *matrix)
                marker->MarkRange(range.Begin(), range.Size());
        } else {
            MarkAllocatedBlocks(marker);
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to update CTK matrix for VHD '%1' using cached CT matrix.", name, e);
    }
}

void CVhdDisk::UpdateMatrixFromCtpFiles(const boost::shared_ptr<ctk::spec::CHvDiskCtkParams>& params,
                                        const ctk::CBlocksBitMaskRangeMarker::ptr_t& marker,
                                        const boost::shared_ptr<io::CCoutMultiplexor>& notifier) {
    const std::string first = WideToUtf8NoThrow(GetFirstUnit()->GetFileName());
    try {
        logging::dsk_section.Message(
            FormatMessage("Updating CTK matrix for VHD '%1' using Orsel FCT driver.", first));
        for (const auto& unit : m_units) {
            const std::string name = WideToUtf8NoThrow(unit->GetFileName());
            if (params && params->ContainsName(name)) {
                logging::dsk_section.Message(FormatMessage("CTK for unit '%1' is disabled.", name));
                unit->UpdateCtkMatrix(marker, {}, notifier);
                continue;
            }
            const auto fileParams =
                params ? params->FindVhdFileParams(name, WideToUtf8NoThrow(unit->GetFullPath()))
                       : boost::shared_ptr<ctk::spec::CVhdFileCtkParams>();
            if (!fileParams) {
                logging::dsk_section.Warning(
                    FormatMessage("Change tracking files are not specified for VHD '%1'.", name));
                if (notifier)
                    notifier->WriteOutput("--ct:Change tracking files are not specified for VHD " + name,
                                          kAsyncNotification);
            }
            unit->UpdateCtkMatrix(marker, fileParams, notifier);
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to update CTK matrix for VHD '%1' using Orsel FCT driver.", first, e);
    }
}

io::ctk::ctk_tracker_cursor_t::ptr_t CVhdDisk::TryCreateTracker(
    io::stream_size_t diskSize, size_t blockSize, const io::ctk::ICtkSpec::ptr_t& spec,
    const io::ctk::tracker_context_ptr_t& context) {
    synch::RSynchronize lock(m_lock);
    const std::string path = GetPath4Log();
    // The disk library hands VHD change queries the caller's output multiplexor as their context.
    const auto notifier = boost::static_pointer_cast<io::CCoutMultiplexor>(context);
    logging::trace_t trace(
        logging::dsk_section,
        FormatMessage("Initializing CTK tracker for VHD '%1'. Disk size: '%2'. Block size: '%3'.", path,
                      diskSize, static_cast<uint64_t>(blockSize)));
    try {
        const ctk::spec::ctk_spec_t::ptr_t ctkSpec = ctk::spec::CtkSpecOrEmpty(spec);
        const auto rct = ctkSpec->GetParams<ctk::spec::CHvRctParams>();
        const auto cache = ctkSpec->GetParams<ctk::spec::CHvCtkCacheParams>();
        const auto hv = ctkSpec->GetParams<ctk::spec::CHvDiskCtkParams>();
        // Without an earlier state to compare with, the marks stand for the blocks that hold data.
        const bool sparse = ctk::spec::IsFullHvDiskTracking(*ctkSpec);
        const auto marker = boost::make_shared<ctk::CBlocksBitMaskRangeMarker>(sparse, diskSize, blockSize);
        if (rct)
            MarkAllocatedBlocks(marker);
        else if (cache)
            UpdateMatrixFromCache(*cache, marker);
        else
            UpdateMatrixFromCtpFiles(hv, marker, notifier);
        const auto tracker = ctk::CreateBitmapTrackerForVhd(*marker);
        trace.Done(FormatMessage("CTK tracker is initialized for VHD '%1'.", path));
        return boost::make_shared<io::ctk::default_ctk_tracker_cursor_t>(tracker, blockSize, diskSize);
    } catch (const std::exception& e) {
        logging::dsk_section.Error(FormatMessage("Failed to initialize change tracker for VHD '%1'.", path),
                                   e);
        if (notifier) notifier->WriteOutput("--ct:" + exc::GetUserMessage(e), kAsyncNotification);
        trace.Fail();
        const auto everything = boost::make_shared<io::ctk::default_tracker_t>(diskSize, blockSize);
        return boost::make_shared<io::ctk::default_ctk_tracker_cursor_t>(everything, blockSize, diskSize);
    }
}

io::disk::ranges_ptr_t CVhdDisk::TryCreateUnaccountedChangesMatrix(const io::ctk::ICtkSpec::ptr_t& spec) {
    synch::RSynchronize lock(m_lock);
    auto result = boost::make_shared<std::vector<util::rangeset_t>>();
    try {
        const auto hv = ctk::spec::CtkSpecOrEmpty(spec)->GetParams<ctk::spec::CHvDiskCtkParams>();
        util::CRangeSet changed;
        util::CRangeSet covered;
        if (m_units.empty()) {
            logging::dsk_section.Warning("Failed to generate unaccounted changes matrix: Disk have no units");
            logging::dsk_section.Warning("Failed to generate BAT matrix: Disk have no units");
        } else {
            changed = m_units.front()->GetCtpChangedRanges(hv);
            covered = m_units.front()->GetEffectiveCoverage();
        }
        changed.Subtract(covered);
        result->assign(changed.begin(), changed.end());
    } catch (const std::exception&) {
        result->clear();
    }
    return result;
}

}  // namespace disklib::vhd
