/*
 * Builds parent locator items byte by byte, has ParentLocatorMeta read them from a recorded memory
 * partition, and compares the resulting properties or the exact failure text. LocatorBytes makes
 * the input, with room for records that do not fit or that point outside the item, and ReadLocator
 * runs the read and returns the locator together with its failure. One test also writes a locator
 * back and reads the result again, and another feeds random records.
 */
#include "disk/vhdx/metadata/vhdx_parent_locator.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <random>

#include "core/util/little_endian.h"
#include "disk/vhdx/metadata/known_guids.h"
#include "disk/vhdx/testing/vhdx_fakes.h"
#include "tests/support/failure_of.h"

namespace disklib::vhdx::metadata {
namespace {

using testing::recording_partition_t;

struct pair_t {
    uint32_t keyOffset, valueOffset;
    uint16_t keyLength, valueLength;
};

// Locator bytes: header, records, then the texts placed where the records say.
std::vector<uint8_t> LocatorBytes(const std::vector<pair_t>& pairs,
                                  const std::vector<std::pair<uint32_t, std::string>>& texts, size_t size,
                                  const char* type = VhdxLocatorTypeGuid) {
    // An item starts with a 16-byte type GUID, two zero bytes and the pair count at offset 18.
    // Records of 12 bytes follow from offset 20.
    std::vector<uint8_t> bytes(size, 0);
    vhdx_guid_t(type).CopyTo(bytes.data());
    util::WriteLittleEndian16(bytes.data() + 18, static_cast<uint16_t>(pairs.size()));
    // The count above states all the pairs even when the last records do not fit, so a test can
    // claim more records than the item holds. With size 40 the first record ends at 32, and a
    // second one would end at 44 and is left out.
    for (size_t i = 0; i < pairs.size() && 20 + 12 * i + 12 <= size; ++i) {
        uint8_t* r = bytes.data() + 20 + 12 * i;
        util::WriteLittleEndian32(r, pairs[i].keyOffset);
        util::WriteLittleEndian32(r + 4, pairs[i].valueOffset);
        util::WriteLittleEndian16(r + 8, pairs[i].keyLength);
        util::WriteLittleEndian16(r + 10, pairs[i].valueLength);
    }
    // One byte per character at every second position gives UTF-16 little endian for ASCII texts,
    // as the bytes between stay zero. A text that runs past the item makes at() throw.
    for (const auto& [at, text] : texts)
        for (size_t i = 0; i < text.size(); ++i)
            bytes.at(at + 2 * i) = static_cast<uint8_t>(text[i]);
    return bytes;
}

// The item lies at offset 100 rather than 0, so a read that ignores its start offset gets other
// bytes. The locator comes back even when the read fails, which lets a test look at the pairs it
// had taken by then.
boost::shared_ptr<ParentLocatorMeta> ReadLocator(const std::vector<uint8_t>& bytes, std::string& failure) {
    auto partition = boost::make_shared<recording_partition_t>();
    partition->memory.Write(100, bytes.data(), static_cast<uint32_t>(bytes.size()));
    auto locator = boost::make_shared<ParentLocatorMeta>();
    failure =
        testsupport::FailureOf([&] { locator->read(partition, 100, static_cast<uint32_t>(bytes.size())); });
    return locator;
}

TEST(VhdxParentLocator, ReadsPairsAndChecksEveryPiece) {
    std::string failure;
    // One byte short of the 20-byte header.
    ReadLocator(std::vector<uint8_t>(19), failure);
    EXPECT_EQ("VHDx:ParentLocatorMeta.read: Failed to read data from meta data section (not enough data)",
              failure);
    auto empty = ReadLocator(LocatorBytes({}, {}, 20), failure);
    EXPECT_EQ(testsupport::kNoFailure, failure);
    EXPECT_TRUE(empty->GetEntries().empty());

    // Texts stored value first with a gap; a ValueLength of 0 ignores its offset; an odd length drops a byte.
    auto locator = ReadLocator(LocatorBytes({{80, 60, 26, 12}, {60, 9999, 12, 0}, {110, 60, 3, 1}},
                                            {{60, "a.vhdx"}, {80, "relative_path"}, {110, "ab"}}, 120),
                               failure);
    EXPECT_EQ(testsupport::kNoFailure, failure);
    EXPECT_EQ("a.vhdx", locator->StringProperty("KeyValue.relative_path"));
    EXPECT_EQ("", locator->StringProperty("KeyValue.volume_path"));
    EXPECT_EQ("relative_path:a.vhdx", locator->StringProperty("KeyValue[0]"));
    // The second pair's value offset 9999 lies far outside the 120 bytes, yet its length of 0
    // gives an empty value and no failure.
    EXPECT_EQ("a.vhdx:", locator->StringProperty("KeyValue[1]"));
    // A key of 3 bytes holds one whole character, so "ab" is cut to "a"; a value of 1 byte holds
    // none.
    EXPECT_EQ("a:", locator->StringProperty("KeyValue[2]"));
    EXPECT_EQ(vhdx_guid_t(VhdxLocatorTypeGuid), locator->GuidProperty("LocatorType"));
    EXPECT_EQ(3u, locator->Uint16Property("KeyValueCount"));

    // Written back packed: records, then key and value of each pair in turn.
    auto target = boost::make_shared<recording_partition_t>();
    locator->write(target, 0);
    // 20 bytes of header, three records of 12, then the texts: 26 and 12 for the first pair, 12
    // and 0 for the second, 2 and 0 for the third. The dropped odd bytes are not written back.
    EXPECT_EQ(locator->GetDataLength(), 20u + 36 + 26 + 12 + 12 + 2);
    std::string again;
    std::vector<uint8_t> packed(locator->GetDataLength());
    target->memory.Read(0, packed.data(), static_cast<uint32_t>(packed.size()));
    // The first key now comes straight after the records, at 20 + 36 = 56, where the input had it
    // at 80.
    EXPECT_EQ(56u, util::ReadLittleEndian32(packed.data() + 20));
    EXPECT_EQ("relative_path:a.vhdx", ReadLocator(packed, again)->StringProperty("KeyValue[0]"));
    EXPECT_EQ(testsupport::kNoFailure, again);

    // The key at 0xFFFFFFF0 with length 40 ends at 24 if the sum wraps in 32 bits, which would
    // look like a place inside the item. In the case of ten pairs the records end at 140 and the
    // text at 240, so each pair fits by itself and the sum of the lengths is what gets refused.
    const std::vector<std::pair<std::vector<uint8_t>, std::string>> bad = {
        {LocatorBytes({{40, 0, 2, 0}, {40, 0, 2, 0}}, {}, 40),
         "VHDx:ParentLocatorMeta.read: Failed to read data from meta data section (not enough data)"},
        {LocatorBytes({{0, 0, 2, 0}}, {}, 40),
         "VHDx:ParentLocatorMeta.read: Failed to read parent locator meta data structure (incorrect entry "
         "value: "
         "key_length = 2, key_offset = 0)"},
        {LocatorBytes({{36, 0, 0, 0}}, {}, 40),
         "VHDx:ParentLocatorMeta.read: Failed to read parent locator meta data structure (incorrect entry "
         "value: "
         "key_length = 0, key_offset = 36)"},
        {LocatorBytes({{0xFFFFFFF0u, 0, 40, 0}}, {}, 40),
         "VHDx:ParentLocatorMeta.read: Failed to read data from meta data section (not enough data)"},
        // Ten pairs naming one text of 100 bytes: 1000 bytes of text from an item of 300.
        {LocatorBytes(std::vector<pair_t>(10, {140, 0, 100, 0}), {}, 300),
         "VHDx:ParentLocatorMeta.read: Failed to read parent locator meta data structure (its texts take "
         "more than the 300 bytes of the item)"},
        {LocatorBytes({}, {}, 20, ParentLocatorItemGuid),
         "VHDx:ParentLocatorMeta.read: Parent locator type '{a8d35f2d-b30b-454d-abf7-d3d84834ab0c}' is not "
         "supported"},
    };
    for (const auto& [bytes, text] : bad) {
        auto partial = ReadLocator(bytes, failure);
        EXPECT_EQ(text, failure);
    }
    // The count says two, but the second record would need bytes 32 to 44 of an item of 40.
    auto kept = ReadLocator(LocatorBytes({{32, 0, 2, 0}, {40, 0, 2, 0}}, {{32, "k"}}, 40), failure);
    EXPECT_EQ(1u, kept->GetEntries().size());  // the first pair stays
}

TEST(VhdxParentLocator, PropertyFailures) {
    std::string failure;
    auto locator =
        ReadLocator(LocatorBytes({{32, 34, 2, 2}, {36, 38, 2, 2}}, {{32, "ab"}, {36, "cd"}}, 40), failure);
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { locator->StringProperty("KeyValue[2]"); },
         "VHDx:ParentLocatorMeta.StringProperty: Index out of a range (index: 2, array size: 2)"},
        {[&] { locator->StringProperty("KeyValue[-1]"); },
         "VHDx:ParentLocatorMeta.StringProperty: Index out of a range (index: -1, array size: 2)"},
        {[&] { locator->StringProperty("KeyValue.foo"); },
         "VHDx:ParentLocatorMeta.StringProperty: Failed to parse array index '.foo'"},
        {[&] { locator->StringProperty("KeyValue"); },
         "VHDx:ParentLocator: No {string} property with name 'KeyValue'"},
        {[&] { locator->SetStringProperty("KeyValue.relative_path", "x"); }, "TODO"},
    };
    for (const auto& [action, text] : cases)
        EXPECT_EQ(text, testsupport::FailureOf(action));
}

// Passes when no exception escapes and nothing crashes, as the loop holds no expectation on the
// texts. The fixed seed makes each run use the same 500 items.
TEST(VhdxParentLocator, RandomLocatorsReadOrFailCleanly) {
    std::mt19937 random(3);
    for (int round = 0; round < 500; ++round) {
        std::vector<uint8_t> bytes = LocatorBytes({}, {}, 20 + random() % 100);
        // The type GUID stays valid, so the reader gets past it to the count of 0 to 5 and the
        // random records behind it.
        util::WriteLittleEndian16(bytes.data() + 18, static_cast<uint16_t>(random() % 6));
        for (size_t i = 20; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(random() % 4 ? random() % 64 : random());
        std::string failure;
        auto locator = ReadLocator(bytes, failure);
        if (failure == testsupport::kNoFailure)
            locator->write(boost::make_shared<recording_partition_t>(), 0);
    }
}

}  // namespace
}  // namespace disklib::vhdx::metadata
