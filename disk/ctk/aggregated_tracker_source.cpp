#include "disk/ctk/aggregated_tracker_source.h"

#include <algorithm>
#include <boost/make_shared.hpp>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "disk/ctk/bitmap_tracker.h"
#include "disk/ctk/block_offset.h"
#include "disk/ctk/multi_tracker_cursor.h"
#include "disk/ctk/tracker_cursors.h"
#include "logging/log_section.h"
#include "logging/trace.h"

namespace disklib::ctk {

namespace {

// Sets the blocks that [begin, end) touches, clipped to the mask's size; nothing for an empty range.
void MarkBytes(cnt::CBlocksBitMask& mask, uint64_t begin, uint64_t end) {
    end = std::min(end, mask.GetTotalSize());
    if (begin < end) mask.SetBytesRange(begin, end - begin, true);
}

void LogArea(const char* format, uint64_t offset, uint64_t length) {
    logging::dsk_section.Message(FormatMessage(format, offset, length));
}

}  // namespace

void CAggregatedCtkTrackerSource::AddAreaSource(uint64_t offset, uint64_t length,
                                                const ITrackerSource::ptr_t& source) {
    AddArea(offset, length, source);
}

void CAggregatedCtkTrackerSource::AddAreaWithoutTracker(uint64_t offset, uint64_t length) {
    AddArea(offset, length, {});
}

void CAggregatedCtkTrackerSource::AddArea(uint64_t offset, uint64_t length,
                                          const ITrackerSource::ptr_t& source) {
    // The two entry points keep their own texts although they share the checks.
    const bool tracked = static_cast<bool>(source);
    if (m_completed)
        throw exc::runtime_exc_t(tracked
                                     ? "Attempt to add area source for completed aggregate tracker. Area "
                                       "offset: %1, area length: %2, disk capacity: %3"
                                     : "Attempt to add changed area for completed aggregate tracker. Area "
                                       "offset: %1, area length: %2, disk capacity: %3",
                                 offset, length, m_capacity);
    // Written so that offset + length cannot wrap around.
    if (length > m_capacity || offset > m_capacity - length)
        throw exc::runtime_exc_t(
            tracked
                ? "Area source is beyond disk boundary. Area offset: %1, area length: %2, disk capacity: %3"
                : "Changed area is beyond disk boundary. Area offset: %1, area length: %2, disk capacity: %3",
            offset, length, m_capacity);
    m_areas.push_back({offset, length, !tracked, source});
}

void CAggregatedCtkTrackerSource::InitCbtData(uint64_t size, uint64_t blockSize,
                                              const io::ctk::ICtkSpec::ptr_t& spec,
                                              const io::ctk::tracker_context_ptr_t& context) {
    logging::trace_t trace(logging::dsk_section, "Initializing CBT data for aggregate tracker cursor.");
    if (!m_completed)
        throw exc::runtime_exc_t("Cannot initialize CBT data for incomplete aggregate tracker cursor");
    if (m_cbtData && m_cbtData->size == size && m_cbtData->blockSize == blockSize) {
        trace.Done("CBT data is already initialized.");
        return;
    }
    auto changed = boost::make_shared<cnt::CBlocksBitMask>(size, blockSize, false);
    auto sparse = boost::make_shared<cnt::CBlocksBitMask>(size, blockSize, false);
    bool hasData = false;
    for (const SArea& area : m_areas) {
        const uint64_t areaEnd = area.offset + area.length;
        if (area.forced) {
            LogArea("Changed area (forced), offset: [%1], size: [%2].", area.offset, area.length);
            MarkBytes(*changed, area.offset, areaEnd);
            hasData = true;
            continue;
        }
        const auto cursor = area.source->TryCreateTracker(area.length, blockSize, spec, context);
        if (!cursor) {
            LogArea("Changed area (no tracker), offset: [%1], size: [%2].", area.offset, area.length);
            MarkBytes(*changed, area.offset, areaEnd);
            continue;
        }
        LogArea("Changed area (tracked), offset: [%1], size: [%2].", area.offset, area.length);
        // A cursor covers ceil(length / blockSize) blocks; an end block beyond that would reach past
        // the area, and one that does not advance would never let the walk end.
        const uint64_t areaBlocks = cnt::CBlocksBitMask::DivCeil(area.length, blockSize);
        while (!cursor->IsEof()) {
            io::ctk::SCtkArea current;
            cursor->GetCurrentArea(current);
            if (current.endBlock <= current.block || current.endBlock > areaBlocks)
                throw exc::runtime_exc_t(
                    "The tracker cursor of the area at offset %1 reported the blocks [%2, %3), outside its "
                    "%4 "
                    "blocks or not moving forward.",
                    area.offset, current.block, current.endBlock, areaBlocks);
            // Blocks start inside the area; the last one's end may lie past the largest offset of a
            // disk that reaches that far, and stops there instead of wrapping.
            const uint64_t begin = current.block * blockSize + area.offset;
            const uint64_t end = AddOffsetsOrMax(BlockOffsetOrMax(current.endBlock, blockSize), area.offset);
            if (current.type == io::ctk::kAreaChanged)
                MarkBytes(*changed, begin, end);
            else if (current.type == io::ctk::kAreaSparse)
                MarkBytes(*sparse, begin, end);
            io::ctk::SCtkMoveResult moved;
            cursor->MoveTo(current.endBlock, moved);
        }
        hasData = true;
    }
    auto data = boost::make_shared<SCbtData>();
    data->size = size;
    data->blockSize = blockSize;
    data->hasData = hasData;
    if (hasData) {
        data->changedMask = changed;
        data->sparseMask = sparse;
    }
    m_cbtData = data;
    trace.Ok();
}

io::ctk::ctk_tracker_cursor_t::ptr_t CAggregatedCtkTrackerSource::TryCreateTracker(
    uint64_t size, uint64_t blockSize, const io::ctk::ICtkSpec::ptr_t& spec,
    const io::ctk::tracker_context_ptr_t& context) {
    try {
        logging::trace_t trace(logging::dsk_section, "Creating aggregate CTK tracker cursor.");
        if (m_areas.empty()) {
            trace.Done("No changed areas were registered.");
            return {};
        }
        InitCbtData(size, blockSize, spec, context);
        const boost::shared_ptr<SCbtData> data = m_cbtData;
        if (!data->hasData) {
            trace.Ok();
            return {};
        }
        const auto sparseCursor = boost::make_shared<io::ctk::CSparseCtkTrackerCursor>(
            boost::make_shared<io::ctk::bitmap_tracker_t>(true, data->sparseMask), blockSize, size);
        const auto changedCursor = boost::make_shared<io::ctk::default_ctk_tracker_cursor_t>(
            boost::make_shared<io::ctk::bitmap_tracker_t>(false, data->changedMask), blockSize, size);
        auto merged = boost::make_shared<io::ctk::CMultiTrackerCursor>(
            std::vector<io::ctk::ctk_tracker_cursor_t::ptr_t>{sparseCursor, changedCursor},
            io::ctk::CMultiTrackerCursor::kSwapFilterRefuse);
        trace.Ok();
        return merged;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to create aggregated CTK tracker.", e);
    }
}

cnt::CBlocksBitMask::ptr_t CAggregatedCtkTrackerSource::TryCreateDefinedBlockMask(uint64_t blockSize) {
    try {
        logging::trace_t trace(logging::dsk_section, "Creating aggregate defined block mask.");
        if (m_areas.empty()) {
            trace.Done("No changed areas were registered.");
            return {};
        }
        auto mask = boost::make_shared<cnt::CBlocksBitMask>(m_capacity, blockSize, false);
        uint64_t total = 0;
        for (const SArea& area : m_areas) {
            const uint64_t areaEnd = area.offset + area.length;
            if (area.forced) {
                LogArea("Changed area (forced), offset: [%1], size: [%2].", area.offset, area.length);
                MarkBytes(*mask, area.offset, areaEnd);
                total += area.length;
                continue;
            }
            const auto sourceMask = area.source->TryCreateDefinedBlockMask(blockSize);
            if (!sourceMask) {
                LogArea("Changed area (no defined block mask), offset: [%1], size: [%2].", area.offset,
                        area.length);
                MarkBytes(*mask, area.offset, areaEnd);
                total += area.length;
                continue;
            }
            const uint64_t areaBlocks = cnt::CBlocksBitMask::DivCeil(area.length, blockSize);
            const uint64_t known = std::min(areaBlocks, sourceMask->GetBlocksCount());
            // Run by run; blocks beyond the source's mask count as defined. The last block may reach past
            // the area, never past the disk.
            uint64_t i = std::min(sourceMask->FindNext(0, true), known);
            while (i < areaBlocks) {
                uint64_t runEnd = sourceMask->FindNextNot(i, true);
                if (runEnd >= known) runEnd = areaBlocks;
                const uint64_t begin = i * blockSize + area.offset;
                const uint64_t end =
                    std::min(m_capacity, AddOffsetsOrMax(BlockOffsetOrMax(runEnd, blockSize), area.offset));
                if (begin < end) {
                    mask->SetBytesRange(begin, end - begin, true);
                    total += end - begin;
                }
                if (runEnd >= areaBlocks) break;
                i = std::min(sourceMask->FindNext(runEnd, true), known);
            }
        }
        logging::dsk_section.Info(FormatMessage("Changed size %1 bytes", total));
        trace.Ok();
        return mask;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to create aggregate defined block mask.", e);
    }
}

}  // namespace disklib::ctk
