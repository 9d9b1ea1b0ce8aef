/*
 * Takes values through construction, copying, changing, moving and clearing, for both the inline
 * and the heap storage.
 */
#include "core/digest/digest.h"

#include <gtest/gtest.h>

namespace digest {
namespace {

TEST(Digest, InlineAndHeapValues) {
    const digest_t empty;
    EXPECT_FALSE(empty.HasValue());
    EXPECT_EQ(empty.GetData(), nullptr);
    EXPECT_EQ(empty.GetType(), kDigestEmpty);
    EXPECT_EQ(empty.ToHexString(), "");

    // 16 and 17 lie on either side of the inline limit, so the same steps run on both kinds of
    // storage.
    for (size_t length : {size_t(1), size_t(16), size_t(17), size_t(32)}) {
        std::vector<uint8_t> bytes(length);
        // Gives each position its own value up to index 15 (255); index 16 wraps from 272 to 16.
        for (size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<uint8_t>(i * 17);
        digest_t value(bytes.data(), length, kDigestSha256);
        ASSERT_TRUE(value.HasValue());
        EXPECT_EQ(value.GetSize(), length);
        EXPECT_EQ(std::vector<uint8_t>(value.GetData(), value.GetData() + length), bytes);

        digest_t copy(value);
        EXPECT_EQ(copy, value);
        // Separate addresses show a deep copy; the bit flipped next must not reach the original.
        EXPECT_NE(copy.GetData(), value.GetData());
        copy.GetData()[0] ^= 1;
        EXPECT_NE(copy, value);
        // Assigns over a value that already holds bytes, so old storage is replaced.
        copy = value;
        EXPECT_EQ(copy, value);

        digest_t moved(std::move(copy));
        EXPECT_EQ(moved, value);
        moved.FreeStorage();
        EXPECT_FALSE(moved.HasValue());
        EXPECT_EQ(moved.GetType(), kDigestEmpty);
    }
    digest_t zeros(4, kDigestMd5);
    EXPECT_EQ(zeros.ToHexString(), "00000000");
    const uint8_t raw[] = {0xde, 0xad, 0x01};
    EXPECT_EQ(digest_t(raw, 3, kDigestUuid).ToHexString(), "dead01");
    zeros.Clear();
    EXPECT_FALSE(zeros.HasValue());
}

}  // namespace
}  // namespace digest
