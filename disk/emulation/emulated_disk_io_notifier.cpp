#include "disk/emulation/emulated_disk_io_notifier.h"

#include <boost/make_shared.hpp>
#include <mutex>

#include "core/format/format_message.h"
#include "core/util/range_set.h"
#include "io/output/cout_multiplexor.h"
#include "logging/log_section.h"

namespace disklib::emulation {

namespace {

constexpr int kAsyncNotification = 2;

}  // namespace

CEmulatedDiskIoNotifier::CEmulatedDiskIoNotifier(const boost::shared_ptr<io::CCoutMultiplexor>& output)
    : m_output(output) {}

CEmulatedDiskIoNotifier::~CEmulatedDiskIoNotifier() {
    try {
        WriteSummary();
    } catch (const std::exception& e) {
        logging::dsk_section.Error("in ~CEmulatedDiskIoNotifier", e);
    }
}

void CEmulatedDiskIoNotifier::WriteLine(const std::string& line) {
    if (m_output) m_output->WriteOutput(line, kAsyncNotification);
}

void CEmulatedDiskIoNotifier::OnTransfer(uint64_t extentStart, uint64_t bytes, uint64_t& total,
                                         char direction) {
    std::lock_guard<synch::stack_recursive_mutex_t> lock(m_lock);
    total += bytes;
    if (extentStart == m_lastExtent) return;
    WriteLine(
        FormatPlaceholders("--vdisk_next_extent:%1:%2:%3",
                           {std::to_string(extentStart), std::to_string(total), std::string(1, direction)}));
    m_lastExtent = extentStart;
}

void CEmulatedDiskIoNotifier::OnRead(uint64_t extentStart, uint64_t bytes) {
    OnTransfer(extentStart, bytes, m_bytesRead, '0');
}

void CEmulatedDiskIoNotifier::OnWrite(uint64_t extentStart, uint64_t bytes) {
    OnTransfer(extentStart, bytes, m_bytesWritten, '1');
}

void CEmulatedDiskIoNotifier::OnExtentInfo(uint64_t extentOffset, uint64_t definedBytes) {
    std::lock_guard<synch::stack_recursive_mutex_t> lock(m_lock);
    WriteLine(FormatPlaceholders("--vdisk_extent_info:%1:%2",
                                 {std::to_string(extentOffset), std::to_string(definedBytes)}));
}

void CEmulatedDiskIoNotifier::AddCorruptedExtents(const std::string& sourceName, uint64_t, uint64_t,
                                                  const std::vector<util::rangeset_t>& extents) {
    std::lock_guard<synch::stack_recursive_mutex_t> lock(m_lock);
    const auto found = m_corrupted.find(sourceName);
    if (found != m_corrupted.end()) {
        found->second->insert(found->second->end(), extents.begin(), extents.end());
        return;
    }
    WriteLine(FormatPlaceholders("--vdisk_corrupted:%1", {sourceName}));
    m_corrupted.emplace(sourceName, boost::make_shared<std::vector<util::rangeset_t>>(extents));
}

std::string CEmulatedDiskIoNotifier::ListRanges(const std::vector<util::rangeset_t>& ranges) {
    std::string text;
    for (size_t i = 0; i < ranges.size() && i < kListedRanges; ++i) {
        if (i > 0) text += ",";
        text += std::to_string(ranges[i].Begin()) + "->" + std::to_string(ranges[i].End());
    }
    if (ranges.size() > kListedRanges) text += ",...";
    return text;
}

void CEmulatedDiskIoNotifier::WriteSummary() {
    for (const auto& [source, extents] : m_corrupted) {
        util::CRangeSet set;
        for (const util::rangeset_t& range : *extents)
            set.Append(range);
        set.Normalize();
        const std::string total = std::to_string(set.TotalSize());
        WriteLine(FormatPlaceholders("--vdisk_corrupted_stats:%1:%2", {total, source}));
        logging::dsk_section.Warning(FormatPlaceholders(
            "Cannot read '%1' bytes ('%2' extents) from '%3' due to device or data corruption: '%4'",
            {total, std::to_string(set.Count()), source, ListRanges(set.GetRanges())}));
    }
}

}  // namespace disklib::emulation
