/*
 * Presents the runs of a block map as one flat disk that can be read but not written. The
 * constructor opens one device per extent and files the runs in m_runs by disk offset, each with
 * its index into m_devices. Read and ReadAsync both go through ReadImpl, which checks the range,
 * then ReadRuns, which cuts the request at run borders, then ReadChunk, which rounds a piece out
 * to whole sectors. The aggregator pointer handed down this path decides between synchronous and
 * asynchronous device reads. The same runs also fill the bitmap for change tracking.
 */
#include "disk/vddk/vmfs_san/vmfs_san_disk.h"

#include <boost/make_shared.hpp>
#include <cstring>
#include <sstream>

#include "core/exc/not_impl_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "disk/core/disk_kinds.h"
#include "disk/ctk/bitmap_tracker.h"
#include "disk/ctk/params/ctk_description.h"
#include "disk/ctk/params/vi_params.h"
#include "disk/ctk/tracker_cursors.h"
#include "disk/ctk/vi_disk_tracker.h"
#include "logging/log_section.h"
#include "logging/trace.h"
#include "options/agent/agent_options.h"
#include "perf/perf_events.h"

namespace disklib::vmfs_san {

namespace {

constexpr int kVmfsSanReadEnter = 5889;
constexpr int kVmfsSanReadExit = 5890;

void EmitReadEvent(int id, uint64_t offset, uint64_t size) {
    if (perf::IsPerfLogEnabled()) perf::PerfEvent(id, perf::CPerfEventArg(offset), perf::CPerfEventArg(size));
}

}  // namespace

boost::shared_ptr<disklib::lin::CDeviceFile> OpenExtentDevice(const std::string& name, bool async) {
    return boost::make_shared<disklib::lin::CDeviceFile>(
        name, true, async, CAgentOptions::Instance().GetVmfsSanPreReadQueueDepth());
}

CVmfsSanDisk::ptr_t CVmfsSanDisk::Create(const SVmfsSanSpec& spec) {
    return Create(spec, OpenVmfsDevice, OpenExtentDevice);
}

CVmfsSanDisk::ptr_t CVmfsSanDisk::Create(const SVmfsSanSpec& spec, const device_opener_t& probe,
                                         const extent_opener_t& open) {
    // Checked before the discovery, so a specification without a map fails before any device is
    // probed.
    if (!spec.blockMap) throw exc::runtime_exc_t("VMFS SAN disk: no block map given.");
    logging::trace_t trace(logging::dsk_section, "Enumerating VMFS extents.");
    const lvid_device_map_t devices = BuildLvidDeviceMap(spec.extents, probe);
    trace.Ok();
    return boost::make_shared<CVmfsSanDisk>(*spec.blockMap, devices, spec.isAsyncRwModeEnabled, open);
}

CVmfsSanDisk::CVmfsSanDisk(const DiskBlockInfo& blockMap, const lvid_device_map_t& devices, bool async,
                           const extent_opener_t& open)
    : m_diskSize(blockMap.diskSize), m_async(async) {
    std::ostringstream id;
    id << static_cast<const void*>(this);
    logging::dsk_section.Info(FormatMessage("Initializing VMFS SAN disk, id '%1', is async IO mode '%2'.",
                                            id.str(), async ? "true" : "false"));
    for (const DiskBlockExtent& extent : blockMap.extents) {
        const uint64_t index = m_devices.size();
        const auto found = devices.find(extent.lvid);
        // A missing device must stop the construction: bytes without a run read as zeros, so
        // leaving the extent out would hide the loss of its data.
        if (found == devices.end())
            throw exc::runtime_exc_t(
                FormatMessage("Unable to find matching device for LVID '%1'", extent.lvid.ToString()));
        logging::dsk_section.Info(
            FormatMessage("Extent %1, LVID %2, device %3", index, extent.lvid.ToString(), found->second));
        auto device = open(found->second, async);
        const uint32_t sector = device->GetSectorSize();
        // Pieces are aligned to the sector: a size that is no power of two cannot be aligned to.
        if (sector == 0 || (sector & (sector - 1)) != 0)
            throw exc::runtime_exc_t(
                FormatMessage("Device '%1' reports a sector size of %2 bytes.", found->second, sector));
        m_devices.push_back(device);
        for (const DiskBlockRun& run : extent.runs) {
            // Copies: the packed fields must not be bound to references.
            const uint64_t diskOffset = run.diskOffset;
            const SVmfsBlockRun mapped{uint64_t{run.blockCount} * blockMap.blockSize, run.lunOffset, index};
            // emplace keeps the first run filed under a disk offset; a later one with the same
            // start is dropped, even from another extent.
            m_runs.emplace(diskOffset, mapped);
        }
    }
}

void CVmfsSanDisk::Read(io::stream_pos_t offset, size_t size, void* buffer) {
    ReadImpl(offset, size, buffer, nullptr);
}

void CVmfsSanDisk::ReadImpl(uint64_t offset, uint64_t size, void* buffer,
                            async::CVmfsAsyncReadAggregator* aggregator) {
    try {
        EmitReadEvent(kVmfsSanReadEnter, offset, size);
        if (size > kMaxReadSize) throw exc::runtime_exc_t("Data size is out of valid range.");
        // offset + size could wrap, so the size is held against what is left after offset. On a
        // disk of 65536 bytes, offset 65536 with size 1 fails because 1 > 0, while size 0 there
        // passes.
        if (offset > m_diskSize || size > m_diskSize - offset)
            throw exc::runtime_exc_t(
                FormatMessage("Data size or offset is greater than disk size [%1].", m_diskSize));
        ReadRuns(offset, size, static_cast<uint8_t*>(buffer), aggregator);
        // A read that throws emits no exit event. For an asynchronous read the event marks the end
        // of queueing, not the arrival of the data.
        EmitReadEvent(kVmfsSanReadExit, offset, size);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1 failed. Start offset: [%2], data size: [%3].",
                              "void disklib::vmfs_san::CVmfsSanDisk::ReadImpl(stream_pos_t, size_t, void*, "
                              "disklib::vmfs_san::async::CVmfsAsyncReadAggregatorPtr)",
                              offset, size, e);
    }
}

