// The single-producer single-consumer ring: capacity, wrapping, all-or-nothing pushes, layout,
// and one producer and one consumer thread at full speed.

#include "plugin/mongo/backup/spsc_ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

#include "plugin/mongo/backup/chunk_stats.h"

namespace mongo::backup {
namespace {

TEST(SpscRing, HoldsOneLessThanItsSlots) {
    spsc_ring_tt<uint8_t> ring(5);
    EXPECT_EQ(ring.Capacity(), 4u);
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    EXPECT_FALSE(ring.TryPush(data, 5));
    EXPECT_EQ(ring.SizeApprox(), 0u);  // nothing of a refused push is kept
    // Four items take the write index to 4 with the read index at 0: the distance is 4, which
    // equals the capacity, so even one more item is refused.
    EXPECT_TRUE(ring.TryPush(data, 4));
    EXPECT_FALSE(ring.TryPush(data, 1));
    EXPECT_EQ(ring.FreeForProducer(), 0u);
    uint8_t out[8] = {};
    EXPECT_EQ(ring.Pop(out, 8), 4u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>({1, 2, 3, 4}));
    EXPECT_EQ(ring.Pop(out, 8), 0u);
    EXPECT_FALSE(ring.TryPop());
}

TEST(SpscRing, PushesAndPopsAcrossTheEnd) {
    // Every split of pushes and pops across the end of a 7-slot ring keeps the order.
    for (std::size_t offset = 0; offset < 7; ++offset) {
        for (std::size_t count = 1; count <= 6; ++count) {
            spsc_ring_tt<uint32_t> ring(7);
            uint32_t filler[6] = {};
            uint32_t sink[6] = {};
            // Moves both indices to `offset` while leaving the ring empty. With offset 5 and count
            // 4, the push below then writes two items to slots 5 and 6 and the other two to slots
            // 0 and 1.
            for (std::size_t i = 0; i < offset; ++i) {
                ASSERT_TRUE(ring.TryPush(filler, 1));
                ASSERT_EQ(ring.Pop(sink, 1), 1u);
            }
            std::vector<uint32_t> in(count);
            std::iota(in.begin(), in.end(), 100u);
            ASSERT_TRUE(ring.TryPush(in.data(), count));
            // Two spare places, because the second pop starts up to two items in and still asks
            // for `count`; it must return just what is left, which is 0 when count is 1 or 2.
            std::vector<uint32_t> out(count + 2);
            ASSERT_EQ(ring.Pop(out.data(), 2), std::min<std::size_t>(2, count));
            ASSERT_EQ(ring.Pop(out.data() + std::min<std::size_t>(2, count), count),
                      count - std::min<std::size_t>(2, count));
            out.resize(count);
            EXPECT_EQ(out, in) << "offset " << offset << " count " << count;
        }
    }
}

TEST(SpscRing, DiscardAllEmptiesIt) {
    spsc_ring_tt<SChunkStats> ring(3);
    EXPECT_TRUE(ring.TryPush(SChunkStats{1, 2, 3, 4}));
    EXPECT_TRUE(ring.TryPush(SChunkStats{2, 2, 3, 4}));
    // The ring is full here, with write index 2 and read index 0. Discarding moves the read index
    // to 2, so both free slots are back; the next push fills slot 2 and wraps the write index to
    // 0.
    ring.DiscardAll();
    EXPECT_FALSE(ring.TryPop());
    EXPECT_EQ(ring.FreeForProducer(), 2u);
    EXPECT_TRUE(ring.TryPush(SChunkStats{3, 2, 3, 4}));
    EXPECT_EQ(ring.TryPop()->Index, 3u);
}

TEST(SpscRing, IndicesSitOnSeparateCacheLines) {
    using ring_t = spsc_ring_tt<uint8_t>;
    EXPECT_EQ(ring_t::WriteIndexOffset() % kRingCacheLine, 0u);
    EXPECT_EQ(ring_t::ReadIndexOffset() % kRingCacheLine, 0u);
    EXPECT_GE(ring_t::ReadIndexOffset() - ring_t::WriteIndexOffset(), kRingCacheLine);
    // The slot count and the storage pointer come before the write index. As that index starts on
    // a line boundary, the producer's stores do not invalidate the line of these two constants,
    // which both sides read.
    EXPECT_GE(ring_t::WriteIndexOffset(), sizeof(std::size_t) + sizeof(void*));
    ring_t ring(1000);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ring.Storage()) % kRingCacheLine, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&ring) % kRingCacheLine, 0u);
}

TEST(SpscRing, RefusesFewerThanTwoSlots) {
    // std::bad_array_new_length derives from std::bad_alloc, so this one expectation covers the
    // constructor's own refusals as well as a failed allocation.
    EXPECT_THROW(spsc_ring_tt<uint8_t>(1), std::bad_alloc);
    // This many records would exceed PTRDIFF_MAX bytes, so Allocate throws before it asks for
    // memory.
    EXPECT_THROW(spsc_ring_tt<SChunkStats>(SIZE_MAX / 8), std::bad_alloc);
}

TEST(SpscRing, OneProducerAndOneConsumerKeepEveryByteInOrder) {
    // 257 slots hold 256 bytes. Neither the pieces of up to 97 bytes nor the reads of 61 divide
    // the slot count, so copies split at changing places; 4194304 bytes take the indices round the
    // ring over 16000 times.
    spsc_ring_tt<uint8_t> ring(257);
    constexpr std::size_t kTotal = 4 << 20;
    std::thread producer([&] {
        std::vector<uint8_t> piece(97);
        std::size_t sent = 0;
        while (sent < kTotal) {
            // Pieces of 1 to 97 bytes, varying so that they end everywhere in the ring.
            const std::size_t count = std::min<std::size_t>(1 + sent * 7 % piece.size(), kTotal - sent);
            // Each byte follows from its position in the stream. As 31 is odd, the values repeat
            // only after 256 positions, so a shift by fewer bytes shows as wrong values.
            for (std::size_t i = 0; i < count; ++i)
                piece[i] = static_cast<uint8_t>((sent + i) * 31);
            // A refused push leaves `sent` unchanged, so the next round builds the same piece
            // again.
            if (ring.TryPush(piece.data(), count))
                sent += count;
            else
                std::this_thread::yield();
        }
    });
    std::vector<uint8_t> buffer(61);
    std::size_t received = 0;
    // Mismatches are counted and checked once at the end, which keeps the loop fast and a failure
    // down to one report.
    std::size_t wrong = 0;
    while (received < kTotal) {
        const std::size_t got = ring.Pop(buffer.data(), buffer.size());
        for (std::size_t i = 0; i < got; ++i)
            wrong += buffer[i] != static_cast<uint8_t>((received + i) * 31);
        received += got;
        if (got == 0) std::this_thread::yield();
    }
    producer.join();
    EXPECT_EQ(wrong, 0u);
    // With the producer joined, nothing can arrive any more, so an empty pop proves that no byte
    // was delivered twice or left over.
    EXPECT_EQ(ring.Pop(buffer.data(), 1), 0u);
}

}  // namespace
}  // namespace mongo::backup
