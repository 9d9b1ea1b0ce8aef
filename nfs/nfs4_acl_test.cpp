/*
 * Checks the access list conversions against hand-written bytes, against libtirpc as an
 * independent encoder, and by round trip. Entries are built with one helper and encoded by
 * libtirpc with another, so expected values do not depend on the code under test. Failure cases
 * compare the collected message lines, which pins both the cause and the trace added on the way
 * out.
 */
#include "nfs/nfs4_acl.h"

#include <gtest/gtest.h>
#include <rpc/rpc.h>

#include <cstring>
#include <string>
#include <vector>

#include "nfs/testing/xdr_bytes.h"
#include "tests/support/failure_lines.h"

namespace {

using nfstest::Bytes;

using testsupport::FailureLines;

// The copy is capped at the array size and the rest stays zero from the member initialiser, so a
// 1024-byte who fills the array without a terminator.
nfs::SNfs4Ace Ace(uint32_t type, uint32_t flag, uint32_t mask, const std::string& who) {
    nfs::SNfs4Ace ace;
    ace.Type = type;
    ace.Flag = flag;
    ace.AccessMask = mask;
    std::memcpy(ace.Who, who.data(), std::min(who.size(), sizeof(ace.Who)));
    return ace;
}

// The attribute value as libtirpc encodes the same entries.
std::vector<char> TirpcValue(const nfs::nfs4_aces_t& aces) {
    // One MiB is far more than these lists need; the buffer is cut to the encoded length at the
    // end.
    std::vector<char> buffer(1 << 20);
    XDR xdr;
    xdrmem_create(&xdr, buffer.data(), static_cast<u_int>(buffer.size()), XDR_ENCODE);
    u_int count = static_cast<u_int>(aces.size());
    EXPECT_TRUE(xdr_u_int(&xdr, &count));
    // Taken by value because the XDR routines want pointers to non-const fields.
    for (nfs::SNfs4Ace ace : aces) {
        // A full who has no terminating zero, while xdr_string expects a C string; the std::string
        // copy supplies one.
        std::string who(ace.Who, ::strnlen(ace.Who, sizeof(ace.Who)));
        char* whoPointer = who.data();
        EXPECT_TRUE(xdr_u_int(&xdr, &ace.Type));
        EXPECT_TRUE(xdr_u_int(&xdr, &ace.Flag));
        EXPECT_TRUE(xdr_u_int(&xdr, &ace.AccessMask));
        EXPECT_TRUE(xdr_string(&xdr, &whoPointer, 4096));
    }
    buffer.resize(xdr_getpos(&xdr));
    xdr_destroy(&xdr);
    return buffer;
}

TEST(Nfs4AclTest, AttributeValues) {
    EXPECT_TRUE(nfs::GetNfs4AcesFromXattr(Bytes({0, 0, 0, 0})).empty());
    // An empty list still yields the 8-byte header, with reserved word and count both zero.
    EXPECT_EQ(nfs::DecodeNfs4AclXattr(Bytes({0, 0, 0, 0})), std::vector<char>(8, 0));
    EXPECT_EQ(
        FailureLines([] { nfs::DecodeNfs4AclXattr({}); }, "Failed"),
        "Wrong SUNRPC format in UInt()\nFailed to get nfs4 aces from the extended attribute. Attribute value "
        "size: [0]");

    const nfs::nfs4_aces_t user1 = {Ace(0, 0, 1, "user1")};
    const std::vector<char> value = nfs::MakeXattrFromNfs4Aces(user1);
    // Numbers are big-endian here. The who is its length 5, five letters and three zeros that
    // round it up to a multiple of four.
    EXPECT_EQ(value, Bytes({0, 0, 0, 1, 0, 0, 0,   0,   0,   0,   0,   0, 0, 0,
                            0, 1, 0, 0, 0, 5, 'u', 's', 'e', 'r', '1', 0, 0, 0}));
    EXPECT_EQ(value, TirpcValue(user1));

    // A count that promises more entries than the value holds fails when the data runs out.
    std::vector<char> truncated = value;
    // Byte 3 is the lowest byte of the big-endian count, so it now says 2. The first entry uses up
    // all 28 bytes, and reading the second one's type fails.
    truncated[3] = 2;
    EXPECT_EQ(
        FailureLines([&] { nfs::GetNfs4AcesFromXattr(truncated); }, "Failed"),
        "Wrong SUNRPC format in UInt()\nFailed to get nfs4 aces from the extended attribute. Attribute value "
        "size: [28]");
    std::vector<char> huge = value;
    // The count becomes 0xFF000001, over four billion entries, yet the parse stops as soon as the
    // 28 bytes are used up.
    huge[0] = '\xFF';
    EXPECT_NE(FailureLines([&] { nfs::GetNfs4AcesFromXattr(huge); }, "Failed"), testsupport::kNoFailure);

    // The who field: 1024 bytes fill it, 1025 do not fit.
    const std::string longest(1024, 'w');
    const nfs::nfs4_aces_t full = nfs::GetNfs4AcesFromXattr(TirpcValue({Ace(1, 2, 3, longest)}));
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(std::string(full[0].Who, sizeof(full[0].Who)), longest);
    EXPECT_EQ(nfs::MakeXattrFromNfs4Aces(full), TirpcValue(full)) << "all 1024 bytes written back";
    const std::string who1025(1025, 'x');
    {
        // count 1, type, flag, mask, then a 1025-byte who.
        std::vector<char> v = Bytes({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0x04, 0x01});
        v.insert(v.end(), who1025.begin(), who1025.end());
        // 1025 bytes need three of padding to reach 1028. With them the string itself is well
        // formed, so the length check is what rejects it.
        v.resize(v.size() + 3, 0);
        EXPECT_EQ(FailureLines([&] { nfs::GetNfs4AcesFromXattr(v); }, "Failed"),
                  "Nfs4 Acl in the extended attribute has an invalid trustee length. Who: [" + who1025 +
                      "]\nFailed to get nfs4 aces from the extended attribute. Attribute value size: [" +
                      std::to_string(v.size()) + "]");
    }
}

TEST(Nfs4AclTest, AclBuffers) {
    const nfs::nfs4_aces_t aces = {Ace(0, 0x40, 0x1F01FF, "OWNER@"), Ace(1, 0, 0x20, "group@example.org"),
                                   Ace(0, 0x42, 0x120081, "EVERYONE@")};
    const std::vector<char> acl = nfs::MakeNfs4AclFromAces(aces);
    ASSERT_EQ(acl.size(), 8 + 1036 * aces.size());
    EXPECT_EQ(std::vector<char>(acl.begin(), acl.begin() + 8), Bytes({0, 0, 0, 0, 3, 0, 0, 0}));
    // The first record's type, flag and mask: 0x1F01FF is stored lowest byte first as FF 01 1F 00.
    EXPECT_EQ(std::vector<char>(acl.begin() + 8, acl.begin() + 20),
              Bytes({0, 0, 0, 0, 0x40, 0, 0, 0, 0xFF, 0x01, 0x1F, 0}));
    // The who starts at 8 + 12 = 20, and the zero fill after the text ends the string.
    EXPECT_EQ(std::string(acl.data() + 20), "OWNER@");

    std::vector<char> reserved = acl;
    reserved[0] = '\x5A';  // the reserved word may hold anything
    const nfs::nfs4_aces_t back = nfs::GetNfs4AcesFromAcl(reserved);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[1].AccessMask, 0x20u);
    EXPECT_STREQ(back[2].Who, "EVERYONE@");