// Walks the runs in disk order. position is the first byte not yet dealt with and never moves
// back, so a later overlapping run adds just its part past position.
void CVmfsSanDisk::ReadRuns(uint64_t offset, uint64_t size, uint8_t* buffer,
                            async::CVmfsAsyncReadAggregator* aggregator) {
    if (size == 0) return;
    // Bytes that no run fills keep these zeros. This must come before the first ReadChunk, since
    // an asynchronous device may write into the buffer from then on.
    std::memset(buffer, 0, size);
    if (m_runs.empty()) return;
    const uint64_t end = offset + size;
    // Finds the first run that starts after offset; the one before it may still reach into the
    // request. With runs of 8192 bytes at 8192 and 12288 bytes at 16384, a read at 12288 finds
    // 16384, steps back to 8192 and keeps it, as 8192 + 8192 > 12288.
    auto run = m_runs.upper_bound(offset);
    if (run != m_runs.begin()) {
        const auto before = std::prev(run);
        if (before->first + before->second.length > offset) run = before;
    }
    uint64_t position = offset;
    for (; run != m_runs.end() && position < end; ++run) {
        if (run->first >= end) break;
        const uint64_t runEnd = run->first + run->second.length;
        // Overlapping runs: what an earlier run already covered is not read again.
        if (runEnd <= position) continue;
        if (run->first > position) position = run->first;
        const uint64_t length = std::min(end, runEnd) - position;
        // The distance into the run is the same on the disk and on the LUN. For the run at disk
        // 16384 and LUN 5243393, a read at 16385 goes to LUN 5243394 and lands at buffer + 0.
        ReadChunk(*m_devices[run->second.deviceIndex], run->second.lunOffset + (position - run->first),
                  length, buffer + (position - offset), aggregator);
        position += length;
    }
}

