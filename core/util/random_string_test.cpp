#include "core/util/random_string.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/time/wall_clock.h"

namespace {

bool IsAlphanumericText(const std::string& text) {
    for (char c : text) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!ok) return false;
    }
    return true;
}

TEST(RandomStringTest, LengthAndAlphabet) {
    EXPECT_EQ(util::GetRandomString(0), "");
    const std::string text = util::GetRandomString(32);
    EXPECT_EQ(text.size(), 32u);
    EXPECT_TRUE(IsAlphanumericText(text)) << text;
    // Drawn, not fixed: a long text uses more than a handful of characters.
    const std::string longer = util::GetRandomString(2000);
    EXPECT_TRUE(IsAlphanumericText(longer));
    EXPECT_GT(std::set<char>(longer.begin(), longer.end()).size(), 50u);
}

TEST(RandomStringTest, GeneratorRepeatsItsText) {
    const util::CRandomStringGenerator generator;
    const std::string first = generator.Generate(40);
    EXPECT_EQ(first.size(), 40u);
    EXPECT_TRUE(IsAlphanumericText(first)) << first;
    EXPECT_EQ(generator.Generate(40), first);
    EXPECT_EQ(generator.Generate(10), first.substr(0, 10));
    EXPECT_EQ(generator.Generate(0), "");
}

TEST(RandomStringTest, GeneratorsOfOneMillisecondDiffer) {
    const util::ScopedFixedWallClock pinned(1700000000, 123000);
    const util::CRandomStringGenerator a;
    const util::CRandomStringGenerator b;
    const util::CRandomStringGenerator c;
    EXPECT_NE(a.Generate(32), b.Generate(32));
    EXPECT_NE(b.Generate(32), c.Generate(32));
    EXPECT_NE(a.Generate(32), c.Generate(32));
}

}  // namespace
