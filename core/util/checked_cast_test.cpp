/*
 * Exercises the range-checked integer conversion from both sides: a value the target type can hold
 * comes back unchanged, and one outside its range raises exc::CRuntimeExcWithStack. CastFailure
 * turns that exception into its user text so that whole messages can be compared, while the last
 * test catches the exception itself to look at errno and what().
 */
#include "core/util/checked_cast.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "core/exc/runtime_exc_with_stack.h"

namespace {

template <class To, class From>
std::string CastFailure(From value) {
    try {
        util::checked_cast<To, From>(value);
    } catch (const exc::CRuntimeExcWithStack& e) {
        return e.GetUserText();
    }
    return "<no failure>";
}

TEST(CheckedCastTest, ValuesThatFitPass) {
    EXPECT_EQ(255, (util::checked_cast<uint8_t, int>(255)));
    EXPECT_EQ(0, (util::checked_cast<uint8_t, int>(0)));
    EXPECT_EQ(4294967295u, (util::checked_cast<uint32_t, uint64_t>(4294967295ULL)));
    EXPECT_EQ(65535, (util::checked_cast<uint16_t, uint32_t>(65535u)));
    EXPECT_EQ(2024, (util::checked_cast<int, uint64_t>(2024)));
    EXPECT_EQ(-5, (util::checked_cast<int8_t, int64_t>(-5)));
}

TEST(CheckedCastTest, ValuesThatDoNotFitNameBothTypesAndTheValue) {
    // The bracketed letters are Itanium C++ ABI type codes (h unsigned char, t unsigned short, i
    // int, j unsigned int, m unsigned long), so these texts hold only for compilers that use that
    // ABI.
    EXPECT_EQ("Unable to cast value from [i] to [h]. Value: [256]", (CastFailure<uint8_t, int>(256)));
    EXPECT_EQ("Unable to cast value from [i] to [h]. Value: [-1]", (CastFailure<uint8_t, int>(-1)));
    EXPECT_EQ("Unable to cast value from [m] to [j]. Value: [4294967296]",
              (CastFailure<uint32_t, uint64_t>(4294967296ULL)));
    EXPECT_EQ("Unable to cast value from [j] to [t]. Value: [65536]",
              (CastFailure<uint16_t, uint32_t>(65536u)));
    EXPECT_EQ("Unable to cast value from [m] to [i]. Value: [18446744073709551615]",
              (CastFailure<int, uint64_t>(UINT64_MAX)));
    EXPECT_EQ("Unable to cast value from [i] to [t]. Value: [-7]", (CastFailure<uint16_t, int>(-7)));
}

TEST(CheckedCastTest, FailureCarriesTheStackAndKeepsErrno) {
    // Set before the cast, so the handler can tell whether building the exception changed it.
    errno = EAGAIN;
    try {
        util::checked_cast<uint8_t, int>(300);
        FAIL() << "no failure";
    } catch (const exc::CRuntimeExcWithStack& e) {
        EXPECT_EQ(EAGAIN, errno);
        EXPECT_NE(std::string::npos, std::string(e.what()).find("--tr:Stack:"));
    }
}

}  // namespace
