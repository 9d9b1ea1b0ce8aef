/*
 * Runs UnpackLogName over two tables, one of texts that decode and one of texts that must throw
 * with an exact message.
 */
#include "core/codec/log_name.h"

#include <gtest/gtest.h>

#include "core/exc/runtime_exc.h"

namespace {

TEST(UnpackLogName, Sequences) {
    // The codes cover one, two and three UTF-8 bytes: 0041, 00E9 and 20AC. The expected text for
    // 00E9 is split before "b" because a C++ hex escape takes in every hex digit that follows it.
    const struct {
        const char* packed;
        const char* unpacked;
    } cases[] = {
        {"_A_B_C_D_E_F_G_H_I__", ",-+@&{}'\"_"},
        {"/var/log/agent_Blog_Atxt", "/var/log/agent-log,txt"},
        {"_X0041", "A"},
        {"a_X00e9b",
         "a\xc3\xa9"
         "b"},
        {"_X20AC", "\xe2\x82\xac"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnpackLogName(c.packed), c.unpacked) << c.packed;
}

TEST(UnpackLogName, Failures) {
    // Both "_X" and "_X00" run out of digits, while "_XZZZZ" has four wrong ones and gets the
    // other message. "_a" shows that codes are case-sensitive.
    const struct {
        const char* packed;
        const char* what;
    } cases[] = {
        {"abc_", "Failed to unpack log name string: Unexpected end of sequence"},
        {"_X00", "Failed to unpack log char value: Unexpected end of sequence"},
        {"_X", "Failed to unpack log char value: Unexpected end of sequence"},
        {"_Z", "Failed to unpack log name string: Incorrect sequence: [Z]."},
        {"_a", "Failed to unpack log name string: Incorrect sequence: [a]."},
        {"_XZZZZ", "Failed to unpack log char value: Incorrect sequence: [ZZZZ]."},
        {"_XD800", "Failed to unpack log char value: Incorrect sequence: [D800]."},
        {"_X0000", "Failed to unpack log char value: Incorrect sequence: [0000]."},
    };
    for (const auto& c : cases) {
        try {
            UnpackLogName(c.packed);
            // Reached only when nothing was thrown, so a text accepted by mistake still fails the
            // test.
            ADD_FAILURE() << c.packed;
        } catch (const exc::runtime_exc_t& e) {
            EXPECT_STREQ(e.what(), c.what);
        }
    }
}

}  // namespace
