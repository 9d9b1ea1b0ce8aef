/*
 * Checks how a policy's kind, text and binary form follow from its fields, and how reading treats
 * unusual and truncated input. Bytes and Read move a policy to and from a plain string through a
 * memory stream, so tests can compare written forms and feed in hand-made ones. The main test also
 * has a Python script decode the written bytes, so a mistake shared by Serialize and Deserialize
 * would still show.
 */
#include "crypto/crypto_policy.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>

#include "core/format/format_message.h"
#include "io/devices/mem_stream.h"
#include "tests/support/failure_lines.h"
#include "tests/support/failure_of.h"
#include "tests/support/python_oracle.h"

namespace {

using crypto::CCryptoPolicy;
using crypto::CKeySetId;
using stream_t = io::mem_stream_tt<cnt::byte_array_t>;

// The sixteen bytes all differ, so a changed byte order would show in the decoded text.
const std::string kTargetText = "00112233445566778899aabbccddeeff";

crypto::key_set_id_ptr Target() {
    return CKeySetId::Create(CKeySetId::FromString(kTargetText));
}

// Gives the exact binary form of a policy; the result may hold zero bytes, so it is used by size
// and not as a C string.
std::string Bytes(const CCryptoPolicy& policy) {
    stream_t stream;
    policy.Serialize(stream);
    return std::string(stream.GetBuffer()->begin(), stream.GetBuffer()->end());
}

CCryptoPolicy Read(const std::string& bytes) {
    stream_t stream(cnt::MakeSharedArray(bytes.data(), bytes.size()));
    return CCryptoPolicy::Deserialize(stream);
}

// Decodes the forms with Python's struct module, from the table of the form: kind, flag and, for
// kind 2, the key-set id's length and bytes.
const char* const kPolicyReader = R"(
import struct, sys
for line in sys.stdin.read().split():
    d = bytes.fromhex(line)
    kind, flag = struct.unpack_from('<II', d, 0)
    rest = d[8:]
    target = 'none'
    if kind == 2:
        (n,) = struct.unpack_from('<I', rest, 0)
        target = rest[4:4 + n].hex()
        rest = rest[4 + n:]
    print('%d|%d|%d|%s|%d' % (len(d), kind, flag, target, len(rest)))
)";

// The loop variable is unsigned on purpose: as a signed char, a byte from 0x80 up would be
// negative and index before the digit table. 0xaf gives 10 and 15, so "af".
std::string Hex(const std::string& bytes) {
    std::string text;
    for (unsigned char ch : bytes)
        text += FormatMessage("{}{}", "0123456789abcdef"[ch >> 4], "0123456789abcdef"[ch & 15]);
    return text;
}

TEST(CryptoPolicy, KindsTextsAndBinaryForms) {
    struct case_t {
        CCryptoPolicy policy;
        crypto::ECryptoPolicy kind;
        std::string text;
        // What the script prints: total length, kind, flag, target and the count of bytes left
        // over. The encrypt case has 4 + 4 + 4 + 16 = 28 bytes, and a final 0 proves that nothing
        // follows the known fields.
        std::string decoded;
        // Differs from what the policy itself holds in the last case, where the target is not
        // written and so cannot come back.
        bool hasTargetAfterReading;
    };
    const case_t cases[] = {
        {CCryptoPolicy(), crypto::enNoCryptoProcessing,
         "Policy: 'enNoCryptoProcessing', target keyset ID: 'null'", "8|0|0|none|0", false},
        {CCryptoPolicy(true, nullptr, true), crypto::enDecrypt,
         "Policy: 'enDecrypt', target keyset ID: 'null'", "8|1|1|none|0", false},
        {CCryptoPolicy(true, Target(), false), crypto::enCrypt,
         "Policy: 'enCrypt', target keyset ID: '" + kTargetText + "'", "28|2|0|" + kTargetText + "|0", true},
        // Processing off: the target is shown but not written.
        {CCryptoPolicy(false, Target(), false), crypto::enNoCryptoProcessing,
         "Policy: 'enNoCryptoProcessing', target keyset ID: '" + kTargetText + "'", "8|0|0|none|0", false},
    };
    std::string input;
    for (const case_t& c : cases)
        input += Hex(Bytes(c.policy)) + "\n";
    // Each form has at least 8 bytes, so no input line is blank and lines[i] stays in step with
    // cases[i].
    const auto lines = testsupport::PythonOracle(kPolicyReader, input, std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const case_t& c = cases[i];
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.policy.GetPolicy(), c.kind);
        EXPECT_EQ(c.policy.ToString(), c.text);
        EXPECT_EQ(lines[i], c.decoded);
        const CCryptoPolicy back = Read(Bytes(c.policy));
        EXPECT_EQ(back.GetPolicy(), c.kind);
        EXPECT_EQ(back.GetAuxFlag(), c.policy.GetAuxFlag());
        EXPECT_EQ(static_cast<bool>(back.GetTargetKeySetId()), c.hasTargetAfterReading);
    }
    // The default policy has kind 0 and flag 0, two uint32 values.
    EXPECT_EQ(Bytes(CCryptoPolicy()), std::string(8, '\0'));
}