// Reads one piece in whole sectors. An aligned piece goes straight to destination; any other goes
// through a larger buffer from which the wanted bytes are copied.
void CVmfsSanDisk::ReadChunk(disklib::lin::CDeviceFile& device, uint64_t lunPosition, uint64_t length,
                             uint8_t* destination, async::CVmfsAsyncReadAggregator* aggregator) {
    const uint64_t a = device.GetSectorSize();
    // For LUN position 5243393, length 1 and 512-byte sectors, head is 1, start is 5243392 and
    // alignedLength is (1 + 1 + 511) / 512 * 512 = 512.
    const uint64_t head = lunPosition % a;
    const uint64_t start = lunPosition - head;
    const uint64_t alignedLength = (head + length + a - 1) / a * a;
    // Rounding can pass 32 bits although the request did not: an aligned piece of kMaxReadSize
    // bytes grows to 0x100000000 with 4096-byte sectors.
    if (alignedLength > UINT32_MAX)
        throw exc::runtime_exc_t(FormatMessage("A piece of %1 bytes at LUN offset %2 is too large to align.",
                                               length, lunPosition));
    // The device would give zeros past its end; a run that reaches there is a broken map.
    const uint64_t deviceSize = device.GetDiskSize();
    if (start > deviceSize || alignedLength > deviceSize - start)
        throw exc::runtime_exc_t(FormatMessage(
            "The run at LUN offset %1 (%2 bytes) reaches past the end of device '%3' (%4 bytes).",
            lunPosition, length, device.GetPath4Log(), deviceSize));
    if (aggregator && head == 0 && length % a == 0) {
        // Created after the checks above, so a piece refused there leaves no sub-task behind. The
        // device writes into the caller's buffer, which must stay valid until the task is told.
        const auto sub = boost::make_shared<async::CVmfsAlignedReadSubTask>(aggregator->GetContext());
        try {
            device.ReadAsync(lunPosition, length, destination, sub);
        } catch (const std::exception&) {
            // The device threw instead of taking the read, so the sub-task is told that it will
            // not run, and the exception goes on to ReadAsync.
            sub->NotStarted();
            throw;
        }
        return;
    }
    if (aggregator) {
        // The sub-task's own buffer takes the whole sectors. For head 1 and length 1 in a 512-byte
        // sector, 1 byte is skipped, 1 is delivered and 512 - 1 - 1 = 510 are left over at the
        // end.
        const auto sub = boost::make_shared<async::CVmfsUnalignedReadSubTask>(
            head, length, destination, alignedLength - length - head, aggregator->GetContext());
        try {
            device.ReadAsync(start, alignedLength, sub->GetBounce(), sub);
        } catch (const std::exception&) {
            sub->NotStarted();
            throw;
        }
        return;
    }
    if (head == 0 && length % a == 0) {
        device.Read(lunPosition, length, destination);
        return;
    }
    std::vector<uint8_t> aligned(alignedLength, 0);
    device.Read(start, alignedLength, aligned.data());
    std::memcpy(destination, aligned.data() + head, length);
}

void CVmfsSanDisk::Write(io::stream_pos_t, size_t, const void*) {
    throw exc::runtime_exc_t(FormatMessage(
        "%1 is not supported.",
        "virtual void disklib::vmfs_san::CVmfsSanDisk::Write(stream_pos_t, size_t, const void*)"));
}

void CVmfsSanDisk::Resize(io::stream_size_t) {
    throw exc::runtime_exc_t(FormatMessage(
        "%1 is not supported.", "virtual void disklib::vmfs_san::CVmfsSanDisk::Resize(stream_size_t)"));
}

io::disk::ranges_ptr_t CVmfsSanDisk::TryCreateUnaccountedChangesMatrix(const io::ctk::ICtkSpec::ptr_t&) {
    return boost::make_shared<std::vector<util::rangeset_t>>();
}

cnt::CBlocksBitMask::ptr_t CVmfsSanDisk::RunMask(uint64_t totalSize, uint64_t blockSize) const {
    const auto mask = boost::make_shared<cnt::CBlocksBitMask>(totalSize, blockSize, false);
    for (const auto& [start, run] : m_runs) {
        // No bit past the total size.
        if (start >= totalSize || run.length == 0) continue;
        // The check above keeps totalSize - start above 0. A disk of 65536 bytes in 4096-byte
        // blocks with runs from 8192 to 28672 gets bits 2 to 6.
        mask->SetBytesRange(start, std::min(run.length, totalSize - start), true);
    }
    return mask;
}

