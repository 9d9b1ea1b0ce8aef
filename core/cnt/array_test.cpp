#include "core/cnt/array.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cnt/sec_allocator.h"
#include "core/exc/runtime_exc.h"

namespace {

TEST(ArrayTest, ElementAccessChecksTheIndex) {
    cnt::array_t<char> bytes(3);
    const cnt::array_t<char>& constBytes = bytes;
    bytes[2] = 'x';
    EXPECT_EQ(constBytes[2], 'x');
    for (size_t index : {size_t{3}, size_t{4}, size_t{1} << 40}) {
        try {
            (void)bytes[index];
            FAIL() << "index " << index << " was accepted";
        } catch (const exc::runtime_exc_t& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Out of the array bound. Index of the requested array element: [" +
                          std::to_string(index) + "]. Array size: [3].");
        }
        EXPECT_THROW((void)constBytes[index], exc::runtime_exc_t);
    }
}

TEST(ArrayTest, MadeWithZerosOrAsACopyAndGrownWithZeros) {
    auto zeros = cnt::MakeSharedArray(5);
    EXPECT_EQ(*zeros, (cnt::array_t<char>{0, 0, 0, 0, 0}));

    const char src[] = {'a', 'b', 'c'};
    auto copy = cnt::MakeSharedArray(src, sizeof(src));
    EXPECT_EQ(std::string(copy->begin(), copy->end()), "abc");

    copy->resize(6);
    EXPECT_EQ(std::string(copy->begin(), copy->end()), std::string("abc\0\0\0", 6));
    // Bytes the array left behind when it shrank come back as zeros, not as the old contents.
    copy->resize(1);
    copy->resize(3);
    EXPECT_EQ(std::string(copy->begin(), copy->end()), std::string("a\0\0", 3));
}

TEST(ArrayTest, AnEmptyArrayHandsOutANullStart) {
    cnt::array_t<char> bytes;
    EXPECT_EQ(bytes.GetData(), nullptr);
    bytes.reserve(16);
    EXPECT_EQ(bytes.GetData(), nullptr);
    bytes.resize(1);
    EXPECT_NE(bytes.GetData(), nullptr);
    EXPECT_EQ(cnt::array_t<char>(nullptr, 0).size(), 0u);
}

// What the secure allocator hands back to the heap, captured at the moment of release.
struct ReleasedBlock {
    size_t bytes = 0;
    bool allZero = false;
};
std::vector<ReleasedBlock> g_released;

void RecordRelease(const void* block, size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(block);
    bool allZero = true;
    for (size_t i = 0; i < bytes; ++i)
        allZero = allZero && p[i] == 0;
    g_released.push_back({bytes, allZero});
}

class SecureArrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_released.clear();
        crypto::sec_allocator_detail::SetReleaseObserver(&RecordRelease);
    }
    void TearDown() override { crypto::sec_allocator_detail::SetReleaseObserver(nullptr); }
};

TEST_F(SecureArrayTest, WipesTheWholeCapacityOnRelease) {
    {
        cnt::sec_byte_array_t key;
        key.reserve(256);
        key.assign(100, 'K');  // only part of the capacity in use
        ASSERT_EQ(key.capacity(), 256u);
    }
    ASSERT_EQ(g_released.size(), 1u);
    EXPECT_EQ(g_released[0].bytes, 256u);
    EXPECT_TRUE(g_released[0].allZero);
}

TEST_F(SecureArrayTest, WipesTheOldBlockWhenGrowingMovesIt) {
    cnt::sec_byte_array_t key(64, 'K');
    key.resize(65);  // forces a move to a larger block
    ASSERT_EQ(g_released.size(), 1u);
    EXPECT_EQ(g_released[0].bytes, 64u);
    EXPECT_TRUE(g_released[0].allZero);
    EXPECT_EQ(key[63], 'K');
    EXPECT_EQ(key[64], '\0');
}

TEST_F(SecureArrayTest, AnArrayWithoutStorageReleasesNothing) {
    { cnt::sec_byte_array_t empty; }
    EXPECT_TRUE(g_released.empty());
}

}  // namespace
