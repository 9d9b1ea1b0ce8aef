#pragma once

#include <array>
#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "io/devices/io_dev.h"
#include "threads/synch/stack_lock.h"

namespace io {

// Limits and measures the bandwidth of device reads and writes of a file copy, in four channels:
// 0 and 2 read, 1 and 3 write; GetPairStatistics pairs 0 with 1 and 2 with 3. A throttled operation
// cuts a transfer into the pieces its channel's rate allows in half a second and, after each, sleeps
// as long as keeps the channel's average at the rate (KiB per second; 0 or less: no limit). Ticks and
// sleeps come from synch::GetTickCountMs and synch::Sleep.
//
// Any number of threads may share a context. Each channel's statistics have their own mutex; each
// limiter's mutex (both marked while held) serialises choosing pieces and accounting for them, sleeps
// included, so threads of one channel wait for each other's sleeps while their device calls may overlap. The
// rate is atomic: setting it never waits for a sleep and takes effect, with a new accounting window, at the
// next piece. No mutex is held while a device is called.
class CNetworkTrottlingCtx {
public:
    static constexpr int kChannels = 4;

    struct SChannelStats {
        synch::stack_mutex_t mutex{"throttling channel's statistics"};
        uint32_t start = 0;    // tick at which the measuring interval began
        uint32_t elapsed = 0;  // milliseconds in the channel's operations since start, sleeps included
        uint32_t ioTime = 0;   // of those, milliseconds in the device calls
        uint64_t bytes = 0;    // bytes moved since start
    };

    // What TakeStatistics hands out.
    struct STakenStatistics {
        uint32_t elapsed = 0;
        uint32_t ioTime = 0;
        uint64_t bytes = 0;
        uint32_t interval = 0;
    };

    // The read and the write channel of a pair.
    struct SPairStatistics {
        bool limitedRead = false;
        bool limitedWrite = false;
        double readKiBps = 0;
        double writeKiBps = 0;
    };

    class CRateLimiter {
    public:
        CRateLimiter();
        // Refuses a rate that is not a number, and a positive one below 1/512 KiB/s (no byte per half
        // second: a throttled operation would never progress).
        void SetRate(double rate);
        double GetRate() const { return m_rate.load(); }
        bool IsLimited() const { return GetRate() > 0; }
        void ResetWindow() { m_resetWindow = true; }
        // size limited to the bytes the rate allows in half a second.
        uint64_t ClampPiece(uint64_t size);
        // Counts bytes that were moved and sleeps as long as the window's average requires.
        void Account(uint64_t bytes);

        // The bytes a positive rate allows in 500 ms.
        static uint64_t PieceSize(double rate);

    private:
        void ResetIfAsked(uint32_t now);

        synch::stack_mutex_t m_mutex{"throttling limiter"};
        uint32_t m_windowStart;      // guarded by m_mutex
        uint64_t m_windowBytes = 0;  // guarded by m_mutex
        std::atomic<double> m_rate{0};
        std::atomic<bool> m_resetWindow{false};
    };

    // One piece of a throttled operation.
    class IIoOp {
    public:
        virtual ~IIoOp() = default;
        // Moves up to size bytes and returns what the device returned.
        virtual size_t Run(size_t size) = 0;
    };

    // A read (char) or a write (char const) through a device; the position advances by what the
    // device moved.
    template <class C>
    class CIoOp : public IIoOp {
    public:
        CIoOp(const boost::shared_ptr<io_dev_t>& device, C* position)
            : m_device(device), m_position(position) {}
        size_t Run(size_t size) override {
            size_t moved;
            if constexpr (std::is_const_v<C>)
                moved = m_device->Write(m_position, size);
            else
                moved = m_device->Read(m_position, size);
            if (moved > size) ThrowMovedTooMuch(moved, size);
            m_position += moved;
            return moved;
        }

    private:
        boost::shared_ptr<io_dev_t> m_device;
        C* m_position;
    };

    // Measures one unthrottled operation: what it moved and how long it took count only when MarkDone
    // was called before the meter goes.
    class CIoMeter {
    public:
        CIoMeter(SChannelStats* stats, uint64_t bytes);
        ~CIoMeter();
        CIoMeter(const CIoMeter&) = delete;
        CIoMeter& operator=(const CIoMeter&) = delete;
        void MarkDone();

    private:
        SChannelStats* m_stats;
        uint64_t m_bytes;
        uint32_t m_start;
        uint32_t m_done = 0;
        bool m_finished = false;
    };

    CNetworkTrottlingCtx();
    CNetworkTrottlingCtx(const CNetworkTrottlingCtx&) = delete;
    CNetworkTrottlingCtx& operator=(const CNetworkTrottlingCtx&) = delete;

    void SetRate(int channel, double rate);
    double GetRate(int channel) const;
    bool IsLimited(int channel) const;
    void ResetWindow(int channel);
    uint64_t ClampPiece(int channel, uint64_t size);

    // Throttled transfers of size bytes on a read channel (0, 2) or a write channel (1, 3). They return
    // the bytes moved: fewer than size only when the device ended (returned 0). Device failures pass
    // through; the failed piece is not counted.
    size_t Read(int channel, void* buffer, size_t size, const boost::shared_ptr<io_dev_t>& device);
    size_t Write(int channel, const void* buffer, size_t size, const boost::shared_ptr<io_dev_t>& device);

    // The snapshot of pair 0 (channels 0, 1) or 1 (channels 2, 3); each channel's counters restart.
    SPairStatistics GetPairStatistics(int pair);
    STakenStatistics TakeStatistics(int channel);
    void AddStatistics(int channel, uint32_t elapsed, uint32_t ioTime, uint64_t bytes);
    SChannelStats& GetStats(int channel);

private:
    [[noreturn]] static void ThrowMovedTooMuch(size_t moved, size_t asked);
    static int CheckedChannel(int channel);
    size_t Run(int channel, IIoOp& op, size_t size);
    // KiB per second and the limited flag of one channel's counters, which restart.
    void Snapshot(int channel, bool& limited, double& kiBps);

    std::array<SChannelStats, kChannels> m_stats;
    std::array<CRateLimiter, kChannels> m_limiters;
};

}  // namespace io
