/*
 * Exercises a key set as a whole: its binary form, texts, equality, copies, key and record
 * handling, and comparison from two threads. Expected bytes are packed by Python, so the layout is
 * checked against something other than the code's own writer. The text tests depend on a
 * process-wide log setting and a remembered answer, which their fixture resets after each case.
 * Several tests pin unusual behaviour on purpose, such as an equality that is not symmetric.
 */
#include "crypto/key_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "crypto/testing/key_fixtures.h"
#include "logging/log.h"
#include "tests/support/failure_lines.h"
#include "tests/support/failure_of.h"

namespace {

using namespace cryptotest;
using crypto::CKeySet;

// The text form asks the process log once whether to mask; each case sets the answer it needs.
class KeySetText : public ::testing::Test {
protected:
    // The log is shared by the whole process, so both the setting and the remembered answer are
    // put back; otherwise a masked case could change the texts seen by later tests.
    void TearDown() override {
        logging::log_t::Instance()->SetHideSensitive(false);
        crypto::key_set_detail::ForgetSensitiveMasking();
    }
    static void Masking(bool hide) {
        logging::log_t::Instance()->SetHideSensitive(hide);
        // Without this the answer remembered from an earlier text would still apply, and the new
        // setting would have no effect.
        crypto::key_set_detail::ForgetSensitiveMasking();
    }
};

TEST(KeySet, BinaryFormMatchesStructBothWays) {
    // In order: version 1, algorithm 0, description length 2, the text, role 2, no keys, no
    // records, two zero time halves, then the identifier with its length. That is 12 + 2 + 20 + 4
    // + 16 = 54 bytes.
    const std::string expected = PythonBytes(
        "struct.pack('<III', 1, 0, 2) + b'ab' + struct.pack('<IIIII', 2, 0, 0, 0, 0) + struct.pack('<I', 16) "
        "+ "
        "bytes(range(16))");
    ASSERT_EQ(expected.size(), 54u);
    const crypto::key_set_ptr set = Set(Id(0));
    EXPECT_EQ(Hex(Written(*set)), Hex(expected));
    const crypto::key_set_ptr back = CKeySet::Deserialize(*Reader(expected));
    EXPECT_TRUE(back->IsEqual(set));
    EXPECT_EQ(back->GetDescription(), L"ab");

    // Keys, records, time halves and a two-byte description, in the order of the form.
    const crypto::key_set_ptr full = boost::make_shared<CKeySet>(
        Id(0x20), crypto::enRsa, L"\u00e9", crypto::enKmsMasterRole,
        crypto::key_list_t{Key(crypto::enPublicKey, "\x01\x02\x03"), Key(crypto::enAESIVKey, "")},
        crypto::repair_rec_list_t{Record(Id(0x40), "\xaa")}, util::CFileTime(0x0102030405060708ull));
    // Each key is its type, its length and its bytes, so the empty key still takes eight bytes.
    // The record holds its master key identifier in the length-prefixed form, then the blob with a
    // length of its own.
    const std::string fullBytes = PythonBytes(
        "struct.pack('<III', 1, 1, 2) + bytes([0xc3, 0xa9]) + struct.pack('<IIIII', 12, 2, 1, 0x05060708, "
        "0x01020304)"
        " + struct.pack('<II', 1, 3) + bytes([1, 2, 3]) + struct.pack('<II', 2, 0)"
        " + struct.pack('<I', 16) + bytes(range(0x40, 0x50)) + struct.pack('<I', 1) + bytes([0xaa])"
        " + struct.pack('<I', 16) + bytes(range(0x20, 0x30))");
    EXPECT_EQ(Hex(Written(*full)), Hex(fullBytes));
    const crypto::key_set_ptr fullBack = CKeySet::Deserialize(*Reader(fullBytes));
    EXPECT_TRUE(fullBack->IsEqual(full));
    // IsEqual looks only at the description's length and ignores repair records, so the text and
    // the records need checks of their own.
    EXPECT_EQ(fullBack->GetDescription(), L"\u00e9");
    EXPECT_EQ(fullBack->GetTime().GetTicks(), 0x0102030405060708ull);
    ASSERT_EQ(fullBack->GetRepairRecords().size(), 1u);
    EXPECT_EQ(fullBack->GetRepairRecords()[0]->GetMasterKeySetId()->ToString(), Id(0x40)->ToString());
}

TEST(KeySet, BadInputCreatesNothing) {
    // Offsets for the cuts below: version 0, algorithm 4, description length 8, description 12,
    // role 14, key count 18, record count 22, time 26, identifier length 34, identifier 38.
    const std::string good = Written(*Set(Id(0)));
    struct case_t {
        std::string bytes;
        std::string failure;
    };
    // In the key count case twelve bytes follow the count. The first key takes eight, as a zero
    // type and a zero length, and the second takes four as its type, so its length finds nothing.
    // The cut at 40 leaves two of the identifier's sixteen bytes.
    const case_t cases[] = {
        {std::string("\x02\x00\x00\x00", 4) + good.substr(4), "Unknown keyset version: '2'."},
        {good.substr(0, 6),
         "Failed to retrieve value from the binary stream: received less bytes (2) than expected (4)."},
        {good.substr(0, 13),
         "Failed to retrieve string from the IO device: received less bytes (1) than expected (2)."},
        // A description length beyond the stream is refused before anything is reserved.
        {good.substr(0, 8) + std::string("\xff\xff\xff\xff", 4) + "ab",
         "Failed to retrieve string from the IO device: received less bytes (2) than expected (4294967295)."},
        // A key count with no keys behind it.
        {good.substr(0, 18) + std::string("\xff\xff\xff\x0f", 4) + good.substr(22, 12),
         "Failed to retrieve value from the binary stream: received less bytes (0) than expected (4)."},
        {good.substr(0, 40),
         "Failed to retrieve value from the binary stream: received less bytes (2) than expected (16)."},
        {good.substr(0, 8) + std::string("\x02\x00\x00\x00\xff\xfe", 6) + good.substr(14),
         "foreign"},  // not UTF-8
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.failure);
        const std::string failure = testsupport::FailureOf([&] { CKeySet::Deserialize(*Reader(c.bytes)); });
        // The text of a failed UTF-8 conversion is not pinned; the case only requires that some
        // failure occurs.
        if (c.failure == "foreign")
            EXPECT_NE(failure, testsupport::kNoFailure);
        else
            EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure);
    }
}

