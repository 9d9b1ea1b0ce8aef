#include "io/buffers/fast_buffer.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstring>
#include <string>

#include "io/buffers/part_buffer.h"

namespace {

TEST(FastBufferTest, GrowsWithAQuarterOfHeadroomAndNeverShrinks) {
    struct Step {
        size_t resizeTo;
        size_t capacity;
    };
    buffers::CFastBuffer buffer(100);
    EXPECT_EQ(buffer.GetSize(), 100u);
    EXPECT_EQ(buffer.GetCapacity(), 125u);
    std::memset(buffer.GetData(), 'k', 100);
    for (const Step& step : {Step{120, 125}, Step{200, 250}, Step{10, 250}, Step{250, 250}, Step{251, 313}}) {
        buffer.Resize(step.resizeTo);
        EXPECT_EQ(buffer.GetSize(), step.resizeTo);
        EXPECT_EQ(buffer.GetCapacity(), step.capacity) << "resize to " << step.resizeTo;
    }
    EXPECT_EQ(std::string(static_cast<const char*>(buffer.GetData()), 10), std::string(10, 'k'));  // kept
}

TEST(FastBufferTest, AllocationSizes) {
    for (auto [n, alloc] : {std::pair<size_t, size_t>{0, 0}, {3, 3}, {4, 5}, {100, 125}, {1000, 1250}})
        EXPECT_EQ(buffers::CFastBuffer::GetAllocSize(n), alloc) << n;
    EXPECT_EQ(buffers::CFastBuffer(3).GetCapacity(), 3u);
}

TEST(FastBufferTest, AnEmptyBufferAllocatesOnItsFirstResize) {
    buffers::CFastBuffer buffer;
    EXPECT_EQ(buffer.GetData(), nullptr);
    EXPECT_EQ(buffer.GetSize(), 0u);
    buffer.Resize(40);
    EXPECT_NE(buffer.GetData(), nullptr);
    EXPECT_EQ(buffer.GetCapacity(), 50u);
}

TEST(FastBufferTest, ZeroClearsTheWholeBlock) {
    buffers::CFastBuffer buffer(200);
    std::memset(buffer.GetData(), 0xaa, 200);
    buffer.Resize(10);
    buffer.Zero();
    buffer.Resize(250);  // within the block: the bytes beyond the old size are visible again
    const auto* bytes = static_cast<const unsigned char*>(buffer.GetData());
    for (size_t i = 0; i < 250; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
}

TEST(FastBufferTest, ImpossibleSizesFailWithTheirTexts) {
    // Sizes whose headroom does not fit the address space never reach the allocator.
    const size_t huge = static_cast<size_t>(-1) - 10;
    try {
        buffers::CFastBuffer buffer(huge);
        FAIL() << "allocated the whole address space";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Unable to allocate memory buffer. Requested size: [" + std::to_string(huge) + "].");
    }
    buffers::CFastBuffer buffer("abc", 3);
    try {
        buffer.Resize(huge);
        FAIL() << "resized to almost the whole address space";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Failed to resize buffer. New size: ["), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(buffer.GetSize(), 3u);  // the old block stays valid
    EXPECT_EQ(std::string(static_cast<const char*>(buffer.GetData()), 3), "abc");
}

TEST(PartBufferTest, AWindowResizesItsParentToItsNewEnd) {
    auto parent = boost::make_shared<buffers::CFastBuffer>(1000);
    buffers::CPartBuffer window(parent, 100, 50);
    EXPECT_EQ(window.GetData(), static_cast<char*>(parent->GetData()) + 100);
    EXPECT_EQ(static_cast<const buffers::CPartBuffer&>(window).GetData(), window.GetData());
    EXPECT_EQ(window.GetSize(), 50u);
    window.Resize(20);
    EXPECT_EQ(parent->GetSize(), 120u);
    EXPECT_EQ(window.GetSize(), 20u);
    window.Resize(2000);
    EXPECT_EQ(parent->GetSize(), 2100u);
}

TEST(PartBufferTest, AWindowOutsideItsParentIsRefused) {
    auto parent = boost::make_shared<buffers::CFastBuffer>(10);
    EXPECT_NO_THROW(buffers::CPartBuffer(parent, 10, 0));
    EXPECT_NO_THROW(buffers::CPartBuffer(parent, 4, 6));
    EXPECT_THROW(buffers::CPartBuffer(parent, 4, 7), std::exception);
    EXPECT_THROW(buffers::CPartBuffer(parent, 11, 0), std::exception);
    EXPECT_THROW(buffers::CPartBuffer(parent, 1, static_cast<size_t>(-1)), std::exception);
    EXPECT_THROW(buffers::CPartBuffer(nullptr, 0, 0), std::exception);
}

}  // namespace
