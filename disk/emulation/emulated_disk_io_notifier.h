#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "disk/emulation/corrupted_block_tracker.h"
#include "threads/synch/stack_lock.h"

namespace io {
class CCoutMultiplexor;
}

namespace disklib::emulation {

// Tells the controlling host, in service lines on the output multiplexor (asynchronous
// notifications), which piece of an emulated disk is being read or written and how many bytes have
// moved, how much of each piece holds data, and which sources reported corrupt blocks. A line is
// written only when the piece changes, so a sequential read of one partition costs one line.
// When the last owner lets go, the corruption of every source is summed up in the log.
//
// Any thread: m_lock is held for each whole operation, line output included, so the lines of one
// notifier never interleave and each total counts exactly the transfers before it.
class CEmulatedDiskIoNotifier : public ICorruptedBlockTracker {
public:
    using ptr_t = boost::shared_ptr<CEmulatedDiskIoNotifier>;

    explicit CEmulatedDiskIoNotifier(const boost::shared_ptr<io::CCoutMultiplexor>& output);
    ~CEmulatedDiskIoNotifier() override;
    CEmulatedDiskIoNotifier(const CEmulatedDiskIoNotifier&) = delete;
    CEmulatedDiskIoNotifier& operator=(const CEmulatedDiskIoNotifier&) = delete;

    // extentStart: where the piece starts on the emulated disk. Counts are 64-bit so that long runs
    // cannot wrap.
    void OnRead(uint64_t extentStart, uint64_t bytes);
    void OnWrite(uint64_t extentStart, uint64_t bytes);
    // "--vdisk_extent_info:<offset>:<defined bytes>".
    void OnExtentInfo(uint64_t extentOffset, uint64_t definedBytes);
    void AddCorruptedExtents(const std::string& sourceName, uint64_t first, uint64_t second,
                             const std::vector<util::rangeset_t>& extents) override;

    // The list text of a source's ranges in the summary: "b->e" joined by ",", at most kListedRanges,
    // then ",..." when there are more. The ranges are taken as they come (normalised by the caller).
    static std::string ListRanges(const std::vector<util::rangeset_t>& ranges);
    static constexpr size_t kListedRanges = 20;

private:
    void OnTransfer(uint64_t extentStart, uint64_t bytes, uint64_t& total, char direction);
    void WriteLine(const std::string& line);
    void WriteSummary();

    synch::stack_recursive_mutex_t m_lock{"emulated disk's I/O notifier"};
    boost::shared_ptr<io::CCoutMultiplexor> m_output;
    uint64_t m_lastExtent = ~uint64_t{0};  // shared by reads and writes
    uint64_t m_bytesRead = 0;
    uint64_t m_bytesWritten = 0;
    std::map<std::string, boost::shared_ptr<std::vector<util::rangeset_t>>> m_corrupted;
};

}  // namespace disklib::emulation