TEST(KeySet, RoleAndAlgorithmTexts) {
    // Values 0, 7 and 13 have no name and fall back to the number, which is printed as signed:
    // 0xffffffff gives -1.
    const std::pair<uint32_t, std::string> roles[] = {{1, "session"},
                                                      {2, "storage"},
                                                      {3, "meta"},
                                                      {4, "enterprise"},
                                                      {5, "user"},
                                                      {6, "archive"},
                                                      {8, "policy"},
                                                      {9, "agent"},
                                                      {10, "nas session"},
                                                      {11, "nas backup"},
                                                      {12, "kms master"},
                                                      {0, "unknown ('0')"},
                                                      {7, "unknown ('7')"},
                                                      {13, "unknown ('13')"},
                                                      {0xffffffff, "unknown ('-1')"}};
    for (const auto& [value, text] : roles)
        EXPECT_EQ(crypto::KeySetRoleToString(static_cast<crypto::EKeySetRole>(value)), text);
    EXPECT_EQ(crypto::AlgorithmToString(crypto::enAes256Cbc), "AES256CBC");
    EXPECT_EQ(crypto::AlgorithmToString(crypto::enRsa), "RSA");
    EXPECT_EQ(crypto::AlgorithmToString(static_cast<crypto::EAlgorithm>(2)), "Unknown Algorithm");
    EXPECT_TRUE(crypto::IsAes256Cbc(crypto::enAes256Cbc));
    EXPECT_FALSE(crypto::IsAes256Cbc(crypto::enRsa));
    // A set can be built with a role that has no name; the text falls back to the number.
    EXPECT_EQ(Set(Id(0), static_cast<crypto::EKeySetRole>(7))->GetRoleText(), "unknown ('7')");
    // The identifier is mandatory: building a set without one fails.
    EXPECT_EQ(testsupport::FailureOf([] { Set(crypto::key_set_id_ptr()); }), "Key set ID is not specified.");
}

