// A checksum-aware mutation fuzz of the VHDX reader. Files qemu made and files we made (one with
// a log that an interrupted flush left behind, one a differencing disk over a parent) are changed
// in their headers, region tables, metadata, BAT and log entries, mostly with the CRC-32C that
// guards the change stamped again, then opened read-only (some writable, which replays the log)
// and read through. A clear failure, or an open whose reads answer, is the expected outcome; a
// crash, a hang or a sanitizer report is a finding. The run is steered as
// disk/core/testing/fuzz_loop.h says; a failing check names the mutant to run again alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/text/encoding.h"
#include "disk/core/testing/fuzz_loop.h"
#include "disk/core/testing/image_files.h"
#include "disk/vhdx/log/vhdx_log_entry.h"
#include "disk/vhdx/testing/vhdx_fakes.h"
#include "disk/vhdx/testing/vhdx_files.h"
#include "disk/vhdx/testing/vhdx_image.h"
#include "disk/vhdx/vhdx_create.h"
#include "disk/vhdx/vhdx_disk.h"
#include "io/devices/mem_dev.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace disklib::vhdx {
namespace vhdx_fuzz {
namespace {

using testing::image_layout_t;
using testing::image_store_ptr_t;
using testing::image_store_t;
using testing::kMiB;

const std::wstring kDiskPath = L"/fuzz/disk.vhdx";
const std::wstring kParentPath = L"/fuzz/parent.vhdx";
constexpr uint64_t kFuzzMaxRead = 2 * kMiB;

struct fuzz_seed_t {
    std::string name;
    std::string image;
    std::string parent;  // the parent's image when the seed is a differencing disk
};

std::string QemuImage(const testsupport::TempDir& dir, const std::string& name, const std::string& options,
                      const std::string& size, const std::vector<std::string>& writes = {}) {
    const std::string path = testing::QemuMade(dir, name, options, size);
    if (!writes.empty()) testing::QemuWrite(path, writes);
    return disktest::ReadImage(path);
}

image_store_ptr_t StoreOf(const std::string& image, const std::string& parent = {}) {
    auto store = boost::make_shared<image_store_t>();
    store->images[kDiskPath] = boost::make_shared<std::string>(image);
    if (!parent.empty()) store->images[kParentPath] = boost::make_shared<std::string>(parent);
    return store;
}

boost::shared_ptr<CVhdxDisk> OpenImage(const image_store_ptr_t& store, bool readOnly) {
    auto disk = boost::make_shared<CVhdxDisk>();
    filesys::filesys_browser_ptr_t browser = testing::image_browser_t::Make(store, readOnly);
    disk->DiskOpen(browser, kDiskPath);
    return disk;
}

// Writes of recognisable bytes at a few places of the disk.
void WritePattern(CVhdxDisk& disk, const std::vector<std::pair<uint64_t, uint64_t>>& places, char fill) {
    for (const auto& [offset, length] : places) {
        const std::string data(length, fill);
        disk.DiskWrite(offset, data.data(), data.size());
    }
}

// A dynamic file of ours with 1 MiB blocks and data in a few of them, closed cleanly: its log
// area keeps the entries of the writes, under a log GUID the header no longer names.
std::string OwnImage() {
    auto file = CreateVhdxMemoryFile(
        L"own.vhdx", testing::CreateScheme(24 * kMiB, detail::VhdxDiskDynamic, kMiB), guid::guid_t());
    std::string image(file->GetSize(), '\0');
    file->ReadAt(0, image.data(), static_cast<uint32_t>(image.size()));
    auto store = StoreOf(image);
    {
        auto disk = OpenImage(store, false);
        WritePattern(*disk, {{0, 70000}, {5 * kMiB + 4096, 4096}, {20 * kMiB - 512, 512}}, 'o');
        disk->Close();
    }
    return *store->images[kDiskPath];
}

// The same file with more data written and flushed while every write outside the headers and
// the log fails: the log holds entries whose BAT changes never reached their places.
std::string InterruptedImage(const std::string& own) {
    const image_layout_t layout = testing::ParseImageLayout(own);
    auto store = StoreOf(own);
    auto disk = OpenImage(store, false);
    WritePattern(*disk, {{2 * kMiB, 8192}, {9 * kMiB + 100, 3000}, {15 * kMiB, kMiB}}, 'i');
    store->gate = [&](uint64_t offset, uint64_t length) {
        const bool headers =
            offset >= testing::kImageHeaderCopies[0] && offset + length <= testing::kImageRegionCopies[0];
        const bool log =
            offset >= layout.log.offset && offset + length <= layout.log.offset + layout.log.length;
        return headers || log;
    };
    EXPECT_ANY_THROW(disk->Flush());
    std::string image = *store->images[kDiskPath];
    store->gate = nullptr;
    return image;
}

std::string DataWriteGuidOf(const std::string& image) {
    const image_layout_t layout = testing::ParseImageLayout(image);
    return vhdx_guid_t::FromBytes(image.data() + layout.currentHeader + 32).ToString();
}

// A differencing disk of ours over the parent image, with writes of its own that make partially
// present blocks and their sector bitmaps.
std::string ChildImage(const testsupport::TempDir& dir, const std::string& parent) {
    const std::string path = dir / "child.vhdx";
    CreateVhdxDiskFile(Utf8ToWide(path), testing::CreateScheme(24 * kMiB, detail::VhdxDiskDynamic, kMiB),
                       guid::guid_t());
    testing::MakeDifferencing(path, "parent.vhdx", DataWriteGuidOf(parent));
    auto store = StoreOf(disktest::ReadImage(path), parent);
    {
        auto disk = OpenImage(store, false);
        WritePattern(*disk, {{4096, 512}, {5 * kMiB + 8192, 20000}, {23 * kMiB, kMiB}}, 'c');
        disk->Close();
    }
    return *store->images[kDiskPath];
}

std::vector<fuzz_seed_t> MakeSeeds(const testsupport::TempDir& dir) {
    std::vector<fuzz_seed_t> seeds;
    seeds.push_back({"qemu dynamic", QemuImage(dir, "dynamic.vhdx", "subformat=dynamic", "48M"), {}});
    seeds.push_back({"qemu written",
                     QemuImage(dir, "written.vhdx", "subformat=dynamic,block_size=1M,log_size=1M", "24M",
                               {"write -P 0x5a 0 64k", "write -P 0xa5 3M 1M", "write -P 0x11 20M 4k"}),
                     {}});
    seeds.push_back({"qemu fixed", QemuImage(dir, "fixed.vhdx", "subformat=fixed,block_size=1M", "4M"), {}});
    const std::string own = OwnImage();
    seeds.push_back({"own dynamic", own, {}});
    seeds.push_back({"own interrupted", InterruptedImage(own), {}});
    seeds.push_back({"own child", ChildImage(dir, own), own});
    return seeds;
}

// Made once for the tests of this file.
const std::vector<fuzz_seed_t>& Seeds() {
    static const std::vector<fuzz_seed_t> seeds = [] {
        testsupport::TempDir dir("vhdxfuzz");
        return MakeSeeds(dir);
    }();
    return seeds;
}

const fuzz_seed_t& SeedNamed(const std::string& name) {
    for (const fuzz_seed_t& seed : Seeds())
        if (seed.name == name) return seed;
    throw std::runtime_error("no seed " + name);
}

std::string ReadImage(const image_store_ptr_t& store, uint64_t offset, uint64_t length) {
    std::string bytes(length, '\0');
    OpenImage(store, true)->DiskRead(offset, bytes.data(), bytes.size());
    return bytes;
}

// Edits of one image, aimed at its structures, with the checksums that guard them mostly stamped
// again so that the reader gets past them.
class vhdx_mutator_t {
public:
    vhdx_mutator_t(disktest::image_mutator_t& edit, const std::string& image)
        : m_layout(testing::ParseImageLayout(image)), m_own(ValuesOf(image.size(), m_layout)), m_edit(edit) {}

