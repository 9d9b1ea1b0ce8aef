// Copy bandwidth throttling on the real clock, against its baselines in one run:
//   1. a throttled copy (reads limited, writes not) of --mib MiB at --rate KiB/s: wall time against the
//      time the rate asks for, and an unthrottled copy of the same bytes;
//   2. a throttled call at rate 0 against the same plain device call (--calls calls of --bytes bytes),
//      the medians of three rounds of each, taken by turns.
// Its options and their defaults: throttle_bench --help.

#include <boost/make_shared.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/command_line.h"
#include "bench/micro_timer.h"
#include "posix/async/network_throttling_ctx.h"

namespace {

constexpr size_t kMiB = 1048576;

// Serves reads from a pattern block and takes writes without looking at them: the devices cost
// little beside the copy of the bytes, so the figures are those of the throttling.
class PatternDevice : public io::io_dev_t {
public:
    PatternDevice() : m_block(kMiB, 'x') {}
    size_t Read(void* buf, size_t size) override {
        for (size_t done = 0; done < size;) {
            const size_t n = std::min(size - done, m_block.size());
            std::memcpy(static_cast<char*>(buf) + done, m_block.data(), n);
            done += n;
        }
        return size;
    }
    size_t Write(const void*, size_t size) override { return size; }

private:
    std::vector<char> m_block;
};

// Copies mib MiB in 8 MiB chunks from source to target through the context's channels 0 and 1: its
// elapsed and CPU time.
bench::call_time_t Copy(io::CNetworkTrottlingCtx& ctx, const boost::shared_ptr<io::io_dev_t>& source,
                        const boost::shared_ptr<io::io_dev_t>& target, size_t mib) {
    std::vector<char> chunk(8 * kMiB);
    const double cpuBefore = bench::ProcessCpuNow();
    const auto began = std::chrono::steady_clock::now();
    for (size_t left = mib * kMiB; left != 0;) {
        const size_t n = ctx.Read(0, chunk.data(), std::min(left, chunk.size()), source);
        ctx.Write(1, chunk.data(), n, target);
        left -= n;
    }
    return {bench::SecondsOf(began), bench::ProcessCpuNow() - cpuBefore};
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t mib = 100, rate = 10240, calls = 2000000, bytes = 4096;
    bench::command_line_t line("throttle_bench",
                               "A copy between two in-memory devices through the throttling context with its "
                               "reads limited,\nagainst the time its rate asks for; and a read through the "
                               "context at rate 0 against the plain\ndevice call.");
    line.Count("--mib", mib, "MiB the throttled copy moves", 1, 1 << 20)
        .Count("--rate", rate, "KiB/s the copy's reads are limited to", 1)
        .Count("--calls", calls, "reads of each side at rate 0, per round", 1)
        .Count("--bytes", bytes, "bytes of each read at rate 0", 1, kMiB * 64);
    if (const auto status = line.Parse(argc, argv)) return *status;
    auto source = boost::make_shared<PatternDevice>();
    auto target = boost::make_shared<PatternDevice>();

    io::CNetworkTrottlingCtx unlimited;
    const bench::call_time_t plainCopy = Copy(unlimited, source, target, mib);
    io::CNetworkTrottlingCtx limited;
    limited.SetRate(0, static_cast<double>(rate));
    const bench::call_time_t throttledCopy = Copy(limited, source, target, mib);
    const double expected = static_cast<double>(mib) * 1024.0 / static_cast<double>(rate);
    const auto stats = limited.GetPairStatistics(0);

    std::printf(
        "| copy | MiB | KiB/s | expected s | wall s | wall / expected | CPU s | unthrottled s | unthrottled "
        "CPU s "
        "| measured KiB/s |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    std::printf("| throttled reads | %llu | %llu | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.0f |\n\n",
                static_cast<unsigned long long>(mib), static_cast<unsigned long long>(rate), expected,
                throttledCopy.seconds, throttledCopy.seconds / expected, throttledCopy.cpuSeconds,
                plainCopy.seconds, plainCopy.cpuSeconds, stats.readKiBps);

    std::vector<char> buffer(bytes);
    boost::shared_ptr<io::io_dev_t> device = source;
    // Three rounds of each side by turns, the first changing from round to round; the medians count.
    const auto [plainCalls, throttledCalls] = bench::MedianCallTimesByTurns(
        3, std::chrono::milliseconds(0),
        [&] {
            for (size_t i = 0; i < calls; ++i)
                source->Read(buffer.data(), bytes);
        },
        [&] {
            for (size_t i = 0; i < calls; ++i)
                unlimited.Read(2, buffer.data(), bytes, device);
        });

    const double n = static_cast<double>(calls);
    const double plainNs = plainCalls.seconds * 1e9 / n;
    const double throttledNs = throttledCalls.seconds * 1e9 / n;
    std::printf(
        "| call of %llu bytes | plain ns | throttled at rate 0 ns | ratio | added ns | plain CPU ns | "
        "throttled "
        "CPU ns |\n",
        static_cast<unsigned long long>(bytes));
    std::printf("|---|---|---|---|---|---|---|\n");
    std::printf("| %llu calls | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |\n",
                static_cast<unsigned long long>(calls), plainNs, throttledNs, throttledNs / plainNs,
                throttledNs - plainNs, plainCalls.cpuSeconds * 1e9 / n, throttledCalls.cpuSeconds * 1e9 / n);
    return 0;
}