TEST_F(KeySetText, PlainAndMasked) {
    // One set without records and one with two, because the list of master keys appears in the
    // text only when there are records.
    const crypto::key_set_ptr bare = Set(Id(0));
    const crypto::key_set_ptr linked =
        Set(Id(0), crypto::enStorageRole, L"ab", {Key(crypto::enPublicKey, "k")},
            {Record(Id(0xa0)), Record(Id(0xb0))});
    Masking(false);
    EXPECT_EQ(bare->ToString(), "ID: 000102030405060708090a0b0c0d0e0f (storage), keys: 0, repair records: 0");
    EXPECT_EQ(linked->ToString(),
              "ID: 000102030405060708090a0b0c0d0e0f (storage), keys: 1, repair records: 2 (master keys: " +
                  Id(0xa0)->ToString() + " " + Id(0xb0)->ToString() + ")");
    // Asked once: a later change of the log does not reach the text.
    logging::log_t::Instance()->SetHideSensitive(true);
    EXPECT_EQ(bare->ToString(), "ID: 000102030405060708090a0b0c0d0e0f (storage), keys: 0, repair records: 0");

    // Clearing the remembered answer makes the next text ask again. Masked text keeps the
    // identifier and the role, but drops the counts and the master keys.
    Masking(true);
    EXPECT_EQ(bare->ToString(), "ID: 000102030405060708090a0b0c0d0e0f (storage)");
    EXPECT_EQ(linked->ToString(), "ID: 000102030405060708090a0b0c0d0e0f (storage)");
}

TEST(KeySet, EqualityKeepsItsQuirks) {
    // Identifier and role are fixed here, so these cases vary only the description or the keys.
    const auto withKeys = [](const std::wstring& description, crypto::key_list_t keys) {
        return Set(Id(0), crypto::enStorageRole, description, keys);
    };
    const crypto::key_set_ptr base = withKeys(L"ab", {Key(crypto::enPublicKey, "k1")});
    struct case_t {
        const char* name;
        crypto::key_set_ptr other;
        bool equal;
    };
    // Each case departs from the base in one respect, so a wrong answer points at one part of the
    // comparison. "cd" equals "ab" because both have two characters, while "abc" does not.
    const case_t cases[] = {
        {"descriptions of one length", withKeys(L"cd", {Key(crypto::enPublicKey, "k1")}), true},
        {"description length", withKeys(L"abc", {Key(crypto::enPublicKey, "k1")}), false},
        {"records ignored",
         Set(Id(0), crypto::enStorageRole, L"ab", {Key(crypto::enPublicKey, "k1")}, {Record(Id(9))}), true},
        {"role", Set(Id(0), crypto::enUserRole, L"ab", {Key(crypto::enPublicKey, "k1")}), false},
        {"id", Set(Id(1), crypto::enStorageRole, L"ab", {Key(crypto::enPublicKey, "k1")}), false},
        {"key bytes", withKeys(L"ab", {Key(crypto::enPublicKey, "k2")}), false},
        {"key type", withKeys(L"ab", {Key(crypto::enAESIVKey, "k1")}), false},
        {"key count", withKeys(L"ab", {}), false},
        {"empty", crypto::key_set_ptr(), false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base->IsEqual(c.other), c.equal);
    }
    // Each key is compared with the other set's first key of its type: not symmetric.
    const crypto::key_set_ptr twice =
        withKeys(L"ab", {Key(crypto::enPublicKey, "k1"), Key(crypto::enPublicKey, "k2")});
    const crypto::key_set_ptr firstTwice =
        withKeys(L"ab", {Key(crypto::enPublicKey, "k1"), Key(crypto::enPublicKey, "k1")});
    // Both k1 keys on the left are compared with k1, the first public key on the right, so the
    // right side's k2 is never looked at.
    EXPECT_TRUE(firstTwice->IsEqual(twice));
    // Here the left side's k2 is compared with k1, the first public key on the right, and fails.
    EXPECT_FALSE(twice->IsEqual(firstTwice));
}

