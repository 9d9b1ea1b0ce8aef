#include "disk/emulation/disk_emulator_impl.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>

#include "core/exc/not_impl_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "disk/core/read_aggregator.h"
#include "disk/ctk/bitmap_tracker.h"
#include "disk/ctk/multi_tracker_cursor.h"
#include "disk/ctk/tracker_cursors.h"
#include "disk/emulation/first_outcome_task.h"
#include "logging/log_section.h"
#include "logging/trace.h"
#include "options/agent/agent_options.h"

namespace disklib::emulation::disk {

namespace {

uint64_t RoundUp(uint64_t value, uint64_t unit) {
    const uint64_t rest = value % unit;
    return rest == 0 ? value : value - rest + unit;
}

uint64_t RoundDown(uint64_t value, uint64_t unit) {
    return value - value % unit;
}

}  // namespace

CDiskEmulatorImpl::CDiskEmulatorImpl(const CDiskCollection::ptr_t& collection,
                                     const CEmulatedDiskIoNotifier::ptr_t& notifier, uint64_t size,
                                     bool asyncIoEnabled, uint32_t logicalSectorSize)
    : m_collection(collection),
      m_notifier(notifier),
      m_size(size),
      m_asyncIoEnabled(asyncIoEnabled),
      m_logicalSectorSize(logicalSectorSize) {
    if (!m_collection) throw exc::runtime_exc_t("Disk emulator: no disk collection given.");
}

void CDiskEmulatorImpl::CheckBounds(io::stream_pos_t offset, size_t size, const char* text) const {
    if (size > m_size || offset > m_size - size) throw exc::runtime_exc_t(text);
}

CDiskEmulatorImpl::SPieceSpan CDiskEmulatorImpl::SpanOf(const CDiskCollection::pieces_t::value_type& piece,
                                                        uint64_t offset, uint64_t size) {
    SPieceSpan span{piece.first, 0, 0, 0};
    uint64_t remaining = 0;
    if (piece.first < offset) {
        span.positionInPiece = offset - piece.first;
        remaining = size;
    } else {
        span.bufferPosition = piece.first - offset;
        remaining = offset + size - piece.first;
    }
    span.bytes = std::min(remaining, piece.second.size - span.positionInPiece);
    return span;
}

void CDiskEmulatorImpl::Read(io::stream_pos_t offset, size_t size, void* buffer) {
    CheckBounds(offset, size, "Attempted to read beyond the disk boundary");
    if (size == 0) return;
    std::memset(buffer, 0, size);
    const auto [first, last] = m_collection->FindOverlapping(offset, size);
    for (auto piece = first; piece != last; ++piece) {
        const SPieceSpan span = SpanOf(*piece, offset, size);
        if (m_notifier) m_notifier->OnRead(span.pieceStart, span.bytes);
        piece->second.disk->Read(span.positionInPiece, span.bytes,
                                 static_cast<char*>(buffer) + span.bufferPosition);
    }
}

void CDiskEmulatorImpl::Write(io::stream_pos_t offset, size_t size, const void* buffer) {
    CheckBounds(offset, size, "Attempted to write beyond the disk boundary");
    if (size == 0) return;
    const auto [first, last] = m_collection->FindOverlapping(offset, size);
    for (auto piece = first; piece != last; ++piece) {
        const SPieceSpan span = SpanOf(*piece, offset, size);
        if (m_notifier) m_notifier->OnWrite(span.pieceStart, span.bytes);
        piece->second.disk->Write(span.positionInPiece, span.bytes,
                                  static_cast<const char*>(buffer) + span.bufferPosition);
    }
}

void CDiskEmulatorImpl::Resize(io::stream_size_t) {
    throw exc::CNotImplExc("virtual void disklib::emulation::disk::CDiskEmulatorImpl::Resize(stream_size_t)");
}

bool CDiskEmulatorImpl::IsManualExpandRequired() {
    throw exc::CNotImplExc(
        "virtual bool disklib::emulation::disk::CDiskEmulatorImpl::IsManualExpandRequired()");
}

uint32_t CDiskEmulatorImpl::GetPreReadBufSize() {
    return CAgentOptions::Instance().GetDevicePreReadBufSize();
}

size_t CDiskEmulatorImpl::GetPreReadBufSizeFor(size_t) {
    return GetPreReadBufSize();
}

uint32_t CDiskEmulatorImpl::GetPreReadQueueDepth() {
    return CAgentOptions::Instance().GetDevicePreReadQueueDepth();
}

void CDiskEmulatorImpl::ReadAsync(io::stream_pos_t offset, size_t size, void* buffer,
                                  const io::disk::IAsyncIoTask::ptr_t& task) {
    const auto once = boost::make_shared<CFirstOutcomeTask>(task);
    boost::shared_ptr<async::CReadAggregator> aggregator;
    try {
        if (!m_asyncIoEnabled) throw exc::runtime_exc_t("Async I/O is not enabled");
        CheckBounds(offset, size, "Attempted to read beyond the disk boundary");
        if (size != 0) std::memset(buffer, 0, size);
        const auto [first, last] = m_collection->FindOverlapping(offset, size);
        if (first == last) {
            once->Complete();
            return;
        }
        aggregator = boost::make_shared<async::CReadAggregator>(once);
        for (auto piece = first; piece != last; ++piece) {
            const SPieceSpan span = SpanOf(*piece, offset, size);
            if (m_notifier) m_notifier->OnRead(span.pieceStart, span.bytes);
            char* target = static_cast<char*>(buffer) + span.bufferPosition;
            auto* asyncPiece = dynamic_cast<io::disk::IAsyncIoDisk*>(piece->second.disk.get());
            if (asyncPiece && asyncPiece->IsAsyncIoEnabled())
                asyncPiece->ReadAsync(span.positionInPiece, span.bytes, target, aggregator->CreateSubTask());
            else
                piece->second.disk->Read(span.positionInPiece, span.bytes, target);
        }
        aggregator->Finalize();
    } catch (const std::exception& e) {
        logging::dsk_section.ErrorFmt(
            "Failed to queue async read from emulated disk at offset '%1', data size '%2'", offset, size, e);
        FailAbandonedRead(*once, aggregator, e);
    }
}

void CDiskEmulatorImpl::WriteAsync(io::stream_pos_t offset, const buffers::CAnyBufferHolder::ptr_t& holder) {
    Write(offset, holder->GetSize(), holder->GetData());
}

cnt::CBlocksBitMask::ptr_t CDiskEmulatorImpl::TryCreateDefinedBlockMask(size_t blockSize) {
    logging::trace_t trace(logging::dsk_section, "[emulation] Initializing defined block mask.");
    const auto mask = boost::make_shared<cnt::CBlocksBitMask>(m_size, blockSize, false);
    const auto [first, last] = m_collection->FindOverlapping(0, m_size);
    for (auto piece = first; piece != last; ++piece) {
        const uint64_t start = piece->first;
        if (start >= m_size) continue;
        const cnt::CBlocksBitMask::ptr_t pieceMask = piece->second.disk->TryCreateDefinedBlockMask(blockSize);
        if (!pieceMask) {
            mask->SetBytesRange(start, std::min(piece->second.size, m_size - start), true);
            continue;
        }
        for (uint64_t i = 0; i < pieceMask->GetBlocksCount(); ++i) {
            if (!pieceMask->TestBit(i)) continue;
            // Blocks past the image are the piece's business, not the image's.
            if (i > (m_size - start) / blockSize) break;
            const uint64_t at = start + i * blockSize;
            if (at >= m_size) break;
            mask->SetBytesRange(at, std::min<uint64_t>(blockSize, m_size - at), true);
        }
    }
    trace.Ok();
    return mask;
}

void CDiskEmulatorImpl::EnumerateSubtrackers(uint64_t blockSize, const io::ctk::ICtkSpec::ptr_t& spec,
                                             const io::ctk::tracker_context_ptr_t& context,
                                             std::vector<STrackerEntry>& trackers, std::vector<SGap>& gaps) {
    try {
        uint64_t pos = 0;
        const auto [first, last] = m_collection->FindOverlapping(0, m_size);
        for (auto piece = first; piece != last; ++piece) {
            const uint64_t start = piece->first;
            const uint64_t size = piece->second.size;
            if (pos != start) {
                gaps.push_back({pos, start - pos});
                pos = start;
            }
            auto cursor = piece->second.disk->TryCreateTracker(size, blockSize, spec, context);
            if (cursor) trackers.push_back({cursor, start, size});
            pos += size;
        }
        if (pos < m_size) gaps.push_back({pos, m_size - pos});
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to enumerate subtrackers. Block granularity: %1", blockSize, e);
    }
}

boost::shared_ptr<CDiskEmulatorImpl::SCbtData> CDiskEmulatorImpl::GetCbtData(
    uint64_t blockSize, const io::ctk::ICtkSpec::ptr_t& spec, const io::ctk::tracker_context_ptr_t& context) {
    logging::trace_t trace(logging::dsk_section, "[emulation] Initializing CBT data");
    if (m_cbtData && m_cbtData->blockSize == blockSize) {
        trace.Done("[emulation] CBT data is already initialized");
        return m_cbtData;
    }
    std::vector<STrackerEntry> trackers;
    std::vector<SGap> gaps;
    EnumerateSubtrackers(blockSize, spec, context, trackers, gaps);
    auto data = boost::make_shared<SCbtData>();
    data->blockSize = blockSize;
    if (trackers.empty() && gaps.empty()) {
        m_cbtData = data;
        trace.Done("[emulation] CBT data is not available");
        return m_cbtData;
    }
    data->sparseMask = boost::make_shared<cnt::CBlocksBitMask>(m_size, blockSize, false);
    data->dataMask = boost::make_shared<cnt::CBlocksBitMask>(m_size, blockSize, true);
    // Marks [from, to) as holding no data: whole blocks of the granularity only.
    const auto skip = [&](uint64_t from, uint64_t to, bool sparse) -> uint64_t {
        const uint64_t k = RoundUp(from, blockSize);
        const uint64_t j = RoundDown(std::min(to, m_size), blockSize);
        if (k >= j) return 0;
        if (sparse) data->sparseMask->SetBytesRange(k, j - k, true);
        data->dataMask->SetBytesRange(k, j - k, false);
        return j - k;
    };
    for (const STrackerEntry& entry : trackers) {
        const bool sparse = entry.cursor->IsSparse();
        uint64_t skipped = 0;
        while (!entry.cursor->IsEof()) {
            io::ctk::SCtkArea area;
            entry.cursor->GetCurrentArea(area);
            // A cursor that does not move forward would keep this loop going for ever.
            if (area.endBlock <= area.block)
                throw exc::runtime_exc_t(FormatMessage(
                    "[emulation] The tracker of the piece at offset %1 reported an empty area at block %2.",
                    entry.offset, area.block));
            if (area.type != io::ctk::kAreaChanged) {
                const uint64_t areaEnd =
                    area.endBlock > entry.size / blockSize ? entry.size : area.endBlock * blockSize;
                if (area.block < entry.size / blockSize + 1)
                    skipped += skip(entry.offset + area.block * blockSize, entry.offset + areaEnd, sparse);
            }
            io::ctk::SCtkMoveResult moved;
            entry.cursor->MoveTo(area.endBlock, moved);
        }
        if (m_notifier) m_notifier->OnExtentInfo(entry.offset, entry.size - skipped);
        logging::dsk_section.Info(FormatMessage("Extent offset: %1, extent length: %2, bytes skipped: %3",
                                                entry.offset, entry.size, skipped));
    }
    for (const SGap& gap : gaps)
        skip(gap.offset, gap.offset + gap.size, true);
    data->available = true;
    m_cbtData = data;
    trace.Ok();
    return m_cbtData;
}

io::ctk::ctk_tracker_cursor_t::ptr_t CDiskEmulatorImpl::TryCreateTracker(
    io::stream_size_t, size_t blockSize, const io::ctk::ICtkSpec::ptr_t& spec,
    const io::ctk::tracker_context_ptr_t& context) {
    const boost::shared_ptr<SCbtData> data = GetCbtData(blockSize, spec, context);
    if (!data->available) return {};
    logging::trace_t trace(logging::dsk_section, "[emulation] Initializing block tracker");
    const auto sparseTracker = boost::make_shared<io::ctk::bitmap_tracker_t>(true, data->sparseMask);
    const auto dataTracker = boost::make_shared<io::ctk::bitmap_tracker_t>(false, data->dataMask);
    const std::vector<io::ctk::ctk_tracker_cursor_t::ptr_t> cursors = {
        boost::make_shared<io::ctk::CSparseCtkTrackerCursor>(sparseTracker, blockSize, m_size),
        boost::make_shared<io::ctk::default_ctk_tracker_cursor_t>(dataTracker, blockSize, m_size)};
    auto cursor = boost::make_shared<io::ctk::CMultiTrackerCursor>(cursors, 0);
    trace.Ok();
    return cursor;
}

}  // namespace disklib::emulation::disk
