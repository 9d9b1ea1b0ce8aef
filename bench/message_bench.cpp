// Generic messages: what framing costs beside copying the bytes, and the rate of small messages.
//
//   blob 1 MiB   a message with one 1 MiB blob written to a memory stream and read back (pooled
//                blocks for the frame, the payload and the stream), against two memcpy of the same
//                bytes (the least any write-then-read must move); GB/s of payload, ratio ours/memcpy
//   five items   a message of UInt32, UInt64, String, Guid and a 64-byte blob written and read back:
//                messages/s and heap allocations per message (counted by this program's operator new)

#include <atomic>
#include <boost/make_shared.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "bench/command_line.h"
#include "bench/micro_timer.h"
#include "core/cnt/array.h"
#include "io/devices/mem_stream.h"
#include "io/message/blob.h"
#include "io/message/generic_message.h"
#include "io/message/message_data_items.h"

namespace {
std::atomic<uint64_t> g_allocations{0};
volatile char g_sink = 0;
}  // namespace

void* operator new(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace {

using namespace io::message;
using stream_t = io::mem_stream_tt<io::block::CPooledBuf>;

// Writes the message into a memory stream and reads it back.
boost::shared_ptr<CGenericMessage> RoundTrip(CGenericMessage& message,
                                             const boost::shared_ptr<io::block::bufs_pool_t>& pool) {
    stream_t out;
    message.Serialize(out, pool);
    stream_t in(out.GetBuffer());
    return CGenericMessage::Deserialize(in, pool);
}

}  // namespace

int main(int argc, char** argv) {
    bench::command_line_t line(
        "message_bench",
        "A generic message with a 1 MiB blob written into a memory stream and read back, "
        "against two\nmemcpy of its bytes; and messages of five small items per second.");
    if (const auto status = line.Parse(argc, argv)) return *status;
    const auto pool = io::block::bufs_pool_t::Instance();
    constexpr size_t kBlob = 1048576;
    std::vector<char> payload(kBlob, 0x5a);

    CGenericMessage big;
    big.Set(0x09540007, Blob::Create(payload.data(), payload.size()));
    std::vector<char> copy1(kBlob), copy2(kBlob);
    const auto [ours, memcpys] = bench::MedianCallTimesByTurns(
        5, std::chrono::milliseconds(50),
        [&] {
            const auto back = RoundTrip(big, pool);
            g_sink = g_sink + static_cast<const char*>(back->Get<Blob>(0x09540007)->GetData())[kBlob - 1];
        },
        [&] {
            std::memcpy(copy1.data(), payload.data(), kBlob);
            std::memcpy(copy2.data(), copy1.data(), kBlob);
            g_sink = g_sink + copy2[kBlob - 1];
        });
    std::printf("%-12s %10s %10s %8s %12s %12s\n", "case", "ours GB/s", "memcpy", "ratio", "ours CPU us",
                "memcpy CPU us");
    std::printf("%-12s %10.3f %10.3f %8.3f %12.2f %12.2f\n", "blob 1 MiB", kBlob / ours.seconds / 1e9,
                kBlob / memcpys.seconds / 1e9, ours.seconds / memcpys.seconds, ours.cpuSeconds * 1e6,
                memcpys.cpuSeconds * 1e6);

    CGenericMessage small;
    small.Set(0x09540001, boost::make_shared<UInt32>(42));
    small.Set(0x09540004, boost::make_shared<UInt64>(1ull << 40));
    small.Set(0x09540009, String::Create("/vol/disk0.vhdx"));
    small.Set(0x09540018, Guid::Create(guid::guid_t::Create()));
    small.Set(0x09540007, Blob::Create(payload.data(), 64));
    const bench::call_time_t perMessage = bench::MedianCallTime([&] { RoundTrip(small, pool); });
    constexpr int kCounted = 1000;
    const uint64_t before = g_allocations.load();
    for (int i = 0; i < kCounted; ++i)
        RoundTrip(small, pool);
    const double allocations = static_cast<double>(g_allocations.load() - before) / kCounted;
    std::printf("%-12s %10.0f messages/s (write + read), %.1f allocations per message, %.3f us of CPU each\n",
                "five items", 1.0 / perMessage.seconds, allocations, perMessage.cpuSeconds * 1e6);
    return 0;
}
