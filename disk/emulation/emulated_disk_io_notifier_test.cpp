#include "disk/emulation/emulated_disk_io_notifier.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "io/output/cout_multiplexor.h"
#include "logging/log_capture.h"

namespace {

using disklib::emulation::CEmulatedDiskIoNotifier;

class LineRecorder : public io::IStdInOutRedirector {
public:
    void WriteMessage(const std::string& message) override { lines.push_back(message); }
    std::vector<std::string> lines;
};

struct NotifierFixture {
    NotifierFixture() { output->Register(recorder); }
    boost::shared_ptr<io::CCoutMultiplexor> output = boost::make_shared<io::CCoutMultiplexor>();
    boost::shared_ptr<LineRecorder> recorder = boost::make_shared<LineRecorder>();
    boost::shared_ptr<CEmulatedDiskIoNotifier> notifier = boost::make_shared<CEmulatedDiskIoNotifier>(output);
};

TEST(EmulatedDiskIoNotifier, WritesALineOnlyWhenThePieceChanges) {
    struct Step {
        char kind;  // 'r' read, 'w' write, 'i' extent info
        uint64_t extent;
        uint64_t bytes;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> lines;
    };
    const uint64_t A = 0, B = 1048576;
    const std::vector<Case> cases = {
        {"A, B, A",
         {{'r', A, 4096}, {'r', B, 512}, {'r', A, 4096}},
         {"--asyncNtf:--vdisk_next_extent:0:4096:0", "--asyncNtf:--vdisk_next_extent:1048576:4608:0",
          "--asyncNtf:--vdisk_next_extent:0:8704:0"}},
        {"same piece again counts silently",
         {{'r', A, 100}, {'r', A, 200}, {'r', B, 1}},
         {"--asyncNtf:--vdisk_next_extent:0:100:0", "--asyncNtf:--vdisk_next_extent:1048576:301:0"}},
        {"read then write of one piece",
         {{'r', A, 512}, {'w', A, 512}},
         {"--asyncNtf:--vdisk_next_extent:0:512:0"}},
        {"writes count their own total",
         {{'w', B, 1024}, {'r', A, 10}, {'w', B, 5000000000}},
         {"--asyncNtf:--vdisk_next_extent:1048576:1024:1", "--asyncNtf:--vdisk_next_extent:0:10:0",
          "--asyncNtf:--vdisk_next_extent:1048576:5000001024:1"}},
        {"extent info remembers nothing",
         {{'i', B, 700}, {'r', B, 1}},
         {"--asyncNtf:--vdisk_extent_info:1048576:700", "--asyncNtf:--vdisk_next_extent:1048576:1:0"}},
    };
    for (const Case& c : cases) {
        NotifierFixture f;
        for (const Step& step : c.steps) {
            if (step.kind == 'r') f.notifier->OnRead(step.extent, step.bytes);
            if (step.kind == 'w') f.notifier->OnWrite(step.extent, step.bytes);
            if (step.kind == 'i') f.notifier->OnExtentInfo(step.extent, step.bytes);
        }
        EXPECT_EQ(f.recorder->lines, c.lines) << c.name;
    }
}

TEST(EmulatedDiskIoNotifier, SumsUpCorruptionPerSourceWhenReleased) {
    logging::log_capture_t log;
    NotifierFixture f;
    f.notifier->AddCorruptedExtents("disk-b", 0, 0, {{4096, 8192}, {0, 512}});
    f.notifier->AddCorruptedExtents("disk-b", 7, 9, {{512, 1024}});
    std::vector<util::rangeset_t> many;
    for (uint64_t i = 0; i < 25; ++i)
        many.emplace_back(i * 10, i * 10 + 5);
    f.notifier->AddCorruptedExtents("disk-a", 0, 0, many);
    EXPECT_EQ(f.recorder->lines, (std::vector<std::string>{"--asyncNtf:--vdisk_corrupted:disk-b",
                                                           "--asyncNtf:--vdisk_corrupted:disk-a"}));
    f.recorder->lines.clear();
    f.notifier.reset();
    EXPECT_EQ(f.recorder->lines,
              (std::vector<std::string>{"--asyncNtf:--vdisk_corrupted_stats:125:disk-a",
                                        "--asyncNtf:--vdisk_corrupted_stats:5120:disk-b"}));
    EXPECT_EQ(log.CountLinesWith("Cannot read '5120' bytes ('2' extents) from 'disk-b' due to device or data "
                                 "corruption: '0->1024,4096->8192'"),
              1u);
    std::string twenty;
    for (uint64_t i = 0; i < 20; ++i)
        twenty += (i ? "," : "") + std::to_string(i * 10) + "->" + std::to_string(i * 10 + 5);
    EXPECT_EQ(log.CountLinesWith("('25' extents) from 'disk-a' due to device or data corruption: '" + twenty +
                                 ",...'"),
              1u);
    many.resize(20);
    EXPECT_EQ(CEmulatedDiskIoNotifier::ListRanges(many), twenty) << "exactly 20 ranges end without a mark";
}

TEST(EmulatedDiskIoNotifier, WithoutCorruptionReleaseIsSilent) {
    logging::log_capture_t log;
    NotifierFixture f;
    f.notifier->OnRead(0, 1);
    f.recorder->lines.clear();
    f.notifier.reset();
    EXPECT_TRUE(f.recorder->lines.empty());
    EXPECT_EQ(log.CountLinesWith("due to device or data corruption"), 0u);
}

}  // namespace
