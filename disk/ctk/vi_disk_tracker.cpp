#include "disk/ctk/vi_disk_tracker.h"

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/files/log_setup.h"
#include "logging/log_section.h"

namespace disklib::ctk {

CViDiskTracker::CViDiskTracker(uint64_t /*diskSize*/, uint64_t blockSize,
                               const spec::CViCtkDumpParams& params, debug_flag_t isDebug)
    : m_changedExtents(blockSize, params.GetPath()),
      m_sparse(params.IsSparse()),
      m_isDebug(isDebug ? std::move(isDebug) : debug_flag_t(&logging::IsDebugLog)) {
    logging::dsk_section.Message("VI Disk Tracker initialized.");
}

std::string CViDiskTracker::ToString() const {
    return "VI Disk Tracker: " + m_changedExtents.DescribeChangedExtents();
}

bool CViDiskTracker::NextChangedBlock(uint64_t* block) {
    try {
        if (block == nullptr) throw exc::runtime_exc_t("Argument exception: pBlockId is NULL.");
        const bool found = m_changedExtents.FindNextChangedBlock(*block);
        if (m_isDebug()) {
            if (found)
                logging::dsk_section.Message(FormatMessage("Next changed block ID: '%1'.", *block));
            else
                logging::dsk_section.Message("No more changed blocks available.");
        }
        return found;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("CViDiskTracker::NextChangedBlock failed.", e);
    }
}

}  // namespace disklib::ctk
