#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "disk/core/async_io_disk.h"
#include "disk/core/disk.h"
#include "disk/emulation/disk_collection.h"
#include "disk/emulation/emulated_disk_io_notifier.h"

namespace disklib::emulation::disk {

// An emulated disk: an image of a given size assembled from the pieces of a collection. Bytes that
// no piece covers read as zeros and are dropped by writes. Every transfer to a piece is reported to
// the notifier. Besides the data, it answers which blocks hold defined data and which blocks a
// backup must read, built from the pieces' own trackers.
//
// No lock: reads and writes do not change the emulator and may run in parallel as far as the
// pieces allow. Tracker and mask requests come from one thread at a time (the change-block data is
// replaced without a lock).
class CDiskEmulatorImpl : public io::disk::disk_t, public io::disk::IAsyncIoDisk {
public:
    struct SCbtData {
        cnt::CBlocksBitMask::ptr_t sparseMask;  // set: blocks known to hold no data
        cnt::CBlocksBitMask::ptr_t dataMask;    // set: blocks to be read
        uint64_t blockSize = 0;
        bool available = false;  // false: both masks empty
    };

    // notifier may be empty.
    CDiskEmulatorImpl(const CDiskCollection::ptr_t& collection,
                      const CEmulatedDiskIoNotifier::ptr_t& notifier, uint64_t size, bool asyncIoEnabled,
                      uint32_t logicalSectorSize);

    // Both fail with "Attempted to read/write beyond the disk boundary" before touching a piece.
    void Read(io::stream_pos_t offset, size_t size, void* buffer) override;
    void Write(io::stream_pos_t offset, size_t size, const void* buffer) override;
    io::stream_size_t GetDiskSize() override { return m_size; }
    std::string GetPath4Log() override { return "Disk emulator"; }
    io::stream_size_t TryGetDiskSize() override { return m_size; }
    // A cursor that reports the blocks of the pieces' trackers and the gaps as sparse; empty when
    // no piece has a tracker and there is no gap.
    io::ctk::ctk_tracker_cursor_t::ptr_t TryCreateTracker(
        io::stream_size_t diskSize, size_t blockSize, const io::ctk::ICtkSpec::ptr_t& spec,
        const io::ctk::tracker_context_ptr_t& context) override;
    io::disk::ranges_ptr_t TryCreateUnaccountedChangesMatrix(const io::ctk::ICtkSpec::ptr_t&) override {
        return {};
    }
    io::disk::disk_reader_ptr_t TryCreateReader(uint64_t, uint64_t, const boost::shared_ptr<void>&,
                                                uint64_t) override {
        return {};
    }
    void OnUpdateFailed(const synch::completion_port_ptr_t&) override {}
    // Both fail with exc::CNotImplExc.
    void Resize(io::stream_size_t newSize) override;
    bool IsManualExpandRequired() override;
    uint32_t GetLogicalSectorSize() override { return m_logicalSectorSize; }
    // Set where a piece's own mask says so, or over the whole piece when it has none.
    cnt::CBlocksBitMask::ptr_t TryCreateDefinedBlockMask(size_t blockSize) override;

    uint32_t GetPreReadBufSize() override;
    size_t GetPreReadBufSizeFor(size_t requestedSize) override;
    uint32_t GetPreReadQueueDepth() override;
    bool IsAsyncIoEnabled() override { return m_asyncIoEnabled; }
    // Reports every failure through the task, exactly once, and never throws; a request beyond the
    // disk is refused that way too.
    void ReadAsync(io::stream_pos_t offset, size_t size, void* buffer,
                   const io::disk::IAsyncIoTask::ptr_t& task) override;
    // A synchronous Write of the holder's bytes.
    void WriteAsync(io::stream_pos_t offset, const buffers::CAnyBufferHolder::ptr_t& holder) override;
    void Flush() override {}

    // The change-block data for the granularity, built on first need (tests look into it).
    boost::shared_ptr<SCbtData> GetCbtData(uint64_t blockSize, const io::ctk::ICtkSpec::ptr_t& spec,
                                           const io::ctk::tracker_context_ptr_t& context);

private:
    struct STrackerEntry {
        io::ctk::ctk_tracker_cursor_t::ptr_t cursor;
        uint64_t offset;
        uint64_t size;
    };
    struct SGap {
        uint64_t offset;
        uint64_t size;
    };
    // One piece's share of a request.
    struct SPieceSpan {
        uint64_t pieceStart;
        uint64_t positionInPiece;
        uint64_t bufferPosition;
        uint64_t bytes;
    };

    void CheckBounds(io::stream_pos_t offset, size_t size, const char* text) const;
    static SPieceSpan SpanOf(const CDiskCollection::pieces_t::value_type& piece, uint64_t offset,
                             uint64_t size);
    void EnumerateSubtrackers(uint64_t blockSize, const io::ctk::ICtkSpec::ptr_t& spec,
                              const io::ctk::tracker_context_ptr_t& context,
                              std::vector<STrackerEntry>& trackers, std::vector<SGap>& gaps);

    CDiskCollection::ptr_t m_collection;
    CEmulatedDiskIoNotifier::ptr_t m_notifier;
    uint64_t m_size;
    bool m_asyncIoEnabled;
    uint32_t m_logicalSectorSize;
    boost::shared_ptr<SCbtData> m_cbtData;
};

}  // namespace disklib::emulation::disk
