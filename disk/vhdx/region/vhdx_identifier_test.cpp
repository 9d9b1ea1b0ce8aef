/*
 * Checks the identifier's bytes as well as its text, using a partition in memory that records its
 * calls. The cases cover the exact slot a new file gets, creators at and over the 256-unit limit,
 * and a read that checks the signature but tolerates a malformed creator.
 */
#include "disk/vhdx/region/vhdx_identifier.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "disk/vhdx/testing/vhdx_fakes.h"
#include "tests/support/failure_of.h"

namespace disklib::vhdx::region {
namespace {

using testing::recording_partition_t;

TEST(VhdxIdentifier, NewFileSlotHoldsTheSignatureAndCreator) {
    auto partition = boost::make_shared<recording_partition_t>();
    auto identifier = CVhdxIdentifier::Create(partition);
    // One write of the whole slot, with no other recorded call.
    EXPECT_EQ(std::vector<std::string>{"W 0 65536"}, partition->calls);
    std::vector<uint8_t> slot(65536);
    partition->memory.Read(0, slot.data(), 65536);
    const std::string creator = "Orsel Tarn";
    std::vector<uint8_t> expected(65536, 0);
    std::memcpy(expected.data(), "vhdxfile", 8);
    // ASCII in UTF-16LE is the character, then a zero byte, so only the even positions are set.
    for (size_t i = 0; i < creator.size(); ++i)
        expected[8 + 2 * i] = static_cast<uint8_t>(creator[i]);
    EXPECT_EQ(expected, slot);
    EXPECT_EQ("Orsel Tarn", CVhdxIdentifier::Open(partition)->GetCreator());
}

TEST(VhdxIdentifier, CreatorTexts) {
    CVhdxIdentifier identifier;
    const std::string long300(300, 'x');
    identifier.SetCreator(long300);
    // 300 units are cut to 256, which fills the field and leaves no zero to end it.
    EXPECT_EQ(256u, identifier.GetCreatorLength());
    EXPECT_EQ(std::string(256, 'x'), identifier.GetCreator());

    // A character above U+FFFF is a surrogate pair, both ways; a pair that would not fit is dropped.
    identifier.SetCreator("a\xF0\x9F\x98\x80z");
    // One unit each for the letters and two for the pair.
    EXPECT_EQ(4u, identifier.GetCreatorLength());
    EXPECT_EQ("a\xF0\x9F\x98\x80z", identifier.GetCreator());
    identifier.SetCreator(std::string(255, 'y') + "\xF0\x9F\x98\x80");
    // 255 units and a pair make 257, so the pair goes as a whole and no half of it is stored.
    EXPECT_EQ(255u, identifier.GetCreatorLength());

    identifier.SetCreator("");
    EXPECT_EQ("", identifier.GetCreator());
    EXPECT_NE(testsupport::kNoFailure, testsupport::FailureOf([&] { identifier.SetCreator("\xFF"); }));
}

TEST(VhdxIdentifier, SignatureIsCheckedCreatorBytesAreNot) {
    auto partition = boost::make_shared<recording_partition_t>();
    std::vector<uint8_t> slot(65536, 0);
    std::memcpy(slot.data(), "vhdxfile", 8);
    slot[8] = 0x00;
    slot[9] = 0xD8;  // a lone surrogate
    // The unit 0x0041 is no low surrogate, so it is kept as a character of its own after the
    // replacement.
    slot[10] = 0x41;
    partition->memory.Write(0, slot.data(), 65536);
    EXPECT_EQ(
        "\xEF\xBF\xBD"
        "A",
        CVhdxIdentifier::Open(partition)->GetCreator());
    // The comparison is of exact bytes: "vhdxfilE" is refused.
    slot[7] = 'E';
    partition->memory.Write(0, slot.data(), 65536);
    EXPECT_EQ("VHDx:CVhdxIdentifier.read: Bad file identifier signature",
              testsupport::FailureOf([&] { CVhdxIdentifier::Open(partition); }));
}

}  // namespace
}  // namespace disklib::vhdx::region