    void Mutate(std::string& image) {
        // A few edits, now and then many.
        const int edits = 1 + static_cast<int>(m_edit.OneIn(8) ? m_edit.Below(16) : m_edit.Below(4));
        for (int i = 0; i < edits; ++i) {
            switch (m_edit.Below(15)) {
                case 0:
                case 1:
                case 2:
                    EditHeader(image);
                    break;
                case 3:
                case 4:
                case 5:
                    EditRegionTable(image);
                    break;
                case 6:
                case 7:
                case 8:
                case 9:
                    EditMetadata(image);
                    break;
                case 10:
                case 11:
                    EditBat(image);
                    break;
                default:
                    EditLog(image);
                    break;
            }
        }
        // Or a log of new entries, checksummed as our writer makes them, that the open replays.
        const bool forged = m_edit.OneIn(6) && ForgeLog(image);
        if (!m_edit.OneIn(8))
            for (const uint64_t copy : testing::kImageHeaderCopies)
                testing::StampHeader(image, copy);
        if (!m_edit.OneIn(8))
            for (const uint64_t copy : testing::kImageRegionCopies)
                testing::StampRegionTable(image, copy);
        if (!forged && !m_edit.OneIn(8))
            for (const auto& entry : m_layout.logEntries)
                testing::StampLogEntry(image, m_layout, entry.offset);
        // Last, as the other edits expect the structures where the seed has them.
        if (m_edit.OneIn(16)) EditSize(image);
    }

private:
    static std::vector<uint64_t> ValuesOf(uint64_t size, const image_layout_t& layout) {
        return {size,
                size - kMiB,
                size + kMiB,
                size / kMiB * kMiB,
                layout.log.offset,
                layout.log.length,
                layout.bat.offset,
                layout.bat.length,
                layout.metadata.offset,
                layout.metadata.length,
                layout.metadata.offset + layout.metadata.length,
                65536,
                32 * kMiB,
                256 * kMiB,
                (64ull << 40) + (16ull << 30) + 4 * (4ull << 30)};
    }

