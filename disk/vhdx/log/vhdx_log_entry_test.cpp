// Log entries as we build, serialise, load and apply them, and the entries a crafted log may hold.

#include "disk/vhdx/log/vhdx_log_entry.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstring>
#include <functional>
#include <string>

#include "core/util/little_endian.h"
#include "disk/vhdx/base/buffer_partition.h"
#include "disk/vhdx/base/file_partition.h"
#include "disk/vhdx/detail/crc32c.h"
#include "io/devices/mem_dev.h"
#include "tests/support/failure_of.h"

namespace disklib::vhdx::log {
namespace {

using bytes_t = cnt::array_t<uint8_t>;

// These tests take an entry from CVhdxCommitLogEntry through Serialize into a memory device, then
// put the bytes in a memory partition and read them back as a CVhdxReloadedLogEntry. Most go
// through the helpers below, which fix the GUID, offsets and tail so that a test sets only what it
// is about. The refusal cases start from one good byte image, change a field and expect both the
// quiet and the throwing loader to turn it down.
constexpr uint32_t kEntryTestLogLength = 1048576;
const vhdx_guid_t kEntryTestGuid("{11223344-5566-7788-99aa-bbccddeeff00}");

// Byte i is seed + 7 * i modulo 256, so seed 1 gives 1, 8, 15 and so on. The sector is never all
// zero, which makes AddSector log it as data, and neighbouring bytes differ, so a shifted copy
// shows up in a comparison.
CVhdxLogSector PatternSector(uint64_t offset, uint8_t seed) {
    CVhdxLogSector sector(offset);
    for (uint32_t i = 0; i < kLogSectorSize; ++i)
        sector.GetData()[i] = static_cast<uint8_t>(seed + i * 7);
    return sector;
}

// The default last file offset of 64 MiB lies above every range these tests log. The refusal test
// passes 2 MiB instead, so that a small change to a descriptor already reaches past it.
SVhdxLogEntryInfo EntryInfo(uint64_t lastFileOffset = 64 * 1048576) {
    SVhdxLogEntryInfo info;
    info.logGuid = kEntryTestGuid;
    info.flushedFileOffset = 4 * 1048576;
    info.lastFileOffset = lastFileOffset;
    // The loader refuses a tail that is off the sector grid, as the case with tail 100 shows, so
    // this is a multiple of 4096.
    info.tail = 8192;
    return info;
}

// The GUID, file offsets and tail are not part of the entry while it is being filled; they are
// supplied only when it is serialised.
bytes_t SerializeEntry(const CVhdxCommitLogEntry& entry, const SVhdxLogEntryInfo& info = EntryInfo()) {
    io::mem_dev_tt<bytes_t> device;
    entry.Serialize(device, info);
    return *device.GetBuffer();
}

// The checksum of a changed entry made right again, as a crafted log would carry it.
void Reseal(bytes_t& entry) {
    // The checksum is taken over the entry with its own four bytes at offset 4 set to zero. Left
    // at the old value, they would change the sum and the loader would refuse the entry.
    util::WriteLittleEndian32(entry.data() + 4, 0);
    util::WriteLittleEndian32(entry.data() + 4, detail::Crc32c(entry.data(), entry.size()));
}

// A refused entry comes back as an empty pointer without a reason; LoadFailure gets the reason.
boost::shared_ptr<CVhdxReloadedLogEntry> LoadFrom(const bytes_t& entry,
                                                  uint32_t logLength = kEntryTestLogLength) {
    base::CMemCachedPartition memory;
    memory.Write(0, entry.data(), static_cast<uint32_t>(entry.size()));
    return TryLoadLogEntry(memory, 0, logLength);
}

// Calls Load directly, since it throws where TryLoadLogEntry only returns an empty pointer, and
// the message tells which check refused the entry.
std::string LoadFailure(const bytes_t& entry) {
    base::CMemCachedPartition memory;
    memory.Write(0, entry.data(), static_cast<uint32_t>(entry.size()));
    CVhdxReloadedLogEntry loaded;
    return testsupport::FailureOf([&] { loaded.Load(memory, 0, kEntryTestLogLength); });
}

TEST(VhdxLogEntry, SizeFollowsTheDescriptorArea) {
    CVhdxCommitLogEntry empty(5, kEntryTestLogLength);
    // Even without descriptors the header takes up one whole sector.
    EXPECT_EQ(4096u, SerializeEntry(empty).size());
    EXPECT_EQ(0u, LoadFrom(SerializeEntry(empty))->GetDescriptors().size());

    // The header takes 64 bytes and each descriptor 32. 126 descriptors end at 64 + 126 * 32 =
    // 4096, exactly one sector; the 127th ends at 4128, which pushes the first data sector to
    // 8192.
    struct {
        uint32_t sectors;
        uint64_t dataStart;
    } cases[] = {{126, 4096}, {127, 8192}};
    for (const auto& c : cases) {
        CVhdxCommitLogEntry entry(5, kEntryTestLogLength);
        // Data sectors are not merged even when they adjoin, so the descriptor count equals the
        // sector count.
        for (uint32_t i = 0; i < c.sectors; ++i)
            ASSERT_TRUE(entry.AddSector(PatternSector(uint64_t{i} * kLogSectorSize, 1)));
        const bytes_t bytes = SerializeEntry(entry);
        EXPECT_EQ(c.dataStart + c.sectors * kLogSectorSize, bytes.size()) << c.sectors;
        EXPECT_EQ(0, std::memcmp(bytes.data() + c.dataStart, "data", 4)) << c.sectors;
        EXPECT_EQ(bytes.size(), util::ReadLittleEndian32(bytes.data() + 8));
        EXPECT_EQ(c.sectors, LoadFrom(bytes)->GetDescriptors().size());
    }
}

TEST(VhdxLogEntry, AscendingZeroSectorsMergeUntilAGapOrData) {
    CVhdxCommitLogEntry entry(9, kEntryTestLogLength);
    for (uint64_t at : {0u, 4096u, 8192u})
        ASSERT_TRUE(entry.AddSector(CVhdxLogSector(at)));
    ASSERT_TRUE(entry.AddSector(PatternSector(12288, 3)));
    // This cannot join the first zero run, which ends at 12288 with a data sector after it, so it
    // starts a run of its own.
    ASSERT_TRUE(entry.AddSector(CVhdxLogSector(16384)));
    ASSERT_TRUE(entry.AddSector(CVhdxLogSector(24576)));  // a gap before it
    const auto loaded = LoadFrom(SerializeEntry(entry));
    ASSERT_TRUE(loaded);
    const auto& descriptors = loaded->GetDescriptors();
    ASSERT_EQ(4u, descriptors.size());
    // The list holds both kinds of descriptor through a common base, and the cast tells which kind
    // this one is.
    const auto* first = dynamic_cast<const CVhdxLogEntryZeroRegion*>(descriptors[0].get());
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(0u, first->GetFileOffset());
    EXPECT_EQ(3 * 4096u, first->GetZeroLength());
    EXPECT_NE(nullptr, dynamic_cast<const CVhdxLogEntryDataRegion*>(descriptors[1].get()));
    EXPECT_EQ(16384u, descriptors[2]->GetFileOffset());
    EXPECT_EQ(20480u, descriptors[2]->GetEndOffset());
    EXPECT_EQ(24576u, descriptors[3]->GetFileOffset());
    EXPECT_EQ(8192u, SerializeEntry(entry).size());  // one data sector, no sectors for the zeros
}

TEST(VhdxLogEntry, AFullEntryRefusesASectorButStillExtendsItsLastZeroRun) {
    // 8192 bytes leave room for one descriptor sector and one data sector. The zero run costs only
    // a descriptor, so the first data sector fits and a second would need 12288.
    CVhdxCommitLogEntry entry(2, 8192);
    ASSERT_TRUE(entry.AddSector(CVhdxLogSector(0)));
    ASSERT_TRUE(entry.AddSector(PatternSector(4096, 1)));
    EXPECT_FALSE(entry.AddSector(PatternSector(8192, 2)));
    // A refused sector leaves the entry as it was, so the caller can still serialise it and put
    // the sector in another one.
    EXPECT_EQ(2u, entry.GetDescriptors().size());

    // With 4096 bytes there is room for the header and descriptors only, so zero runs fit and no
    // data sector does.
    CVhdxCommitLogEntry zeros(2, 4096);
    ASSERT_TRUE(zeros.AddSector(CVhdxLogSector(0)));
    EXPECT_TRUE(zeros.AddSector(CVhdxLogSector(4096)));  // joins the run: the size does not change
    EXPECT_FALSE(zeros.AddSector(PatternSector(8192, 2)));
}

TEST(VhdxLogEntry, LoggedSectorsComeBackWholeEvenWhenTheyLookLikeDataSectors) {
    // The stored form overwrites the first eight and last four bytes of a data sector, and the
    // descriptor keeps the originals. A sector that itself begins with the signature shows that
    // loading restores these bytes without looking at their content.
    CVhdxLogSector lookalike = PatternSector(4096, 9);
    std::memcpy(lookalike.GetData(), "data", 4);
    const CVhdxLogSector plain = PatternSector(0, 200);
    // The two 32-bit halves differ, 0x12 and 0x3456789a, so swapped halves would be noticed.
    CVhdxCommitLogEntry entry(0x123456789aull, kEntryTestLogLength);
    ASSERT_TRUE(entry.AddSector(plain));
    ASSERT_TRUE(entry.AddSector(lookalike));
    const bytes_t bytes = SerializeEntry(entry);
    // The stored data sector carries the entry's sequence number where the sector's bytes were.
    EXPECT_EQ(0x12u, util::ReadLittleEndian32(bytes.data() + 4096 + 4));
    EXPECT_EQ(0x3456789au, util::ReadLittleEndian32(bytes.data() + 4096 + 4092));

    const auto loaded = LoadFrom(bytes);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(2u, loaded->GetDescriptors().size());
    base::CMemCachedPartition target;
    loaded->CommitIntoFile(target);
    for (const CVhdxLogSector* sector : {&plain, static_cast<const CVhdxLogSector*>(&lookalike)}) {
        uint8_t back[kLogSectorSize];
        target.Read(sector->GetOffset(), back, kLogSectorSize);
        EXPECT_EQ(0, std::memcmp(back, sector->GetData(), kLogSectorSize)) << sector->GetOffset();
    }
}

TEST(VhdxLogEntry, AnEntryCrossingTheEndOfTheLogLoadsAcrossTheWrap) {
    CVhdxCommitLogEntry entry(7, kEntryTestLogLength);
    ASSERT_TRUE(entry.AddSector(PatternSector(0, 5)));
    ASSERT_TRUE(entry.AddSector(PatternSector(8192, 6)));
    const bytes_t bytes = SerializeEntry(entry);
    auto memory = boost::make_shared<base::CMemCachedPartition>();
    const uint32_t logLength = 65536;
    base::CRingBufferPartition ring(memory, 1048576, logLength);
    // The entry is 12288 bytes long and starts at 61440: its header sector fills the end of the
    // ring, and both data sectors continue at ring offset 0.
    const uint64_t at = logLength - 4096;
    ring.Write(at, bytes.data(), static_cast<uint32_t>(bytes.size()));
    const auto loaded = TryLoadLogEntry(ring, at, logLength);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(7u, loaded->GetSequenceNumber());
    EXPECT_EQ(2u, loaded->GetDescriptors().size());
    EXPECT_EQ(kEntryTestGuid, loaded->GetLogGuid());
    EXPECT_EQ(8192u, loaded->GetTail());
}

TEST(VhdxLogEntry, CommitInMemoryChangesOnlyTheOverlap) {
    CVhdxCommitLogEntry entry(3, kEntryTestLogLength);
    const CVhdxLogSector sector = PatternSector(8192, 40);
    ASSERT_TRUE(entry.AddSector(sector));
    ASSERT_TRUE(entry.AddSector(CVhdxLogSector(12288)));
    const auto loaded = LoadFrom(SerializeEntry(entry));
    ASSERT_TRUE(loaded);
    // The buffer holds file bytes [10000, 14000): the end of the data sector, the start of the zeros.
    std::vector<uint8_t> buffer(4000, 0xee);
    // The first 12288 - 10000 = 2288 bytes come from the data sector, starting at its byte 1808.
    // The other 1712 are zeros, cut off at the buffer's end although the run goes on to 16384.
    loaded->CommitInMemory(buffer.data(), 10000, 4000);
    EXPECT_EQ(0, std::memcmp(buffer.data(), sector.GetData() + (10000 - 8192), 12288 - 10000));
    for (size_t i = 12288 - 10000; i < buffer.size(); ++i)
        ASSERT_EQ(0, buffer[i]) << i;
    std::vector<uint8_t> outside(100, 0xee);
    // Neither descriptor touches [100000, 100100), so the fill must survive.
    loaded->CommitInMemory(outside.data(), 100000, 100);
    EXPECT_EQ(std::vector<uint8_t>(100, 0xee), outside);
}

// One well-formed entry with a data and a zero descriptor, changed by each case and resealed.
struct entry_case_t {
    const char* name;
    std::function<void(bytes_t&)> change;
    // A part of the expected message, so that a case fails when some other check refuses the entry
    // first.
    const char* failure;
    // False keeps the checksum that the change itself wrote.
    bool reseal = true;
};

TEST(VhdxLogEntry, EntriesThatBreakTheFormatAreRefused) {
    // The halves of this number are 5 and 1, so a data sector's high and low half can each be made
    // wrong alone, as 4 and 2.
    CVhdxCommitLogEntry good(0x500000001ull, kEntryTestLogLength);
    ASSERT_TRUE(good.AddSector(PatternSector(4096, 1)));
    ASSERT_TRUE(good.AddSector(CVhdxLogSector(1048576)));
    const bytes_t base = SerializeEntry(good, EntryInfo(2 * 1048576));
    // The unchanged entry must load, or the refusals below would prove nothing about the changes.
    ASSERT_TRUE(LoadFrom(base));
    // Descriptors at 64 (data) and 96 (zero); the data sector at 4096.
    const entry_case_t cases[] = {
        {"signature", [](bytes_t& b) { b[0] = 'L'; }, "Incorrect log entry signature"},
        {"zero length", [](bytes_t& b) { util::WriteLittleEndian32(b.data() + 8, 0); },
         "Incorrect log entry length"},
        {"unaligned length", [](bytes_t& b) { util::WriteLittleEndian32(b.data() + 8, 8000); },
         "Incorrect log entry length"},
        {"longer than the log",
         [](bytes_t& b) { util::WriteLittleEndian32(b.data() + 8, 2 * kEntryTestLogLength); },
         "Incorrect log entry length"},
        {"tail", [](bytes_t& b) { util::WriteLittleEndian32(b.data() + 12, 100); },
         "Incorrect log entry tail"},
        {"sequence zero", [](bytes_t& b) { util::WriteLittleEndian64(b.data() + 16, 0); },
         "Incorrect log entry sequence number"},
        {"descriptors past the entry", [](bytes_t& b) { util::WriteLittleEndian32(b.data() + 24, 1000); },
         "descriptors do not fit"},
        {"checksum over the unzeroed field",
         [](bytes_t& b) { util::WriteLittleEndian32(b.data() + 4, detail::Crc32c(b.data(), b.size())); },
         "Bad CRC32C", false},
        {"flushed offset past any file",
         [](bytes_t& b) { util::WriteLittleEndian64(b.data() + 48, kMaxLogFileOffset + 1); },
         "file offsets are out of range"},
        {"last offset past any file", [](bytes_t& b) { util::WriteLittleEndian64(b.data() + 56, ~0ull); },
         "file offsets are out of range"},
        {"descriptor type", [](bytes_t& b) { std::memcpy(b.data() + 96, "zzzz", 4); },
         "Invalid type of log entry descriptor: [0x7a7a7a7a]."},
        {"data sector signature", [](bytes_t& b) { std::memcpy(b.data() + 4096, "atad", 4); },
         "Invalid data sector signature"},
        {"data sector missing", [](bytes_t& b) { std::memcpy(b.data() + 96, "desc", 4); },
         "data sectors do not fit"},
        {"data descriptor sequence",
         [](bytes_t& b) { util::WriteLittleEndian64(b.data() + 64 + 24, 0x500000002ull); },
         "sequence number [21474836482] differs"},
        {"zero descriptor sequence", [](bytes_t& b) { util::WriteLittleEndian64(b.data() + 96 + 24, 1); },
         "sequence number [1] differs"},
        {"data sector high half", [](bytes_t& b) { util::WriteLittleEndian32(b.data() + 4096 + 4, 4); },
         "differs"},
        {"data sector low half", [](bytes_t& b) { util::WriteLittleEndian32(b.data() + 4096 + 4092, 2); },
         "differs"},
        {"data offset off the grid", [](bytes_t& b) { util::WriteLittleEndian64(b.data() + 64 + 16, 4097); },
         "not sector-aligned"},
        {"zero offset off the grid", [](bytes_t& b) { util::WriteLittleEndian64(b.data() + 96 + 16, 512); },
         "not sector-aligned"},
        {"zero length off the grid", [](bytes_t& b) { util::WriteLittleEndian64(b.data() + 96 + 8, 100); },
         "not sector-aligned"},
        {"data past the last file offset",
         [](bytes_t& b) { util::WriteLittleEndian64(b.data() + 64 + 16, 2 * 1048576); },
         "past the last file offset"},
        {"zeros past the last file offset",
         [](bytes_t& b) { util::WriteLittleEndian64(b.data() + 96 + 8, 1048576 + 4096); },
         "past the last file offset"},
        {"data sector wrapping past the largest offset",
         [](bytes_t& b) { util::WriteLittleEndian64(b.data() + 64 + 16, ~0ull << 12); },
         "Log entry descriptor range does not fit in 64 bits. Offset: [18446744073709547520]. Length: "
         "[4096]."},
        {"zeros wrapping past the largest offset",
         [](bytes_t& b) {
             // The offset is 2^64 - 4096, and adding 8192 wraps round to 4096. A plain sum would
             // seem to lie well below the last file offset, so the range has to be checked for
             // overflow first.
             util::WriteLittleEndian64(b.data() + 96 + 16, ~0ull << 12);
             util::WriteLittleEndian64(b.data() + 96 + 8, 8192);
         },
         "Log entry descriptor range does not fit in 64 bits."},
        {"zeros reaching the end of the offsets",
         [](bytes_t& b) { util::WriteLittleEndian64(b.data() + 96 + 8, ~0ull << 12); },
         "Log entry descriptor range"},
    };
    for (const auto& c : cases) {
        bytes_t entry = base;
        c.change(entry);
        // Without a matching checksum the entry would be refused for that alone, and the check
        // under test would not be reached.
        if (c.reseal) Reseal(entry);
        EXPECT_FALSE(LoadFrom(entry)) << c.name;
        const std::string failure = LoadFailure(entry);
        EXPECT_NE(std::string::npos, failure.find(c.failure)) << c.name << ": " << failure;
    }
}

TEST(VhdxLogEntry, SectorBuffersAreWholeSectors) {
    CVhdxLogSector sector(8192);
    EXPECT_EQ(4096u, sector.GetSize());
    EXPECT_TRUE(sector.IsZero());
    const CVhdxLogSector copy = sector;
    // The last byte is the one set, so IsZero has to look at the whole sector to notice it.
    copy.GetData()[4095] = 1;
    EXPECT_FALSE(sector.IsZero());  // copies share the bytes
    // A default-made sector does not have the 4096 bytes a data region needs, and FromSector
    // throws instead of taking it.
    const std::string failure =
        testsupport::FailureOf([] { CVhdxLogEntryDataRegion::FromSector(1, CVhdxLogSector()); });
    EXPECT_NE(std::string::npos, failure.find("Invalid data sector size.")) << failure;
}

}  // namespace
}  // namespace disklib::vhdx::log
