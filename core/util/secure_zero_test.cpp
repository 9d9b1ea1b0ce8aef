/*
 * Checks that SecureZero clears the first length bytes and no others.
 */
#include "core/util/secure_zero.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SecureZeroTest, ClearsExactlyTheGivenBytes) {
    std::string bytes = "secret";
    util::SecureZero(bytes.data(), 0);
    EXPECT_EQ(bytes, "secret");
    util::SecureZero(nullptr, 0);
    util::SecureZero(bytes.data(), 3);
    // The explicit length keeps the leading zero bytes in the expected string.
    EXPECT_EQ(bytes, std::string("\0\0\0ret", 6));
}

}  // namespace