    // One edit of the little-endian fields of length bytes at offset, with the file's own values
    // among those it may set.
    void Edit(std::string& bytes, uint64_t offset, uint64_t length) {
        m_edit.EditFields(bytes, offset, offset + length, m_own);
    }

    uint64_t OtherCopy(const uint64_t (&copies)[2], uint64_t copy) {
        return copy == copies[0] ? copies[1] : copies[0];
    }

    void EditHeader(std::string& image) {
        const uint64_t current = m_layout.currentHeader;
        const uint64_t copy = m_edit.OneIn(3) ? OtherCopy(testing::kImageHeaderCopies, current) : current;
        if (!m_layout.logEntries.empty() && m_edit.OneIn(6)) {
            // The log GUID of an entry: the log becomes active.
            const auto& entry = m_layout.logEntries[m_edit.Below(m_layout.logEntries.size())];
            for (uint64_t i = 0; i < 16; ++i)
                image[copy + 48 + i] = image[m_layout.LogByte(entry.offset + 32 + i)];
        } else {
            Edit(image, copy, m_edit.OneIn(4) ? testing::kImageHeaderSize : 80);
        }
        if (m_edit.OneIn(3))
            image.replace(OtherCopy(testing::kImageHeaderCopies, copy), testing::kImageHeaderSize,
                          image.substr(copy, testing::kImageHeaderSize));
    }

    void EditRegionTable(std::string& image) {
        const uint64_t copy =
            m_edit.OneIn(4) ? testing::kImageRegionCopies[1] : testing::kImageRegionCopies[0];
        if (m_layout.regionCount >= 2 && m_edit.OneIn(6)) {
            // One entry over another: a region twice, the other missing.
            const uint32_t from = static_cast<uint32_t>(m_edit.Below(2));
            image.replace(m_layout.RegionEntry(copy, 1 - from), m_edit.OneIn(2) ? 16 : 32,
                          image.substr(m_layout.RegionEntry(copy, from), 32));
        } else {
            Edit(image, copy, 16 + 32 * (uint64_t{m_layout.regionCount} + 1));
        }
        if (m_edit.OneIn(2))
            image.replace(OtherCopy(testing::kImageRegionCopies, copy), testing::kImageRegionTableSize,
                          image.substr(copy, testing::kImageRegionTableSize));
    }

    void EditMetadata(std::string& image) {
        const uint64_t table = m_layout.metadata.offset;
        const uint32_t count = m_layout.itemCount;
        switch (m_edit.Below(5)) {
            case 0:
                Edit(image, table, 32);
                break;
            case 1:
            case 2:
                Edit(image, m_layout.ItemEntry(0), 32 * (uint64_t{count} + 1));
                break;
            case 3:
                if (!m_layout.items.empty()) {
                    const auto& item = m_layout.items[m_edit.Below(m_layout.items.size())];
                    Edit(image, item.offset, std::min<uint64_t>(item.length, 512));
                }
                break;
            default:
                if (count >= 2 && m_layout.ItemEntry(count) <= image.size()) {
                    // One entry over another, or the last entry gone.
                    const uint32_t to = static_cast<uint32_t>(m_edit.Below(count));
                    const uint32_t from =
                        m_edit.OneIn(2) ? count - 1 : static_cast<uint32_t>(m_edit.Below(count));
                    image.replace(m_layout.ItemEntry(to), 32, image.substr(m_layout.ItemEntry(from), 32));
                    if (from == count - 1 && m_edit.OneIn(2))
                        testing::ImageStore16(image, table + 10, static_cast<uint16_t>(count - 1));
                }
                break;
        }
    }

