/*
 * Compares the engine with Python's hashlib for empty input, one whole update and many uneven
 * ones, and checks that a second Final is refused.
 */
#include "crypto/alglib/md5_lite_digest_engine.h"

#include <gtest/gtest.h>

#include "core/exc/internal_error.h"
#include "tests/support/failure_of.h"
#include "tests/support/hex_text.h"
#include "tests/support/python_oracle.h"

namespace {

using alglib::calc::CMd5LiteDigestEngine;

TEST(Md5LiteDigestEngine, OneUpdateOrManyAgreeWithHashlib) {
    std::string data(5000, '\0');
    // 7 is odd, so the pattern passes through all 256 byte values before it repeats.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + 3);
    // The script prints the digest of data first and that of empty input second.
    const auto expected = testsupport::PythonOracle(
        "import hashlib, sys\nd = sys.stdin.buffer.read()\nprint(hashlib.md5(d).hexdigest())\n"
        "print(hashlib.md5(b'').hexdigest())\n",
        data, 2);

    CMd5LiteDigestEngine none;
    EXPECT_EQ(testsupport::HexText(none.Final()), expected[1]);
    EXPECT_EQ(expected[1], "d41d8cd98f00b204e9800998ecf8427e");

    CMd5LiteDigestEngine whole;
    whole.Update(data.data(), data.size());
    EXPECT_EQ(testsupport::HexText(whole.Final()), expected[0]);

    CMd5LiteDigestEngine pieces;
    // The steps run 1, 4, 13, 40, 121, 364, 93 and so on, so pieces start at varied offsets within
    // MD5's 64-byte blocks; min cuts the last one to what is left.
    for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 % 1000 + 1)
        pieces.Update(data.data() + at, std::min(step, data.size() - at));
    pieces.Update(nullptr, 0);
    EXPECT_EQ(testsupport::HexText(pieces.Final()), expected[0]);
}

TEST(Md5LiteDigestEngine, FinishesOnce) {
    CMd5LiteDigestEngine engine;
    engine.Update("abc", 3);
    EXPECT_EQ(testsupport::HexText(engine.Final()), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_THROW(engine.Final(), exc::COrselInternalError);
    const std::string failure = testsupport::FailureOf([&] { engine.Final(); });
    // The message is 51 characters long; text after it is not compared.
    EXPECT_EQ(failure.substr(0, 51), "Cannot finish an already finished MD5 digest engine");
}

}  // namespace
