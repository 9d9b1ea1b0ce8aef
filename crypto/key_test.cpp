/*
 * Pins the byte layouts and failure texts of two nested forms: the serialized CKey, and the AES
 * key/IV blob that such a key can carry as its data. Expected bytes are packed by Python's struct
 * module instead of the code under test, so a mistake shared by writer and reader still shows.
 * Failure tests compare whole message chains, innermost line first. The last test sends both forms
 * through a round trip and a failed read while a recorder watches the memory they release.
 */
#include "crypto/key.h"

#include <gtest/gtest.h>

#include "crypto/testing/key_fixtures.h"
#include "io/testing/scripted_device.h"
#include "tests/support/failure_lines.h"
#include "tests/support/failure_of.h"

namespace {

using namespace cryptotest;
using crypto::CAesKeyIVBlob;
using crypto::CKey;

TEST(Key, TypeTexts) {
    // A value without a name of its own, such as 7, comes out as its decimal digits.
    const std::pair<uint32_t, std::string> cases[] = {
        {0, "enPrivateKey"}, {1, "enPublicKey"}, {2, "enAESIVKey"}, {101, "enUnknownKey"}, {7, "7"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(crypto::KeyTypeToString(static_cast<crypto::EKeyType>(value)), text);
}

TEST(Key, BinaryFormMatchesStructBothWays) {
    struct case_t {
        crypto::key_ptr key;
        std::string python;
    };
    // '<II' packs two little-endian 32-bit words without padding, type and then length. Type 1
    // with three bytes therefore gives 01 00 00 00, 03 00 00 00, 01 02 03.
    const case_t cases[] = {
        {Key(crypto::enPublicKey, "\x01\x02\x03"), "struct.pack('<II', 1, 3) + bytes([1, 2, 3])"},
        {Key(crypto::enAESIVKey, ""), "struct.pack('<II', 2, 0)"},
        // Any type value is carried as it stands.
        {Key(static_cast<crypto::EKeyType>(77), "k"), "struct.pack('<II', 77, 1) + b'k'"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.python);
        const std::string expected = PythonBytes(c.python);
        EXPECT_EQ(Hex(Written(*c.key)), Hex(expected));
        const crypto::key_ptr back = CKey::Deserialize(*Reader(expected));
        EXPECT_TRUE(back->IsEqual(c.key));
        EXPECT_EQ(back->GetType(), c.key->GetType());
    }
    // The header takes 8 bytes: 8 + 3 = 11 with data, 8 alone for an empty key.
    EXPECT_EQ(Written(*Key(crypto::enPublicKey, "\x01\x02\x03")).size(), 11u);
    EXPECT_EQ(Written(*Key(crypto::enPublicKey, "")).size(), 8u);
}

TEST(Key, ShortOrCorruptInputBuildsNothing) {
    struct case_t {
        std::string bytes;
        std::string failure;
    };
    // Each of the first three inputs ends one field later: 3 of the 4 type bytes, 2 of the 4
    // length bytes, 3 of the 5 key bytes. The explicit lengths are needed because the literals
    // contain zero bytes, where a plain C string would end. "abc" stands in a literal of its own
    // because its letters are hex digits and would extend the escape before them.
    const case_t cases[] = {
        {std::string("\x01\x00\x00", 3),
         "Failed to retrieve value from the binary stream: received less bytes (3) than expected (4)."},
        {std::string("\x01\x00\x00\x00\x05\x00", 6),
         "Failed to retrieve value from the binary stream: received less bytes (2) than expected (4)."},
        // Key bytes are read whole: missing ones are no zeros.
        {std::string("\x01\x00\x00\x00\x05\x00\x00\x00"
                     "abc",
                     11),
         "Failed to retrieve value from the binary stream: received less bytes (3) than expected (5)."},
        // A memory stream refuses a count beyond what it holds before reserving anything.
        {std::string("\x01\x00\x00\x00\xff\xff\xff\xff"
                     "abc",
                     11),
         "Failed to retrieve value from the binary stream: received less bytes (3) than expected "
         "(4294967295)."},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(Hex(c.bytes));
        EXPECT_EQ(
            testsupport::FailureLines([&] { CKey::Deserialize(*Reader(c.bytes)); }, "Failed to de-serialize"),
            c.failure + "\nFailed to de-serialize encryption key from memory stream.");
    }
    // Another device grows the bytes as they arrive and fails on the first missing one.
    iotest::ScriptedDevice device(
        std::string("\x01\x00\x00\x00\xff\xff\xff\x7f"
                    "abc",
                    11));
    // The length word is ff ff ff 7f, little-endian for 2147483647. The count of 3 covers the key
    // bytes alone, not the 8 header bytes already read.
    EXPECT_EQ(testsupport::FailureLines([&] { CKey::Deserialize(device); }, "-"),
              "Failed to retrieve value from the binary stream: received less bytes (3) than expected "
              "(2147483647).");
}

TEST(Key, EqualityClearAndCopies) {
    const crypto::key_ptr key = Key(crypto::enPublicKey, "abc");
    // Type and bytes must both match; a prefix such as "ab" is unequal, and a null pointer gives
    // false instead of an error.
    EXPECT_TRUE(key->IsEqual(Key(crypto::enPublicKey, "abc")));
    EXPECT_FALSE(key->IsEqual(Key(crypto::enAESIVKey, "abc")));
    EXPECT_FALSE(key->IsEqual(Key(crypto::enPublicKey, "abd")));
    EXPECT_FALSE(key->IsEqual(Key(crypto::enPublicKey, "ab")));
    EXPECT_FALSE(key->IsEqual(crypto::key_ptr()));
    EXPECT_TRUE(Key(crypto::enAESIVKey, "")->IsEqual(Key(crypto::enAESIVKey, "")));
    EXPECT_TRUE(key->IsSecret());

    // Both copies are taken before Clear: had either shared storage with the key, the checks on
    // "abc" below would fail.
    const crypto::key_ptr clone = key->Clone();
    const crypto::sec_byte_array_ptr copy = key->CopyData();
    key->Clear();
    EXPECT_EQ(key->GetType(), crypto::enUnknownKey);
    EXPECT_TRUE(key->GetData().empty());
    EXPECT_EQ(key->GetData().capacity(), 0u);  // no block left that could hold the bytes
    EXPECT_EQ(std::string(clone->GetData().begin(), clone->GetData().end()), "abc");
    EXPECT_EQ(std::string(copy->begin(), copy->end()), "abc");

    // Clearing a key that holds no bytes leaves its type alone; the key with data above became
    // enUnknownKey.
    const crypto::key_ptr empty = Key(crypto::enAESIVKey, "");
    empty->Clear();
    EXPECT_EQ(empty->GetType(), crypto::enAESIVKey);
}

TEST(Key, AesBlobFormMatchesStructBothWays) {
    std::string aes(32, '\0');
    std::string iv(16, '\0');
    // Key bytes run from 0xa0 to 0xbf and IV bytes from 0x00 to 0x0f, so a swapped or shifted part
    // is visible in the hex.
    for (size_t i = 0; i < aes.size(); ++i)
        aes[i] = static_cast<char>(0xa0 + i);
    for (size_t i = 0; i < iv.size(); ++i)
        iv[i] = static_cast<char>(i);
    // '<H16sII' takes 2 + 16 + 4 + 4 = 26 bytes, the last two words being the key and IV lengths.
    // With 32 + 16 bytes of data the blob has 74.
    const std::string expected = PythonBytes(
        "struct.pack('<H16sII', 0, bytes(16), 32, 16) + bytes(range(0xa0, 0xc0)) + bytes(range(16))");
    const crypto::sec_byte_array_ptr blob = CAesKeyIVBlob(Secure(aes), Secure(iv)).Serialize();
    ASSERT_EQ(blob->size(), 74u);
    EXPECT_EQ(Hex(std::string(blob->begin(), blob->end())), Hex(expected));

    // The first 18 bytes are not examined when read.
    std::string other = expected;
    // One change in each unexamined field: offset 0 lies in the 16-bit value, offset 5 in the 16
    // bytes after it.
    other[0] = '\x7f';
    other[5] = '\x01';
    const crypto::aes_key_iv_ptr back = CAesKeyIVBlob::Deserialize(Secure(other));
    EXPECT_EQ(std::string(back->GetKey()->begin(), back->GetKey()->end()), aes);
    EXPECT_EQ(std::string(back->GetIV()->begin(), back->GetIV()->end()), iv);
    EXPECT_EQ(back->GetKeyData(), back->GetKey()->data());

    const crypto::aes_key_iv_ptr viaKey = Key(crypto::enAESIVKey, expected)->ToAesKeyIv();
    EXPECT_EQ(*viaKey->GetKey(), *Secure(aes));
    EXPECT_EQ(*viaKey->GetIV(), *Secure(iv));

    // An empty array and a null pointer both count as absent: the accessors return null and the
    // blob shrinks to its 26-byte header.
    const CAesKeyIVBlob none(Secure(""), crypto::sec_byte_array_ptr());
    EXPECT_EQ(none.GetKeyData(), nullptr);
    EXPECT_EQ(none.GetIVData(), nullptr);
    EXPECT_EQ(none.Serialize()->size(), 26u);
}

TEST(Key, ShortAesBlobsFailWithTheirSize) {
    const std::string header = PythonBytes("struct.pack('<H16sII', 0, bytes(16), 4, 2)");
    struct case_t {
        std::string blob;
        std::string inner;
    };
    // The header promises 4 key bytes and 2 IV bytes, and is itself read as one piece of 26. With
    // "abcde" the key takes four bytes, which leaves one of two for the IV.
    const case_t cases[] = {
        {"", "Failed to retrieve value from the binary stream: received less bytes (0) than expected (26)."},
        {header.substr(0, 25),
         "Failed to retrieve value from the binary stream: received less bytes (25) than expected (26)."},
        {header + "abc",
         "Failed to retrieve value from the binary stream: received less bytes (3) than expected (4)."},
        {header + "abcde",
         "Failed to retrieve value from the binary stream: received less bytes (1) than expected (2)."},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.blob.size());
        EXPECT_EQ(testsupport::FailureLines([&] { CAesKeyIVBlob::Deserialize(Secure(c.blob)); },
                                            "Failed to deserialize"),
                  c.inner + "\nFailed to deserialize AES key/IV blob, specified data size: '" +
                      std::to_string(c.blob.size()) + "'.");
    }
    // Exactly 4 + 2 bytes succeed, so the failures above come from missing data and not from
    // lengths unusual for AES.
    EXPECT_EQ(testsupport::FailureLines([&] { CAesKeyIVBlob::Deserialize(Secure(header + "abcdef")); }, "-"),
              testsupport::kNoFailure);
    // The type is checked before the content: "x" is also too short for a blob, yet the message
    // names the type.
    EXPECT_EQ(
        testsupport::FailureLines([] { Key(crypto::enPublicKey, "x")->ToAesKeyIv(); }, "Failed to cast"),
        "Unexpected key type: 'enPublicKey'.\nFailed to cast key blob to AES key.");
}

TEST(Key, KeyMaterialIsZeroedOverItsWholeCapacity) {
    // Declared outside the block so that it is still in place when the keys and blobs inside are
    // destroyed.
    const ReleaseRecorder recorder;
    {
        const crypto::key_ptr key = Key(crypto::enAESIVKey, std::string(40, 'K'));
        const crypto::sec_byte_array_ptr blob =
            CAesKeyIVBlob(Secure(std::string(32, 'A')), Secure("IVIVIVIVIVIVIVIV")).Serialize();
        const crypto::aes_key_iv_ptr parsed = CAesKeyIVBlob::Deserialize(blob);
        const crypto::key_ptr read = CKey::Deserialize(*Reader(Written(*key)));
        key->Clear();
        // The header promises 9 bytes and 5 arrive (8 + 5 = 13), so the read fails with key bytes
        // already taken in. The exception is expected; what matters is how that memory is
        // released.
        try {
            CKey::Deserialize(
                *Reader(std::string("\x02\x00\x00\x00\x09\x00\x00\x00"
                                    "secre",
                                    13)));
        } catch (const std::exception&) {
        }
    }
    const auto released = recorder.Get();
    // Guards the next check: a recorder that saw no releases would also report no dirty ones.
    EXPECT_GE(released.size(), 8u);
    EXPECT_EQ(recorder.DirtyReleases(), 0u);
}

}  // namespace
