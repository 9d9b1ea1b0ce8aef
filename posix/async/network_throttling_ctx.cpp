#include "posix/async/network_throttling_ctx.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/exc/runtime_exc.h"
#include "threads/synch/timing.h"

namespace io {

namespace {

constexpr uint64_t kPieceMs = 500;
constexpr uint32_t kWindowLimitMs = 4000;
// More than a quarter of a channel's time spent waiting instead of in device calls means it is held
// back by its limit.
constexpr double kBusyShare = 0.75;

using stats_lock_t = std::lock_guard<synch::stack_mutex_t>;

}  // namespace

// ---- rate limiter ----

CNetworkTrottlingCtx::CRateLimiter::CRateLimiter() : m_windowStart(synch::GetTickCountMs()) {}

uint64_t CNetworkTrottlingCtx::CRateLimiter::PieceSize(double rate) {
    return static_cast<uint64_t>(rate * 1024.0) * kPieceMs / 1000;
}

void CNetworkTrottlingCtx::CRateLimiter::SetRate(double rate) {
    if (std::isnan(rate)) throw exc::runtime_exc_t("Invalid throttling rate: not a number.");
    // The largest rate whose piece size still fits 64 bits: anything above is as good as no limit
    // for a single transfer, but would overflow the piece computation.
    constexpr double kHighest = static_cast<double>(std::numeric_limits<uint64_t>::max() / 2048);
    if (rate > 0 && (rate > kHighest || PieceSize(rate) == 0)) {
        throw exc::runtime_exc_t(
            "Invalid throttling rate %1 KiB/s: a positive rate must allow at least one byte in %2 ms and at "
            "most %3 KiB/s.",
            rate, kPieceMs, kHighest);
    }
    m_rate = rate;
    m_resetWindow = true;
}

void CNetworkTrottlingCtx::CRateLimiter::ResetIfAsked(uint32_t now) {
    if (m_resetWindow.exchange(false)) {
        m_windowStart = now;
        m_windowBytes = 0;
    }
}

// Without a limit there is no window to keep, so neither the lock nor the clock is touched; a
// reset asked for meanwhile waits for the first limited piece.
uint64_t CNetworkTrottlingCtx::CRateLimiter::ClampPiece(uint64_t size) {
    if (GetRate() <= 0) return size;
    const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    ResetIfAsked(synch::GetTickCountMs());
    const double rate = GetRate();
    return rate > 0 ? std::min(size, PieceSize(rate)) : size;
}

void CNetworkTrottlingCtx::CRateLimiter::Account(uint64_t bytes) {
    if (GetRate() <= 0) return;
    const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    const double rate = GetRate();
    if (rate <= 0) return;
    const uint32_t now = synch::GetTickCountMs();
    ResetIfAsked(now);
    m_windowBytes += bytes;
    const uint32_t elapsed = now - m_windowStart;
    // The milliseconds the window's whole KiB should take at the rate.
    const double shouldTake = std::floor(static_cast<double>(m_windowBytes / 1024) * 1000.0 / rate);
    const auto expected = static_cast<uint32_t>(std::min(shouldTake, static_cast<double>(INT32_MAX)));
    if (elapsed < expected) synch::Sleep(static_cast<int32_t>(expected - elapsed));
    if (expected > kWindowLimitMs) {
        m_windowStart = synch::GetTickCountMs();
        m_windowBytes = 0;
    }
}

// ---- meter ----

CNetworkTrottlingCtx::CIoMeter::CIoMeter(SChannelStats* stats, uint64_t bytes)
    : m_stats(stats), m_bytes(bytes), m_start(synch::GetTickCountMs()) {}

void CNetworkTrottlingCtx::CIoMeter::MarkDone() {
    m_done = synch::GetTickCountMs();
    m_finished = true;
}

CNetworkTrottlingCtx::CIoMeter::~CIoMeter() {
    if (!m_finished) return;  // the operation failed: nothing is recorded
    const uint32_t now = synch::GetTickCountMs();
    stats_lock_t lock(m_stats->mutex);
    m_stats->elapsed += now - m_start;
    m_stats->ioTime += m_done - m_start;
    m_stats->bytes += m_bytes;
}

// ---- context ----

CNetworkTrottlingCtx::CNetworkTrottlingCtx() {
    const uint32_t now = synch::GetTickCountMs();
    for (auto& stats : m_stats)
        stats.start = now;
}

void CNetworkTrottlingCtx::ThrowMovedTooMuch(size_t moved, size_t asked) {
    throw exc::runtime_exc_t("The device reported %1 bytes moved for a piece of %2 bytes.", moved, asked);
}

int CNetworkTrottlingCtx::CheckedChannel(int channel) {
    if (channel < 0 || channel >= kChannels)
        throw exc::runtime_exc_t("Invalid throttling channel %1.", channel);
    return channel;
}

void CNetworkTrottlingCtx::SetRate(int channel, double rate) {
    m_limiters[CheckedChannel(channel)].SetRate(rate);
}

double CNetworkTrottlingCtx::GetRate(int channel) const {
    return m_limiters[CheckedChannel(channel)].GetRate();
}

bool CNetworkTrottlingCtx::IsLimited(int channel) const {
    return m_limiters[CheckedChannel(channel)].IsLimited();
}

void CNetworkTrottlingCtx::ResetWindow(int channel) {
    m_limiters[CheckedChannel(channel)].ResetWindow();
}

uint64_t CNetworkTrottlingCtx::ClampPiece(int channel, uint64_t size) {
    return m_limiters[CheckedChannel(channel)].ClampPiece(size);
}

CNetworkTrottlingCtx::SChannelStats& CNetworkTrottlingCtx::GetStats(int channel) {
    return m_stats[CheckedChannel(channel)];
}

size_t CNetworkTrottlingCtx::Read(int channel, void* buffer, size_t size,
                                  const boost::shared_ptr<io_dev_t>& device) {
    if (CheckedChannel(channel) % 2 != 0) throw exc::runtime_exc_t("Channel %1 is a write channel.", channel);
    CIoOp<char> op(device, static_cast<char*>(buffer));
    return Run(channel, op, size);
}

size_t CNetworkTrottlingCtx::Write(int channel, const void* buffer, size_t size,
                                   const boost::shared_ptr<io_dev_t>& device) {
    if (CheckedChannel(channel) % 2 == 0) throw exc::runtime_exc_t("Channel %1 is a read channel.", channel);
    CIoOp<const char> op(device, static_cast<const char*>(buffer));
    return Run(channel, op, size);
}

size_t CNetworkTrottlingCtx::Run(int channel, IIoOp& op, size_t size) {
    CRateLimiter& limiter = m_limiters[channel];
    SChannelStats& stats = m_stats[channel];
    size_t total = 0;
    while (total < size) {
        const auto piece = static_cast<size_t>(limiter.ClampPiece(size - total));
        const uint32_t t0 = synch::GetTickCountMs();
        const size_t moved = op.Run(piece);
        const uint32_t t1 = synch::GetTickCountMs();
        limiter.Account(moved);
        const uint32_t t2 = synch::GetTickCountMs();
        {
            stats_lock_t lock(stats.mutex);
            stats.elapsed += t2 - t0;
            stats.ioTime += t1 - t0;
            stats.bytes += moved;
        }
        // The loop moves on by what the device moved, so a short piece leaves no hole; 0 is the end.
        if (moved == 0) break;
        total += moved;
    }
    return total;
}

CNetworkTrottlingCtx::STakenStatistics CNetworkTrottlingCtx::TakeStatistics(int channel) {
    SChannelStats& stats = m_stats[CheckedChannel(channel)];
    const uint32_t now = synch::GetTickCountMs();
    stats_lock_t lock(stats.mutex);
    STakenStatistics taken;
    taken.elapsed = std::exchange(stats.elapsed, 0);
    taken.ioTime = std::exchange(stats.ioTime, 0);
    taken.bytes = std::exchange(stats.bytes, 0);
    taken.interval = now - stats.start;
    stats.start = now;
    return taken;
}

void CNetworkTrottlingCtx::AddStatistics(int channel, uint32_t elapsed, uint32_t ioTime, uint64_t bytes) {
    SChannelStats& stats = m_stats[CheckedChannel(channel)];
    stats_lock_t lock(stats.mutex);
    stats.elapsed += elapsed;
    stats.ioTime += ioTime;
    stats.bytes += bytes;
}

void CNetworkTrottlingCtx::Snapshot(int channel, bool& limited, double& kiBps) {
    const STakenStatistics taken = TakeStatistics(channel);
    limited = false;
    kiBps = 0;
    if (taken.bytes == 0) return;
    // In floating point: the product in 32 bits would divide by zero in the first millisecond and wrap
    // after about 70 minutes. An interval of 0 has no rate.
    if (taken.interval != 0)
        kiBps = static_cast<double>(taken.bytes) * 1000.0 / (static_cast<double>(taken.interval) * 1024.0);
    limited = static_cast<double>(taken.elapsed) * kBusyShare > static_cast<double>(taken.ioTime);
}

CNetworkTrottlingCtx::SPairStatistics CNetworkTrottlingCtx::GetPairStatistics(int pair) {
    if (pair != 0 && pair != 1) throw exc::runtime_exc_t("Invalid throttling channel pair %1.", pair);
    SPairStatistics result;
    Snapshot(pair * 2, result.limitedRead, result.readKiBps);
    Snapshot(pair * 2 + 1, result.limitedWrite, result.writeKiBps);
    return result;
}

}  // namespace io
