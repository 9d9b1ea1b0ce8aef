/*
 * Tests VMFS discovery on image files instead of real devices. Header plants a volume header at a
 * chosen position, and the tests check the offsets, LVIDs, log lines and device map that follow
 * from it. CountingDisk shows which positions are really read, and RecordingClock lets the retry
 * test run without waiting. Most expected positions come from the rule (base + 1 MiB) x 1, 2, 4,
 * 8, so they have to be worked out anew if that rule changes.
 */
#include "disk/vddk/vmfs_san/vmfs_discovery.h"

#include <gtest/gtest.h>

#include "disk/core/testing/disk_fakes.h"
#include "disk/vddk/vmfs_san/testing/vmfs_test_util.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"
#include "threads/synch/timing.h"

namespace {

using namespace disklib::vmfs_san;

constexpr uint64_t MiB = 1 << 20;
const std::string kLvidA = "0102030405060708090a0b0c0d0e0f10";
const std::string kLvidB = "a1a2a3a4a5a6a7a8a9aaabacadaeafb0";

// Keeps 38 characters, the length of a GUID text in braces, so anything the helper prints after it
// is not parsed.
guid::guid_t Lvid(const std::string& hex) {
    return guid::guid_t::Parse(vmfstest::Make({"lvidtext", hex}).substr(0, 38));
}

// Returns the image path so that a call can wrap NewImage and be used in its place.
std::string Header(const std::string& image, uint64_t position, const std::string& lvid) {
    vmfstest::Make({"header", image, std::to_string(position), lvid, "6", "-3", "datastore-one", "12345"});
    return image;
}

// Counts the reads that reach a disk and where they were.
class CountingDisk : public disktest::FakeDisk {
public:
    // The base gets size 0, which does not matter here because GetDiskSize is answered by the
    // inner disk.
    explicit CountingDisk(const io::disk::disk_t::ptr_t& inner) : FakeDisk(0), m_inner(inner) {}
    void Read(io::stream_pos_t offset, size_t size, void* buffer) override {
        positions.push_back(offset);
        m_inner->Read(offset, size, buffer);
    }
    io::stream_size_t GetDiskSize() override { return m_inner->GetDiskSize(); }
    std::vector<uint64_t> positions;

private:
    io::disk::disk_t::ptr_t m_inner;
};

TEST(VmfsDiscovery, FindsTheVolumeFromTheDeviceStartAndFromItsPartition) {
    testsupport::TempDir dir("vmfsdisc");
    for (const std::string& table : {vmfstest::kGptVmfs, vmfstest::kMbrVmfs}) {
        const std::string image =
            Header(vmfstest::NewImage(dir, "lun.img", 16 * MiB, table), 2 * MiB, kLvidA);
        logging::log_capture_t log;
        const auto disk = vmfstest::OpenImage(image);
        EXPECT_EQ(GetVmfsPartitionOffsets(disk), std::vector<uint64_t>{MiB});
        // The same header answers twice: the device start reaches 2 MiB on its second probe, the
        // partition at 1 MiB on its first.
        EXPECT_EQ(GetVmfsVolumeLvids(disk), (std::vector<guid::guid_t>{Lvid(kLvidA), Lvid(kLvidA)}));
        // Counted before GetLvidDeviceMap runs, since that call probes again and logs the same
        // line twice more.
        EXPECT_EQ(log.CountLinesWith(
                      "Found VMFS volume information. Version: '6'. LUN: '-3'. Name: 'datastore-one'. "
                      "Size: '12345'. LVID: " +
                      Lvid(kLvidA).ToString()),
                  2u);
        const auto map =
            GetLvidDeviceMap({image}, [](const std::string& name) { return vmfstest::OpenImage(name); });
        // The repeated LVID collapses into one entry.
        EXPECT_EQ(map, (lvid_device_map_t{{Lvid(kLvidA), image}}));
    }
}

TEST(VmfsDiscovery, ProbesOnlyInsideTheDevice) {
    testsupport::TempDir dir("vmfsdisc");
    const std::string image = vmfstest::NewImage(dir, "small.img", 3 * MiB);
    const auto counting = boost::make_shared<CountingDisk>(vmfstest::OpenImage(image));
    guid::guid_t lvid;
    EXPECT_FALSE(TryReadVmfsVolumeInfo(*counting, 0, lvid));
    EXPECT_EQ(counting->positions, (std::vector<uint64_t>{MiB, 2 * MiB})) << "4 and 8 MiB lie past the end";
    counting->positions.clear();
    // The first position from this base is 4 MiB, already outside the 3 MiB image, so nothing is
    // read at all.
    EXPECT_FALSE(TryReadVmfsVolumeInfo(*counting, 3 * MiB, lvid));
    EXPECT_TRUE(counting->positions.empty());
}

TEST(VmfsDiscovery, ReportsDevicesWithoutPartitionOrVolume) {
    testsupport::TempDir dir("vmfsdisc");
    const auto open = [](const std::string& name) { return vmfstest::OpenImage(name); };
    struct Case {
        std::string image;
        std::string failure;
    };
    // The first image does have a header that the probe from the device start finds, yet its only
    // partition has type 83, so the missing VMFS partition decides. The second has the partition
    // but no header anywhere.
    const std::vector<Case> cases = {
        {Header(vmfstest::NewImage(dir, "plain.img", 4 * MiB, "label: dos\nstart=2048, size=2048, type=83\n"),
                2 * MiB, kLvidA),
         "Unable to recognize VMFS partition."},
        {vmfstest::NewImage(dir, "blank.img", 8 * MiB, vmfstest::kGptVmfs),
         "Unable to recognize VMFS volume."},
    };
    for (const Case& c : cases) {
        const std::string failure = testsupport::FailureOf([&] { GetLvidDeviceMap({c.image}, open); });
        EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
        // The outer message must name the device, as a pass may cover several.
        EXPECT_NE(failure.find("Failed to get LVID for device '" + c.image + "'."), std::string::npos)
            << failure;
    }
}

// Hands out ticks and records the sleeps instead of sleeping.
class RecordingClock : public synch::ITickClock {
public:
    uint32_t GetTickCountMs() override { return 0; }
    void Sleep(int32_t milliseconds) override { sleeps.push_back(milliseconds); }
    std::vector<int32_t> sleeps;
};

TEST(VmfsDiscovery, RetriesThenHandsOnTheLastFailure) {
    // Declared before the scope object that refers to it, so it is destroyed after it.
    RecordingClock clock;
    synch::CScopedTickClock scoped(clock);
    logging::log_capture_t log;
    int attempt = 0;
    const auto failing = [&](const std::string&) -> io::disk::disk_t::ptr_t {
        // The counter goes up with each call, so the text tells which try a failure came from:
        // three tries give 0, 1 and 2.
        throw exc::runtime_exc_t("cannot open, attempt " + std::to_string(attempt++));
    };
    const std::string failure =
        testsupport::FailureOf([&] { BuildLvidDeviceMap({"/dev/none"}, failing, 3, 250); });
    EXPECT_NE(failure.find("cannot open, attempt 2"), std::string::npos) << failure;
    // Three tries have two gaps between them; the third failure is thrown without sleeping.
    EXPECT_EQ(clock.sleeps, (std::vector<int32_t>{250, 250}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(log.CountLinesWith("Failed to get LVID for devices. Retry '" + std::to_string(i) + "'"),
                  1u);
    // One more than the sleeps, because the line is logged before the check for the last try.
    EXPECT_EQ(log.CountLinesWith("Waiting: 250 ms"), 3u);
    // Zero tries never call the opener, which would throw, and give an empty map instead of a
    // failure.
    EXPECT_TRUE(BuildLvidDeviceMap({"/dev/none"}, failing, 0, 250).empty());
}

TEST(VmfsDiscovery, TheFirstDeviceKeepsASharedLvid) {
    testsupport::TempDir dir("vmfsdisc");
    const std::string first =
        Header(vmfstest::NewImage(dir, "first.img", 8 * MiB, vmfstest::kGptVmfs), 2 * MiB, kLvidA);
    const std::string second =
        Header(vmfstest::NewImage(dir, "second.img", 8 * MiB, vmfstest::kMbrVmfs), 2 * MiB, kLvidA);
    // A second volume behind the shared one: it would add an entry for LVID B if probing went on
    // after a hit.
    Header(second, 4 * MiB, kLvidB);
    const auto map =
        GetLvidDeviceMap({first, second}, [](const std::string& name) { return vmfstest::OpenImage(name); });
    EXPECT_EQ(map, (lvid_device_map_t{{Lvid(kLvidA), first}}))
        << "LVID A stays with the first device; the second's header at 4 MiB is never probed, 2 MiB answers "
           "first";
}

}  // namespace