io::ctk::ctk_tracker_cursor_t::ptr_t CVmfsSanDisk::TryCreateTracker(io::stream_size_t diskSize,
                                                                    size_t blockSize,
                                                                    const io::ctk::ICtkSpec::ptr_t& spec,
                                                                    const io::ctk::tracker_context_ptr_t&) {
    if (blockSize == 0) throw exc::runtime_exc_t("VMFS SAN disk: a tracker needs a block size above 0.");
    io::ctk::ctk_tracker_t::ptr_t tracker;
    const auto ctkSpec = boost::dynamic_pointer_cast<disklib::ctk::spec::ctk_spec_t>(spec);
    if (ctkSpec) {
        if (const auto params = ctkSpec->GetParams<disklib::ctk::spec::CViCtkDumpParams>()) {
            try {
                tracker = boost::make_shared<disklib::ctk::CViDiskTracker>(diskSize, blockSize, *params);
            } catch (const std::exception& e) {
                // Not fatal: tracker stays empty and the bitmap below takes over, which marks the
                // blocks of the runs instead of the changed ones.
                logging::dsk_section.Warning("Cannot initialize VI disk change tracker", e);
            }
        }
    }
    if (!tracker) {
        logging::trace_t trace(logging::dsk_section,
                               FormatMessage("Initializing bitmap tracker (block size: '%1') for the %2.",
                                             blockSize, GetPath4Log()));
        tracker = boost::make_shared<io::ctk::bitmap_tracker_t>(true, RunMask(diskSize, blockSize));
        trace.Leave();
    }
    return boost::make_shared<io::ctk::default_ctk_tracker_cursor_t>(tracker, blockSize, diskSize);
}

uint32_t CVmfsSanDisk::GetPreReadBufSize() {
    return CAgentOptions::Instance().GetVmfsSanPreReadBufSize();
}

uint32_t CVmfsSanDisk::GetPreReadQueueDepth() {
    return CAgentOptions::Instance().GetVmfsSanPreReadQueueDepth();
}

void CVmfsSanDisk::ReadAsync(io::stream_pos_t offset, size_t size, void* buffer,
                             const io::disk::IAsyncIoTask::ptr_t& task) {
    const auto aggregator = boost::make_shared<async::CVmfsAsyncReadAggregator>(task);
    try {
        ReadImpl(offset, size, buffer, aggregator.get());
    } catch (const std::exception& e) {
        std::ostringstream id;
        id << static_cast<const void*>(this);
        logging::dsk_section.ErrorFmt(
            "Failed to queue async read from VMFS SAN disk at offset '%1', data size '%2', disk object "
            "pointer '%3'.",
            offset, size, id.str(), e);
        // Pieces queued before the failure may still be running and writing to buffer, so the
        // error goes to the context instead of straight to the task.
        aggregator->GetContext()->OnIssueFailed(e);
    }
    // Needed on both paths, as it says that no more pieces follow. Over holes alone there is no
    // sub-task, and the task is told in this call.
    aggregator->Finalize();
}

void CVmfsSanDisk::WriteAsync(io::stream_pos_t, const buffers::CAnyBufferHolder::ptr_t&) {
    throw exc::CNotImplExc("CVmfsSanDisk::WriteAsync is not supported");
}

void CVmfsSanDisk::Flush() {
    throw exc::CNotImplExc("CVmfsSanDisk::Flush is not supported");
}

void RegisterVmfsSanDiskKind() {
    disklib::SDiskKind kind;
    kind.isPath = [](const std::string& path) { return IsVmfsSanPath(path); };
    kind.isType = [](const std::string& typeName) { return IsVmfsSanType(typeName); };
    // Never writable: readOnly changes nothing.
    kind.open = [](const std::string& path, bool) -> io::disk::disk_t::ptr_t {
        return CVmfsSanDisk::Create(ParseVmfsSanSpec(path));
    };
    disklib::SetDiskKind(disklib::EDiskKind::VmfsSan, kind);
}

}  // namespace disklib::vmfs_san