    void EditBat(std::string& image) {
        const uint64_t entries = m_layout.bat.length / 8;
        if (entries == 0) return;
        // Mostly the first payload entries, which the walk reads, or a sector bitmap entry.
        const uint64_t ratio = m_layout.ChunkRatio();
        uint64_t index =
            m_edit.OneIn(2) ? m_edit.Below(std::min<uint64_t>(entries, 64)) : m_edit.Below(entries);
        if (ratio != 0 && m_edit.OneIn(3))
            index = std::min(entries - 1, m_edit.Below(4) * (ratio + 1) + ratio);
        const uint64_t at = m_layout.bat.offset + 8 * index;
        if (at + 8 > image.size()) return;
        if (m_edit.OneIn(3)) {
            Edit(image, at, 8);
            return;
        }
        const uint64_t offset =
            m_edit.OneIn(2) ? m_edit.Below(image.size() / kMiB + 4) * kMiB : m_edit.Interesting(m_own);
        testing::ImageStore64(image, at, (offset & ~(kMiB - 1)) | m_edit.Below(8));
    }

    void EditLog(std::string& image) {
        if (m_layout.logEntries.empty()) {
            Edit(image, m_layout.log.offset, 4096);
            return;
        }
        const auto& entry = m_layout.logEntries[m_edit.Below(m_layout.logEntries.size())];
        if (entry.offset + entry.length > m_layout.log.length) {
            Edit(image, m_layout.LogByte(entry.offset), 64);
            return;
        }
        const uint64_t start = m_layout.log.offset + entry.offset;
        const uint32_t descriptors = testing::ImageLoad32(image, start + 24);
        switch (m_edit.Below(5)) {
            case 0:
            case 1:
                Edit(image, start, 64);
                break;
            case 2:
            case 3:
                Edit(image, start + 64,
                     std::min<uint64_t>(32 * (uint64_t{descriptors} + 1), entry.length - 64));
                break;
            default: {
                // The first or last bytes of a data sector, or anywhere in the entry.
                const uint64_t sector = m_edit.Below(entry.length / 4096);
                if (m_edit.OneIn(2))
                    Edit(image, start + sector * 4096 + (m_edit.OneIn(2) ? 0 : 4088), 8);
                else
                    Edit(image, start, entry.length);
                break;
            }
        }
    }

    // A file offset a logged sector or zero run may aim at: the structures, the file's end, past it.
    uint64_t LoggedOffset(const std::string& image) {
        const uint64_t places[] = {m_layout.bat.offset,
                                   m_layout.bat.offset + m_edit.Below(m_layout.bat.length / 4096 + 1) * 4096,
                                   m_layout.metadata.offset,
                                   m_layout.metadata.offset + 65536,
                                   testing::kImageHeaderCopies[m_edit.Below(2)],
                                   image.size() / 4096 * 4096,
                                   image.size() / 4096 * 4096 + m_edit.Below(256) * 4096,
                                   m_edit.Below(image.size() / 4096 + 1) * 4096};
        return places[m_edit.Below(std::size(places))];
    }

