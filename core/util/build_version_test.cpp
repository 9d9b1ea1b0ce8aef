#include "core/util/build_version.h"

#include <gtest/gtest.h>

namespace {

TEST(BuildVersionTest, FixedTexts) {
    EXPECT_EQ(util::GetBuildVersionText(), "13.0.0.4967");
    EXPECT_EQ(util::GetBuildTagText(), "\"Build 13.0.0.4967\"");
    EXPECT_EQ(util::GetBuildTagText().size(), 19u);
    EXPECT_EQ(util::GetEditionText(), "standard");
    EXPECT_EQ(util::GetProductText(), "OtnAgent");
}

}  // namespace
