#include "disk/vhdx/region/vhdx_header.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "core/util/little_endian.h"
#include "disk/vhdx/testing/vhdx_fakes.h"
#include "logging/log_capture.h"
#include "tests/support/failure_lines.h"

namespace disklib::vhdx::region {
namespace {

using testing::recording_partition_t;
using testsupport::FailureLines;

using testing::kMiB;

struct header_copy_t {
    uint64_t sequence = 5;
    uint16_t version = 1;
    uint16_t logVersion = 0;
    vhdx_guid_t logGuid = vhdx_guid_t();
    uint64_t logOffset = kMiB;
    uint32_t logLength = kMiB;
    bool badChecksum = false;
    bool badSignature = false;
};

void PutCopy(recording_partition_t& file, uint64_t at, const header_copy_t& c) {
    const uint8_t zeros[CVhdxHeader::kHeaderSize] = {};
    CVhdxHeader header(zeros, {});
    header.SetSignature();
    header.SetSequenceNumber(c.sequence);
    header.SetVersion(c.version);
    header.SetLogVersion(c.logVersion);
    c.logGuid.CopyTo(const_cast<uint8_t*>(header.GetImage()) + 48);
    header.SetLogOffset(c.logOffset);
    header.SetLogLength(c.logLength);
    header.SetFileWriteGuid(vhdx_guid_t("{11111111-2222-3333-4444-555555555555}"));
    if (c.badSignature) const_cast<uint8_t*>(header.GetImage())[0] = 'x';
    header.UpdateChecksum();
    std::vector<uint8_t> image(header.GetImage(), header.GetImage() + CVhdxHeader::kHeaderSize);
    if (c.badChecksum) image[100] ^= 1;
    file.memory.Write(at, image.data(), CVhdxHeader::kHeaderSize);
}

boost::shared_ptr<recording_partition_t> FileWithHeaders(const header_copy_t& one, const header_copy_t& two) {
    auto file = boost::make_shared<recording_partition_t>();
    file->size = 4 * kMiB;
    PutCopy(*file, CVhdxHeader::kCopy1Offset, one);
    PutCopy(*file, CVhdxHeader::kCopy2Offset, two);
    file->calls.clear();
    return file;
}

uint64_t StoredSequence(recording_partition_t& file, uint64_t at) {
    uint8_t image[16];
    file.memory.Read(at, image, 16);
    return util::ReadLittleEndian64(image + 8);
}

std::vector<std::string> Writes(const std::vector<std::string>& calls) {
    std::vector<std::string> out;
    for (const std::string& c : calls)
        if (c[0] == 'W' || c[0] == 'F') out.push_back(c);
    return out;
}

TEST(VhdxHeader, PicksTheCopyWithTheLargerSequenceNumber) {
    {
        auto file = FileWithHeaders({.sequence = 7}, {.sequence = 7, .logOffset = 2 * kMiB});
        EXPECT_EQ(2 * kMiB, CVhdxHeader::Load(file, true)->GetLogOffset());  // equal: copy 2
        EXPECT_TRUE(Writes(file->calls).empty());
    }
    {
        auto file = FileWithHeaders({.sequence = 9}, {.sequence = 7, .logOffset = 2 * kMiB});
        EXPECT_EQ(kMiB, CVhdxHeader::Load(file, true)->GetLogOffset());
    }
}

TEST(VhdxHeader, CorruptCopyOneOnAWritableOpenIsRepairedInOrder) {
    auto file = FileWithHeaders({.sequence = 3, .badChecksum = true}, {.sequence = 10});
    logging::log_capture_t capture;
    auto header = CVhdxHeader::Load(file, false);
    int errorLines = 0;
    for (const std::string& line : capture.GetLines())
        if (line.find("Failed to load VHDX header at offset [65536].") != std::string::npos) ++errorLines;
    EXPECT_EQ(1, errorLines);
    EXPECT_EQ((std::vector<std::string>{"W 65536 65536", "F", "W 131072 65536", "F"}), Writes(file->calls));
    EXPECT_EQ(11u, StoredSequence(*file, CVhdxHeader::kCopy1Offset));
    EXPECT_EQ(12u, StoredSequence(*file, CVhdxHeader::kCopy2Offset));

    file->calls.clear();
    const vhdx_guid_t before = header->GetFileWriteGuid();
    header->RenewFileWriteGuid();
    header->RenewFileWriteGuid();
    EXPECT_NE(before, header->GetFileWriteGuid());
    // Both slots were written whole by the repair: now only the images.
    EXPECT_EQ((std::vector<std::string>{"W 65536 4096", "F", "W 131072 4096", "F"}), Writes(file->calls));
    EXPECT_EQ(13u, StoredSequence(*file, CVhdxHeader::kCopy1Offset));
    EXPECT_EQ(14u, StoredSequence(*file, CVhdxHeader::kCopy2Offset));

    // The data GUID changes before the first data write only, and never once preserved.
    file->calls.clear();
    header->RenewDataWriteGuid();
    header->RenewDataWriteGuid();
    EXPECT_EQ(4u, Writes(file->calls).size());
    auto preserved = CVhdxHeader::Load(file, true);
    const vhdx_guid_t data = preserved->GetDataWriteGuid();
    preserved->PreserveDataWriteGuid();
    preserved->RenewDataWriteGuid();
    EXPECT_EQ(data, preserved->GetDataWriteGuid());
}

TEST(VhdxHeader, LoadFailures) {
    struct load_case_t {
        header_copy_t one, two;
        std::string failure;
    };
    const std::string loadTrace = "\nFailed to load VHDX header.";
    const vhdx_guid_t someLog("{01010101-0202-0303-0404-050505050505}");
    const std::vector<load_case_t> cases = {
        {{.version = 2},
         {},
         "VHDX version [2] is not supported.\nFailed to load VHDX header at offset [65536]." + loadTrace},
        {{.logVersion = 3, .logGuid = someLog},
         {},
         "VHDX log version [3] is not supported.\nFailed to load VHDX header at offset [65536]." + loadTrace},
        {{.logVersion = 3}, {}, testsupport::kNoFailure},
        {{.badSignature = true},
         {.badChecksum = true},
         "All instances of VHDX header are not valid." + loadTrace},
        {{.badSignature = true}, {}, testsupport::kNoFailure},
        {{.logOffset = kMiB / 2},
         {},
         "VHDX log offset [524288] and length [1048576] do not describe a log area inside the file.\nFailed "
         "to load "
         "VHDX header at offset [65536]." +
             loadTrace},
        {{.logOffset = 3 * kMiB, .logLength = 2 * kMiB},
         {},
         "VHDX log offset [3145728] and length [2097152] do not describe a log area inside the file.\nFailed "
         "to "
         "load VHDX header at offset [65536]." +
             loadTrace},
        {{.logLength = 0},
         {},
         "VHDX log offset [1048576] and length [0] do not describe a log area inside the file.\nFailed to "
         "load VHDX header at offset [65536]." +
             loadTrace},
        {{.logOffset = UINT64_MAX - kMiB + 1},
         {},
         "VHDX log offset [18446744073708503040] and length [1048576] do not describe a log area inside the "
         "file.\nFailed to load VHDX header at offset [65536]." +
             loadTrace},
    };
    for (const load_case_t& c : cases) {
        auto file = FileWithHeaders(c.one, c.two);
        EXPECT_EQ(c.failure, FailureLines([&] { CVhdxHeader::Load(file, true); }, "Failed to load"))
            << c.failure;
    }
}

TEST(VhdxHeader, FormatStoresANewHeaderToBothCopies) {
    auto file = boost::make_shared<recording_partition_t>();
    auto header = CVhdxHeader::Format(file, guid::guid_t(), kMiB);
    EXPECT_EQ((std::vector<std::string>{"W 65536 65536", "F", "W 131072 65536", "F"}), Writes(file->calls));
    EXPECT_EQ(1u, StoredSequence(*file, CVhdxHeader::kCopy1Offset));
    EXPECT_EQ(2u, StoredSequence(*file, CVhdxHeader::kCopy2Offset));
    EXPECT_NE(header->GetDataWriteGuid(), header->GetFileWriteGuid());
    EXPECT_TRUE(header->IsLogGuidNull());
    EXPECT_EQ(1048576u, header->GetLogLength());
    std::vector<uint8_t> tail(65536 - 4096, 0xFF);
    file->memory.Read(CVhdxHeader::kCopy1Offset + 4096, tail.data(), static_cast<uint32_t>(tail.size()));
    EXPECT_EQ(std::vector<uint8_t>(tail.size(), 0), tail);
    file->size = 4 * kMiB;
    EXPECT_EQ(2u, CVhdxHeader::Load(file, true)->GetSequenceNumber());

    const guid::guid_t base = guid::guid_t::Parse("{00112233-4455-6677-8899-aabbccddeeab}");
    auto based = CVhdxHeader::Format(boost::make_shared<recording_partition_t>(), base, kMiB);
    EXPECT_EQ("{00112233-4455-6677-8899-aabbccddee01}", based->GetDataWriteGuid().ToString());
    EXPECT_EQ("{00112233-4455-6677-8899-aabbccddee02}", based->GetFileWriteGuid().ToString());
}

// Bytes past the image in a slot (left by another writer) become zeros at the first store of the
// copy, which writes the whole slot; the later stores rewrite the image alone.
TEST(VhdxHeader, TheFirstStoreOfACopyClearsItsWholeSlot) {
    auto file = FileWithHeaders({.sequence = 4}, {.sequence = 5});
    const std::vector<uint8_t> junk(1000, 0xEE);
    for (const uint64_t at : {CVhdxHeader::kCopy1Offset, CVhdxHeader::kCopy2Offset})
        file->memory.Write(at + 60000, junk.data(), static_cast<uint32_t>(junk.size()));
    file->calls.clear();
    auto header = CVhdxHeader::Load(file, true);
    header->SetLogGuid(vhdx_guid_t("{01010101-0202-0303-0404-050505050505}"));
    header->ClearLogGuid();
    EXPECT_EQ((std::vector<std::string>{"W 65536 65536", "F", "W 131072 65536", "F", "W 65536 4096", "F",
                                        "W 131072 4096", "F"}),
              Writes(file->calls));
    for (const uint64_t at : {CVhdxHeader::kCopy1Offset, CVhdxHeader::kCopy2Offset}) {
        std::vector<uint8_t> tail(65536 - 4096, 0xFF);
        file->memory.Read(at + 4096, tail.data(), static_cast<uint32_t>(tail.size()));
        EXPECT_TRUE(tail == std::vector<uint8_t>(tail.size(), 0)) << at;
    }
    EXPECT_EQ(9u, CVhdxHeader::Load(file, true)->GetSequenceNumber());
}

TEST(VhdxHeader, LogGuidUpdatesStore) {
    auto file = FileWithHeaders({}, {});
    auto header = CVhdxHeader::Load(file, true);
    header->SetLogGuid(vhdx_guid_t("{01010101-0202-0303-0404-050505050505}"));
    EXPECT_FALSE(header->IsLogGuidNull());
    header->ClearLogGuid();
    EXPECT_TRUE(header->IsLogGuidNull());
    EXPECT_EQ(8u, Writes(file->calls).size());
    file->failWrites = true;
    EXPECT_EQ("write refused\nFailed to store VHDX header.",
              FailureLines([&] { header->Store(); }, "Failed to store"));
}

}  // namespace
}  // namespace disklib::vhdx::region