    // One to three new entries with consecutive sequence numbers somewhere in the log area (across
    // its end now and then), of logged sectors (the file's own bytes there, edited) and zero runs,
    // and both headers naming their log GUID. False when the seed's log area cannot hold them.
    bool ForgeLog(std::string& image) {
        const uint64_t logLength = m_layout.log.length;
        if (logLength < 65536 || logLength > UINT32_MAX || m_layout.log.offset + logLength > image.size())
            return false;
        uint8_t guidBytes[16];
        for (uint8_t& b : guidBytes)
            b = static_cast<uint8_t>(1 + m_edit.Below(255));
        const vhdx_guid_t guid = vhdx_guid_t::FromBytes(guidBytes);
        uint64_t at = m_edit.OneIn(4) ? logLength - 4096 : m_edit.Below(logLength / 4096) * 4096;
        uint64_t sequence = 1 + m_edit.Below(1000);
        const int entries = 1 + static_cast<int>(m_edit.Below(3));
        for (int e = 0; e < entries; ++e, ++sequence) {
            log::CVhdxCommitLogEntry entry(sequence, static_cast<uint32_t>(logLength / 4));
            const int descriptors = 1 + static_cast<int>(m_edit.Below(4));
            for (int d = 0; d < descriptors; ++d) {
                const uint64_t offset = LoggedOffset(image);
                if (m_edit.OneIn(3)) {
                    const uint64_t length = 4096 * (1 + m_edit.Below(m_edit.OneIn(4) ? 4096 : 4));
                    entry.AddDescriptor(
                        boost::make_shared<log::CVhdxLogEntryZeroRegion>(offset, length, sequence));
                    continue;
                }
                std::string bytes(4096, '\0');
                if (offset < image.size()) bytes = image.substr(offset, 4096);
                bytes.resize(4096);
                Edit(bytes, 0, 4096);
                log::CVhdxLogSector sector(offset);
                std::memcpy(sector.GetData(), bytes.data(), 4096);
                entry.AddSector(sector);
            }
            log::SVhdxLogEntryInfo info;
            info.logGuid = guid;
            info.flushedFileOffset = m_edit.OneIn(8) ? image.size() + kMiB : image.size() / kMiB * kMiB;
            info.lastFileOffset = std::max<uint64_t>(image.size(), entry.GetHighestEnd()) +
                                  (m_edit.OneIn(4) ? m_edit.Below(4) * kMiB : 0);
            if (m_edit.OneIn(8)) info.lastFileOffset = m_edit.Interesting(m_own);
            io::mem_dev_tt<cnt::array_t<uint8_t>> device;
            try {
                entry.Serialize(device, info);
            } catch (const std::exception&) {
                return false;
            }
            const auto& bytes = *device.GetBuffer();
            for (uint64_t i = 0; i < bytes.size(); ++i)
                image[m_layout.LogByte(at + i)] = static_cast<char>(bytes[i]);
            at += bytes.size();
        }
        for (const uint64_t copy : testing::kImageHeaderCopies)
            guid.CopyTo(image.data() + copy + 48);
        return true;
    }

    void EditSize(std::string& image) {
        if (m_edit.OneIn(2))
            image.resize(image.size() -
                         std::min<uint64_t>(image.size(), m_edit.Below(image.size() / 4096 + 1) * 4096));
        else
            image.resize(image.size() + m_edit.Below(3 * kMiB));
    }