TEST(CryptoPolicy, ReadingTakesAnyOtherKindAsEncryptAndAnyFlagAsSet) {
    // The length 12 must be given because the literal contains zero bytes; without it the string
    // would end after the first byte. The input is kind 5, flag 0, an identifier length of 16 and
    // sixteen bytes of 0x01.
    const CCryptoPolicy five =
        Read(std::string("\x05\x00\x00\x00\x00\x00\x00\x00\x10\x00\x00\x00", 12) + std::string(16, '\x01'));
    EXPECT_EQ(five.GetPolicy(), crypto::enCrypt);
    EXPECT_EQ(five.GetRequiredTargetKeySetId().ToString(), "01010101010101010101010101010101");
    // The flag here is 2, not the 1 that Serialize writes; whatever is not zero reads as true.
    EXPECT_TRUE(Read(std::string("\x00\x00\x00\x00\x02\x00\x00\x00", 8)).GetAuxFlag());
    EXPECT_FALSE(Read(std::string(8, '\0')).GetAuxFlag());
}

TEST(CryptoPolicy, TruncatedFormsFail) {
    struct case_t {
        std::string bytes;
        std::string failure;
    };
    // The inputs end at successive places: after the kind, so the flag finds 0 bytes; inside the
    // kind; and inside the identifier, where "short" supplies 5 of 16 bytes. The last one declares
    // 15 bytes and has none after it, yet fails on the size, which shows that the length is
    // checked before the bytes are read.
    const case_t cases[] = {
        {std::string("\x01\x00\x00\x00", 4),
         "Failed to retrieve value from the binary stream: received less bytes (0) than expected (4)."},
        {std::string("\x01\x00", 2),
         "Failed to retrieve value from the binary stream: received less bytes (2) than expected (4)."},
        {std::string("\x02\x00\x00\x00\x00\x00\x00\x00\x10\x00\x00\x00", 12) + "short",
         "Failed to retrieve value from the binary stream: received less bytes (5) than expected (16)."},
        {std::string("\x02\x00\x00\x00\x00\x00\x00\x00\x0f\x00\x00\x00", 12),
         "Serialized size of the SRawKeySetId is unexpected (15). Expected size: '16'."},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.failure);
        std::string expected = c.failure;
        // Inputs longer than the 8 bytes of kind and flag fail while the identifier is read, and
        // that step adds its own line between the cause and the policy's line.
        if (c.bytes.size() > 8) expected += "\nFailed to deserialize keyset.";
        EXPECT_EQ(testsupport::FailureLines([&] { Read(c.bytes); }, "Failed to deserialize"),
                  expected + "\nFailed to deserialize crypto policy.");
    }
}

TEST(CryptoPolicy, ARequiredTargetNamesThePolicyWithoutOne) {
    // Both policies lack a target and differ only in the switch, so the message must name a
    // different kind for each.
    EXPECT_EQ(testsupport::FailureOf([] { CCryptoPolicy(true, nullptr, false).GetRequiredTargetKeySetId(); }),
              "Encryption key is not specified for crypto processing policy (type:'enDecrypt').");
    EXPECT_EQ(testsupport::FailureOf([] { CCryptoPolicy().GetRequiredTargetKeySetId(); }),
              "Encryption key is not specified for crypto processing policy (type:'enNoCryptoProcessing').");
    // The enum has a fixed underlying type, so casting 7 to it is well defined and reaches the
    // decimal fallback.
    EXPECT_EQ(CCryptoPolicy::PolicyToString(static_cast<crypto::ECryptoPolicy>(7)), "7");
    EXPECT_TRUE(CKeySetId::Null().IsNull());
}

TEST(CryptoPolicy, TheDeviceFormsWrapTheDeviceInAStream) {
    const auto device = boost::make_shared<io::mem_dev_tt<cnt::byte_array_t>>();
    CCryptoPolicy(true, Target(), true).Serialize(device);
    // Writing leaves the position behind the last byte; without going back to the start, reading
    // would find no data.
    device->Seek(0);
    const CCryptoPolicy back = CCryptoPolicy::Deserialize(device);
    EXPECT_EQ(back.GetPolicy(), crypto::enCrypt);
    EXPECT_TRUE(back.GetAuxFlag());
    EXPECT_EQ(back.GetRequiredTargetKeySetId().ToString(), kTargetText);
}

}  // namespace
