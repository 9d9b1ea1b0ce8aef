#include "crypto/repair_record.h"

#include <gtest/gtest.h>

#include "crypto/testing/key_fixtures.h"
#include "tests/support/failure_lines.h"
#include "tests/support/failure_of.h"

namespace {

using namespace cryptotest;
using crypto::CRestoreKeyRepairRec;

TEST(RepairRecord, BinaryFormMatchesStructBothWays) {
    const std::pair<std::string, std::string> cases[] = {
        {"\xaa\xbb\xcc",
         "struct.pack('<I', 16) + bytes(range(16)) + struct.pack('<I', 3) + bytes([0xaa, 0xbb, 0xcc])"},
        {"", "struct.pack('<I', 16) + bytes(range(16)) + struct.pack('<I', 0)"},
    };
    for (const auto& [blob, python] : cases) {
        SCOPED_TRACE(python);
        const std::string expected = PythonBytes(python);
        EXPECT_EQ(expected.size(), 24 + blob.size());
        const CRestoreKeyRepairRec record(Id(0), Secure(blob));
        EXPECT_EQ(Hex(Written(record)), Hex(expected));
        const crypto::repair_rec_ptr back = CRestoreKeyRepairRec::Deserialize(*Reader(expected));
        EXPECT_EQ(back->GetMasterKeySetId()->ToString(), "000102030405060708090a0b0c0d0e0f");
        ASSERT_TRUE(back->GetRestoreBlob());
        EXPECT_EQ(std::string(back->GetRestoreBlob()->begin(), back->GetRestoreBlob()->end()), blob);
    }
    // A record may name the null identifier.
    EXPECT_TRUE(CRestoreKeyRepairRec::Deserialize(
                    *Reader(Written(CRestoreKeyRepairRec(crypto::CKeySetId::CreateNull(), Secure("x")))))
                    ->GetMasterKeySetId()
                    ->IsNull());
}

TEST(RepairRecord, BadInputFailsUnderTheRecordsText) {
    const std::string ids = std::string("\x10\x00\x00\x00", 4) + std::string(16, 'i');
    struct case_t {
        std::string bytes;
        std::string failure;
    };
    const case_t cases[] = {
        {std::string("\x0f\x00\x00\x00", 4) + std::string(16, 'i'),
         "The size of the serialized keyset id is unexpected (15)."},
        {std::string("\x10\x00", 2),
         "Failed to retrieve value from the binary stream: received less bytes (2) than expected (4)."},
        {ids.substr(0, 12),
         "Failed to retrieve value from the binary stream: received less bytes (8) than expected (16)."},
        {ids + std::string("\x03\x00\x00\x00", 4) + "ab",
         "Failed to retrieve value from the binary stream: received less bytes (2) than expected (3)."},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.failure);
        EXPECT_EQ(testsupport::FailureLines([&] { CRestoreKeyRepairRec::Deserialize(*Reader(c.bytes)); },
                                            "Failed to de-serialize"),
                  c.failure + "\nFailed to de-serialize keyset repair record from memory stream.");
    }
}

TEST(RepairRecord, ConstructionAndSubtypes) {
    EXPECT_EQ(testsupport::FailureOf(
                  [] { CRestoreKeyRepairRec(crypto::key_set_id_ptr(), crypto::sec_byte_array_ptr()); }),
              "Master key id cannot be null");
    EXPECT_EQ(testsupport::FailureOf([] { CRestoreKeyRepairRec(Id(1), crypto::sec_byte_array_ptr()); }),
              "Restore blob cannot be null");
    EXPECT_EQ(crypto::RsaRepairKeySubtypeToKeyType(0), crypto::enPublicKey);
    EXPECT_EQ(crypto::RsaRepairKeySubtypeToKeyType(1), crypto::enAESIVKey);
    EXPECT_EQ(testsupport::FailureOf([] { crypto::RsaRepairKeySubtypeToKeyType(2); }),
              "Unsupported RSA repair record key subtype: 2");
    EXPECT_EQ(testsupport::FailureOf([] { crypto::RsaRepairKeySubtypeToKeyType(255); }),
              "Unsupported RSA repair record key subtype: 255");
}

TEST(RepairRecord, RestoreBlobsAreZeroedWhenReleased) {
    const ReleaseRecorder recorder;
    {
        const crypto::repair_rec_ptr record = CRestoreKeyRepairRec::Deserialize(
            *Reader(Written(CRestoreKeyRepairRec(Id(1), Secure("restore-secret")))));
        try {
            CRestoreKeyRepairRec::Deserialize(
                *Reader(Written(CRestoreKeyRepairRec(Id(1), Secure("restore-secret"))).substr(0, 30)));
        } catch (const std::exception&) {
        }
    }
    EXPECT_GE(recorder.Get().size(), 3u);
    EXPECT_EQ(recorder.DirtyReleases(), 0u);
}

}  // namespace