    const image_layout_t m_layout;
    const std::vector<uint64_t> m_own;
    disktest::image_mutator_t& m_edit;
};

// Everything a reader asks of an open disk. Failures are allowed; answers must be consistent: an
// open disk knows its geometry, refuses reads past its end, and tells an asynchronous read's task
// exactly once unless the call itself failed.
void WalkDisk(CVhdxDisk& disk, disktest::image_mutator_t& pick, const std::string& mutant) {
    uint64_t size = 0, block = 0, blocks = 0;
    EXPECT_NO_THROW({
        size = disk.DiskSize();
        block = disk.DiskBlockSize();
        blocks = disk.DiskDataBlockCount();
        disk.DiskChunkRatio();
        disk.DiskBitmapBlockCount();
        disk.DiskBATEntryCount();
        disk.DiskLogicalSectorSize();
        disk.DiskPhysicalSectorSize();
        disk.DiskType();
        disk.DiskPage83();
    }) << mutant;
    if (size == 0 || block == 0) return;
    std::vector<uint8_t> buffer(kFuzzMaxRead);
    auto read = [&](uint64_t offset, uint64_t length) {
        try {
            disk.DiskRead(offset, buffer.data(), std::min(length, kFuzzMaxRead));
        } catch (const std::exception&) {
        }
    };
    read(0, std::min(size, kMiB));
    read(size - std::min<uint64_t>(size, 65536), std::min<uint64_t>(size, 65536));
    for (int i = 0; i < 6; ++i) {
        const uint64_t offset = pick.Below(size);
        read(offset, std::min(size - offset, 1 + pick.Below(kFuzzMaxRead)));
    }
    for (uint64_t k = 0; k < std::min<uint64_t>(blocks, 32); ++k) {
        const uint64_t offset = k * block + pick.Below(block);
        if (offset < size) read(offset, std::min<uint64_t>(size - offset, 4096));
    }
    EXPECT_ANY_THROW(disk.DiskRead(size, buffer.data(), 1)) << mutant;

    const uint64_t offset = pick.Below(size);
    const uint64_t length = std::min(size - offset, 1 + pick.Below(kFuzzMaxRead));
    auto task = boost::make_shared<testing::counting_parent_t>();
    bool threw = false;
    try {
        disk.ReadAsync(offset, length, buffer.data(), task);
    } catch (const std::exception&) {
        threw = true;
    }
    EXPECT_EQ(threw ? 0 : 1, task->Outcomes()) << mutant;
    // The synchronous read of the same range agrees: both answer with the same bytes or both fail.
    std::vector<uint8_t> again(length);
    bool readFailed = false;
    try {
        disk.DiskRead(offset, again.data(), length);
    } catch (const std::exception&) {
        readFailed = true;
    }
    const bool asyncFailed = threw || task->failed != 0;
    EXPECT_EQ(asyncFailed, readFailed) << mutant << ": " << task->failure;
    if (!asyncFailed && !readFailed) {
        EXPECT_TRUE(std::equal(again.begin(), again.end(), buffer.begin())) << mutant;
    }

    try {
        disk.DumpInfo(L"");
    } catch (const std::exception&) {
    }
    try {
        disk.DiskScheme()->ToString();
    } catch (const std::exception&) {
    }
    try {
        std::vector<uint8_t> marks(64);
        disk.MarkPresentBlocks(marks, block);
    } catch (const std::exception&) {
    }
    if (pick.OneIn(4)) {
        disk.MarkAutoRecoveryMembers({L"disk.vhdx"});
        auto_recovery_extent_map_t map;
        try {
            disk.FillAutoRecoveryChangesExtentMap(map);
        } catch (const std::exception&) {
        }
    }
}

// Writes through a writable open: what a write took, a read gives back, before and after the
// disk is closed and opened again read-only.
void WriteThrough(const image_store_ptr_t& store, CVhdxDisk& disk, disktest::image_mutator_t& pick,
                  const std::string& mutant) {
    uint64_t size = 0;
    try {
        size = disk.DiskSize();
    } catch (const std::exception&) {
        return;
    }
    std::vector<std::pair<uint64_t, std::string>> written;
    for (int i = 0; i < 3 && size != 0; ++i) {
        const uint64_t offset = pick.Below(size);
        const std::string data(std::min(size - offset, 1 + pick.Below(65536)), static_cast<char>('A' + i));
        // Apart from each other, so that each keeps what it wrote.
        const bool overlaps = std::any_of(written.begin(), written.end(), [&](const auto& w) {
            return offset < w.first + w.second.size() && w.first < offset + data.size();
        });
        if (overlaps) continue;
        try {
            disk.DiskWrite(offset, data.data(), data.size());
        } catch (const std::exception&) {
            continue;
        }
        std::string back(data.size(), '\0');
        EXPECT_NO_THROW(disk.DiskRead(offset, back.data(), back.size())) << mutant;
        EXPECT_TRUE(back == data) << mutant;
        written.emplace_back(offset, data);
    }
    try {
        if (pick.OneIn(8)) disk.Resize(size + (1 + pick.Below(4)) * kMiB);
        disk.Flush();
        disk.Close();
    } catch (const std::exception&) {
        return;
    }
    boost::shared_ptr<CVhdxDisk> again;
    try {
        again = OpenImage(store, true);
    } catch (const std::exception&) {
        return;
    }
    for (const auto& [offset, data] : written) {
        std::string back(data.size(), '\0');
        try {
            again->DiskRead(offset, back.data(), back.size());
        } catch (const std::exception&) {
            continue;
        }
        EXPECT_TRUE(back == data) << mutant;
    }
    WalkDisk(*again, pick, mutant);
}

// The buffers the mutants are made in, kept from one to the next: a copy into memory the process
// already has costs far less than a new one of several MiB.
struct fuzz_buffers_t {
    testing::image_ptr_t image = boost::make_shared<std::string>();
    testing::image_ptr_t parent = boost::make_shared<std::string>();
};

// Whether the mutant of the seed opened; a refusal is recorded for the run's report.
bool RunMutant(const fuzz_seed_t& seed, const disktest::mutant_t& mutant, fuzz_buffers_t& buffers) {
    const std::string name = mutant.Name() + " (" + seed.name + ")";
    const auto store = boost::make_shared<image_store_t>();
    store->growthLimit = 16 * kMiB;
    store->images[kDiskPath] = buffers.image;
    buffers.image->assign(seed.image);
    std::string* target = buffers.image.get();
    if (!seed.parent.empty()) {
        store->images[kParentPath] = buffers.parent;
        buffers.parent->assign(seed.parent);
        if (mutant.mutate.OneIn(4)) target = buffers.parent.get();
    }
    vhdx_mutator_t(mutant.mutate, *target).Mutate(*target);
    mutant.Keep(*buffers.image, "disk");
    if (!seed.parent.empty()) mutant.Keep(*buffers.parent, "parent");
    disktest::image_mutator_t& pick = mutant.mutate;
    const bool writable = pick.OneIn(4);
    boost::shared_ptr<CVhdxDisk> disk;
    try {
        disk = OpenImage(store, !writable);
    } catch (const std::exception& e) {
        mutant.Refused(e);
        return false;
    }
    if (writable)
        WriteThrough(store, *disk, pick, name);
    else
        WalkDisk(*disk, pick, name);
    disk.reset();
    // What the writes and a replayed log made of the file.
    mutant.Keep(*buffers.image, "disk-after");
    return true;
}

// The seeds are what their names say: the interrupted flush left a log that qemu replays to the
// bytes we read through it, and the child reads its own writes over its parent's.
TEST(VhdxFuzz, TheSeedsHoldWhatTheirNamesSay) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    const fuzz_seed_t& interrupted = SeedNamed("own interrupted");
    const image_layout_t layout = testing::ParseImageLayout(interrupted.image);
    EXPECT_FALSE(vhdx_guid_t::FromBytes(interrupted.image.data() + layout.currentHeader + 48).IsNull());
    const auto store = StoreOf(interrupted.image);
    EXPECT_EQ(std::string(8192, 'i'), ReadImage(store, 2 * kMiB, 8192));
    EXPECT_EQ(std::string(kMiB, 'i'), ReadImage(store, 15 * kMiB, kMiB));
    EXPECT_EQ(std::string(4096, 'o'), ReadImage(store, 0, 4096));
    testsupport::TempDir dir("vhdxfuzz");
    const std::string path = dir / "interrupted.vhdx";
    std::ofstream(path, std::ios::binary) << interrupted.image;
    // Opened for writing, qemu replays the log first.
    const auto replayed = testsupport::RunCommand({"qemu-io", "-f", "vhdx", "-c", "read -P 0x69 2M 8k", "-c",
                                                   "read -P 0x69 15M 1M", "-c", "read -P 0x6f 0 64k", path});
    EXPECT_EQ(0, replayed.exitCode) << replayed.err;
    EXPECT_EQ(std::string::npos, replayed.out.find("Pattern verification failed")) << replayed.out;

    const fuzz_seed_t& child = SeedNamed("own child");
    const auto chain = StoreOf(child.image, child.parent);
    std::string expected(8192, 'o');
    expected.replace(4096, 512, 512, 'c');
    EXPECT_EQ(expected, ReadImage(chain, 0, 8192));
    EXPECT_EQ(std::string(kMiB, 'c'), ReadImage(chain, 23 * kMiB, kMiB));
}

TEST(VhdxFuzz, MutatedFilesNeverBreakTheReader) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    const std::vector<fuzz_seed_t>& seeds = Seeds();
    fuzz_buffers_t buffers;
    const auto run = disktest::RunMutants("vhdx", 1000, [&](const disktest::mutant_t& mutant) {
        return RunMutant(seeds[mutant.number % seeds.size()], mutant, buffers);
    });
    // The checksums are stamped again, so mutants get past them; most still fail cleanly. Over a
    // whole run, that is: one mutant repeated alone (ZU_FUZZ_MUTANT) either opens or fails.
    if (run.ran >= 100) {
        EXPECT_GT(run.taken, 0u);
        EXPECT_GT(run.refused, 0u);
    }
}

}  // namespace
}  // namespace vhdx_fuzz
}  // namespace disklib::vhdx
