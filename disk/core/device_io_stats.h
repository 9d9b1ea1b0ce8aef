#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

namespace disklib {

// What a device file moved, aligned and not, reported on "dsk" when the last owner lets it go, so
// that the cost of unaligned callers shows in the log.
// Counters are atomic: any thread may add; the name and context are fixed at construction.
class CDeviceIoStats {
public:
    using ptr_t = boost::shared_ptr<CDeviceIoStats>;
    // Report only when unaligned transfers happened; any other mode reports always.
    static constexpr int32_t kReportUnalignedOnly = 1;

    CDeviceIoStats(const std::string& name, int32_t reportMode, const std::string& context = {});
    // Writes the report; a failure there is logged, never thrown.
    ~CDeviceIoStats();
    CDeviceIoStats(const CDeviceIoStats&) = delete;
    CDeviceIoStats& operator=(const CDeviceIoStats&) = delete;

    void AddRead(uint64_t length);
    void AddUnalignedRead(uint64_t length);
    void AddWrite(uint64_t length);
    void AddUnalignedBufferWrite(uint64_t length);
    void AddUnalignedPositionWrite(uint64_t length);
    bool HasUnalignedIo() const;
    // The parts of the report joined by ", ", or "n/a" when nothing moved.
    std::string Describe() const;

private:
    std::string m_name;
    std::string m_context;
    int32_t m_reportMode;
    std::atomic<uint64_t> m_bytesRead{0}, m_bytesWritten{0}, m_bytesReadUnaligned{0},
        m_bytesWrittenUnaligned{0};
    std::atomic<uint32_t> m_reads{0}, m_writes{0}, m_readsUnaligned{0}, m_writesUnalignedBuffer{0},
        m_writesUnalignedPosition{0};
};

}  // namespace disklib