TEST(KeySet, CopiesSharedOrDeep) {
    // Kept in a variable so that the copies can be tested for holding this very object, not merely
    // an equal one.
    const crypto::key_ptr key = Key(crypto::enPublicKey, "k1");
    const crypto::key_set_ptr set =
        Set(Id(0), crypto::enStorageRole, L"ab",
            {key, Key(crypto::enAESIVKey, "k2"), Key(crypto::enPrivateKey, "k3")}, {Record(Id(0xa0))});
    const crypto::key_set_ptr clone = set->Clone();
    EXPECT_EQ(clone->GetId(), set->GetId());  // the same identifier object
    EXPECT_EQ(clone->GetKeys()[0], key);      // keys shared
    EXPECT_EQ(clone->GetRepairRecords()[0], set->GetRepairRecords()[0]);
    clone->AddKey(Key(crypto::enPublicKey, "k4"));
    EXPECT_EQ(set->GetKeys().size(), 3u);  // the lists are the copy's own

    const crypto::key_set_ptr noSecrets = set->CloneWithoutSecretKeys();
    EXPECT_FALSE(noSecrets->HasKeys());
    // The records are the same objects as in the source; only the keys are left out.
    EXPECT_EQ(noSecrets->GetRepairRecords(), set->GetRepairRecords());

    const crypto::key_set_ptr noRecords = set->CloneWithoutRepairRecords();
    EXPECT_FALSE(noRecords->HasRepairRecords());
    ASSERT_EQ(noRecords->GetKeys().size(), 3u);
    EXPECT_NE(noRecords->GetKeys()[0], key);  // deep copies
    // A different object with equal content, so changing a key in this copy does not reach the
    // source.
    EXPECT_TRUE(noRecords->GetKeys()[0]->IsEqual(key));

    // Merge: this set's A and B, then the given C; the given B is dropped.
    const crypto::key_set_ptr ab =
        Set(Id(0), crypto::enStorageRole, L"ab", {}, {Record(Id(0xa0)), Record(Id(0xb0))});
    const crypto::repair_rec_ptr givenC = Record(Id(0xc0));
    // The given B is a new object with the master key identifier that this set's B already has.
    // Finding the set's own pointer at index 1 shows that the existing record wins.
    const crypto::key_set_ptr merged = ab->CloneWithMergedRepairRecords({Record(Id(0xb0)), givenC});
    const crypto::repair_rec_list_t records = merged->GetRepairRecords();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0], ab->GetRepairRecords()[0]);
    EXPECT_EQ(records[1], ab->GetRepairRecords()[1]);
    EXPECT_EQ(records[2], givenC);
}