    EXPECT_EQ(
        FailureLines([] { nfs::GetNfs4AcesFromAcl(std::vector<char>(7)); }, "Failed"),
        "Nfs4 Acl buffer has invalid size. Size: [7]\nFailed to get aces from nfs4 acl buffer. Buffer size: "
        "[7]");
    // A count that the buffer does not hold is refused, not filled with invented entries.
    std::vector<char> damaged(acl.begin(), acl.begin() + 8 + 1036);
    // Byte 4 is the lowest byte of the little-endian count. The buffer has room for (1044 - 8) /
    // 1036 = 1 record, fewer than the 2 now claimed.
    damaged[4] = 2;
    EXPECT_EQ(FailureLines([&] { nfs::GetNfs4AcesFromAcl(damaged); }, "Failed"),
              "Nfs4 Acl buffer has invalid size. Size: [1044]\nFailed to get aces from nfs4 acl buffer. "
              "Buffer size: "
              "[1044]");
    // A header alone with the largest possible count, which would call for more than four
    // terabytes of records.
    std::vector<char> huge = Bytes({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_NE(FailureLines([&] { nfs::GetNfs4AcesFromAcl(huge); }, ""), testsupport::kNoFailure);
}

TEST(Nfs4AclTest, CanonicalValuesRoundTrip) {
    // The who lengths 5, 6, 2, 0, 4 and 1024 cover texts with and without XDR padding, and the
    // last entry sets every bit of the three numbers.
    const nfs::nfs4_aces_t lists[] = {
        {},
        {Ace(0, 0, 1, "user1")},
        {Ace(0, 0x40, 0x1F01FF, "OWNER@"), Ace(1, 0x42, 0x20, "ab"), Ace(2, 0, 0, ""), Ace(3, 7, 9, "abcd")},
        {Ace(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, std::string(1024, 'z'))},
    };
    for (const auto& aces : lists) {
        const std::vector<char> value = TirpcValue(aces);
        const std::vector<char> acl = nfs::DecodeNfs4AclXattr(value);
        EXPECT_EQ(acl.size(), 8 + 1036 * aces.size());
        // Starting from libtirpc's bytes, equality shows that neither direction loses or reorders
        // anything in these lists.
        EXPECT_EQ(nfs::EncodeNfs4AclXattr(acl), value) << aces.size() << " entries";
    }
}

}  // namespace