TEST(KeySet, KeysRecordsAndMasters) {
    // Two public keys show which one a lookup by type returns, and the empty key between them
    // shows how wiping treats a key without bytes.
    const crypto::key_set_ptr set =
        Set(Id(0), crypto::enStorageRole, L"ab",
            {Key(crypto::enPublicKey, "k1"), Key(crypto::enAESIVKey, ""), Key(crypto::enPublicKey, "k3")});
    // A type that is not in the set gives an empty pointer, not a failure.
    EXPECT_FALSE(set->FindKey(crypto::enPrivateKey));
    EXPECT_EQ(std::string(set->FindKey(crypto::enPublicKey)->GetData().begin(),
                          set->FindKey(crypto::enPublicKey)->GetData().end()),
              "k1");
    // Wiping leaves the keys in the list. Those that held bytes lose their type as well, so the
    // count stays at three.
    set->WipeKeys();
    const crypto::key_list_t keys = set->GetKeys();
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0]->GetType(), crypto::enUnknownKey);
    EXPECT_EQ(keys[1]->GetType(), crypto::enAESIVKey);  // held no bytes
    EXPECT_EQ(keys[2]->GetType(), crypto::enUnknownKey);
    for (const crypto::key_ptr& key : keys)
        EXPECT_EQ(key->GetData().capacity(), 0u);

    // Each of these two calls has one invalid argument, so each message belongs to one check.
    EXPECT_EQ(testsupport::FailureOf([&] { set->AddRepairRecord(crypto::key_set_id_ptr(), Secure("x")); }),
              "Master key id cannot be null");
    EXPECT_EQ(testsupport::FailureOf([&] { set->AddRepairRecord(Id(1), crypto::sec_byte_array_ptr()); }),
              "Restore blob cannot be null");
    const crypto::repair_rec_ptr given = Record(Id(0xa0));
    set->AddRepairRecord(given);
    set->AddRepairRecord(Id(0xb0), Secure("x"));
    set->AddRepairRecord(Id(0xc0), Secure("x"));
    // Unlike CloneWithMergedRepairRecords, which keeps the given object, adding a record stores a
    // new one.
    EXPECT_NE(set->GetRepairRecords()[0], given);  // a record of its own
    EXPECT_EQ(set->GetRepairRecords()[0]->GetRestoreBlob(), given->GetRestoreBlob());

    // There is no entry for 0xb0, the master key of the second record. The agent set behind the
    // third must still be found, so an unknown master key does not end the search.
    crypto::key_set_map_t known;
    known[*Id(0xa0)] = Set(Id(0xa0), crypto::enUserRole);
    known[*Id(0xc0)] = Set(Id(0xc0), crypto::enAgentRole);
    EXPECT_EQ(set->FindMasterKeySet(crypto::enAgentRole, known), known[*Id(0xc0)]);
    EXPECT_EQ(set->FindMasterKeySet(crypto::enUserRole, known), known[*Id(0xa0)]);
    // No known master set has this role, so the result is empty.
    EXPECT_FALSE(set->FindMasterKeySet(crypto::enMetaRole, known));
}

// If IsEqual held its own set's lock while waiting for the other's, one thread could hold a and
// wait for b while the other did the reverse. Such a deadlock would show as a test that never
// ends, not as a failed expectation.
TEST(KeySet, OppositeComparisonsNeverBlockEachOther) {
    const crypto::key_set_ptr a = Set(Id(0), crypto::enStorageRole, L"ab", {Key(crypto::enPublicKey, "k")});
    const crypto::key_set_ptr b = Set(Id(0), crypto::enStorageRole, L"cd", {Key(crypto::enPublicKey, "k")});
    // Atomic because both threads add to it.
    std::atomic<int> equal{0};
    std::thread left([&] {
        for (int i = 0; i < 2000; ++i)
            equal += a->IsEqual(b) ? 1 : 0;
    });
    std::thread right([&] {
        for (int i = 0; i < 2000; ++i) {
            equal += b->IsEqual(a) ? 1 : 0;
            // Adds a writer to the mix, but sets the role the set already has, so each comparison
            // must still succeed.
            b->SetRole(crypto::enStorageRole);
        }
    });
    left.join();
    right.join();
    // Two threads with 2000 comparisons each. The descriptions differ in text but not in length,
    // so each comparison counts as equal.
    EXPECT_EQ(equal.load(), 4000);
}

}  // namespace
