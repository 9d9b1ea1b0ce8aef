// Change-tracking cursors and the information blob, in one run.
//
//   merged walk   a multi-tracker cursor over a changed-block bitmap and a no-data bitmap of 2^26
//                 blocks each (areas per second), against a plain 64-bit word scan that counts the
//                 same areas (a set block of either bitmap is one area, a run of blocks set in neither
//                 is one area)
//   blob          serialising that walk into an information blob and replaying the blob to its end,
//                 the blob's size, and python3's zlib.compress(level=9) of the same area stream
//
// Its options and their defaults: ctk_bench --help.

#include <stdio.h>
#include <stdlib.h>

#include <bit>
#include <boost/make_shared.hpp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/command_line.h"
#include "bench/micro_timer.h"
#include "core/cnt/array.h"
#include "disk/ctk/bitmap_tracker.h"
#include "disk/ctk/ctk_info_blob.h"
#include "disk/ctk/multi_tracker_cursor.h"
#include "disk/ctk/tracker_cursors.h"
#include "io/devices/mem_dev.h"
#include "xml/zlib_blocks.h"

namespace {

constexpr uint64_t kBlock = 4096;
using mask_ptr = cnt::CBlocksBitMask::ptr_t;
using blob_dev_t = io::mem_dev_tt<cnt::byte_array_t>;

// Runs of set blocks, as a disk's changes and unallocated regions come: runs of 1 to maxRun blocks
// until about `share` of the blocks are set.
mask_ptr RunsMask(uint64_t bits, double share, uint64_t maxRun, uint64_t seed) {
    auto mask = boost::make_shared<cnt::CBlocksBitMask>(bits * kBlock, kBlock, false);
    std::mt19937_64 random(seed);
    const auto target = static_cast<uint64_t>(static_cast<double>(bits) * share);
    uint64_t set = 0;
    while (set < target) {
        const uint64_t run = 1 + random() % maxRun;
        const uint64_t first = random() % bits;
        const uint64_t end = std::min(bits, first + run);
        mask->SetBits(first, end, true);
        set += end - first;
    }
    return mask;
}

io::ctk::ctk_tracker_cursor_t::ptr_t Merged(const mask_ptr& changed, const mask_ptr& empty, uint64_t bits) {
    const auto a = boost::make_shared<io::ctk::default_ctk_tracker_cursor_t>(
        boost::make_shared<io::ctk::bitmap_tracker_t>(false, changed), kBlock, bits * kBlock);
    const auto b = boost::make_shared<io::ctk::CSparseCtkTrackerCursor>(
        boost::make_shared<io::ctk::bitmap_tracker_t>(false, empty), kBlock, bits * kBlock);
    return boost::make_shared<io::ctk::CMultiTrackerCursor>(
        std::vector<io::ctk::ctk_tracker_cursor_t::ptr_t>{a, b}, 0);
}

uint64_t WalkAreas(io::ctk::ctk_tracker_cursor_t& cursor) {
    uint64_t areas = 0;
    while (!cursor.IsEof()) {
        io::ctk::SCtkArea area;
        cursor.GetCurrentArea(area);
        io::ctk::SCtkMoveResult moved;
        cursor.MoveTo(area.endBlock, moved);
        ++areas;
    }
    return areas;
}

// The same area count from the words: set bits of a | b, plus the zero runs (a clear bit whose
// predecessor is set, or bit 0 when it is clear). The bit count is a multiple of 64.
uint64_t ScanAreas(const mask_ptr& a, const mask_ptr& b) {
    const auto* wa = a->GetData();
    const auto* wb = b->GetData();
    const uint64_t words = a->GetDataSize() / 8;
    uint64_t areas = 0;
    uint64_t carry = 1;  // a virtual set bit before block 0
    for (uint64_t i = 0; i < words; ++i) {
        uint64_t x = 0;
        uint64_t y = 0;
        std::memcpy(&x, wa + i * 8, 8);
        std::memcpy(&y, wb + i * 8, 8);
        const uint64_t w = x | y;
        const uint64_t previous = (w << 1) | carry;
        areas +=
            static_cast<uint64_t>(std::popcount(w)) + static_cast<uint64_t>(std::popcount(~w & previous));
        carry = w >> 63;
    }
    return areas;
}

std::string Blob(const mask_ptr& changed, const mask_ptr& empty, uint64_t bits) {
    const auto device = boost::make_shared<blob_dev_t>();
    io::ctk::CCtkInfoBlobSerializer(Merged(changed, empty, bits)).Serialize(device);
    return std::string(device->GetBuffer()->begin(), device->GetBuffer()->end());
}

// The decompressed area stream of a blob (its layout: magic, description, sizes, zlib stream).
std::string AreaStream(const std::string& blob) {
    uint32_t descriptionLength = 0;
    std::memcpy(&descriptionLength, blob.data() + 8, 4);
    const size_t start = 12 + descriptionLength + 24;
    const auto out = boost::make_shared<std::vector<unsigned char>>();
    size_t size = 0;
    util::InflateBlock(blob.data() + start, blob.size() - start, out, size);
    return std::string(out->begin(), out->begin() + static_cast<std::ptrdiff_t>(size));
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t bits = uint64_t{1} << 26;
    std::string base;
    bench::command_line_t line("ctk_bench",
                               "A merged change-tracking cursor walked to its end against a 64-bit word scan "
                               "counting the same\nareas; the walk serialised into an information blob and "
                               "replayed, against python3's zlib at level 9.");
    line.Count("--bits", bits, "blocks of each bitmap, rounded down to a multiple of 64", 64,
               uint64_t{1} << 34)
        .TemporaryFolder("--folder", base, "where python3's input is written, in a folder of its own");
    if (const auto status = line.Parse(argc, argv)) return *status;
    bits = bits / 64 * 64;
    const mask_ptr changed = RunsMask(bits, 0.01, 64, 1);
    const mask_ptr empty = RunsMask(bits, 0.05, 4096, 2);

    uint64_t ourAreas = 0;
    uint64_t scanAreas = 0;
    const auto [ours, scan] = bench::MedianCallTimesByTurns(
        3, std::chrono::milliseconds(50), [&] { ourAreas = WalkAreas(*Merged(changed, empty, bits)); },
        [&] { scanAreas = ScanAreas(changed, empty); });
    std::printf(
        "| blocks | areas (cursor) | areas (scan) | cursor Mareas/s | scan Mareas/s | ratio | cursor CPU ms "
        "| "
        "scan CPU ms |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    std::printf("| %llu | %llu | %llu | %.3f | %.3f | %.2f | %.3f | %.3f |\n\n",
                static_cast<unsigned long long>(bits), static_cast<unsigned long long>(ourAreas),
                static_cast<unsigned long long>(scanAreas),
                static_cast<double>(ourAreas) / ours.seconds / 1e6,
                static_cast<double>(scanAreas) / scan.seconds / 1e6, ours.seconds / scan.seconds,
                ours.cpuSeconds * 1e3, scan.cpuSeconds * 1e3);

    std::string blob;
    const bench::call_time_t serialize = bench::MedianCallTime([&] { blob = Blob(changed, empty, bits); }, 3);
    uint64_t replayed = 0;
    const bench::call_time_t replay = bench::MedianCallTime(
        [&] {
            const auto cursor = io::ctk::CCtkInfoBlobSerializer::Deserialize(
                boost::make_shared<blob_dev_t>(cnt::MakeSharedArray(blob.data(), blob.size())));
            replayed = WalkAreas(*cursor);
        },
        3);
    const std::string stream = AreaStream(blob);

    char pattern[] = "ctk_bench_XXXXXX";
    const std::string folderPattern = base + "/" + pattern;
    std::vector<char> folder(folderPattern.begin(), folderPattern.end());
    folder.push_back('\0');
    if (::mkdtemp(folder.data()) == nullptr) {
        std::perror(("mkdtemp in " + base).c_str());
        return 1;
    }
    const std::string streamPath = std::string(folder.data()) + "/areas.bin";
    std::ofstream(streamPath, std::ios::binary)
        .write(stream.data(), static_cast<std::streamsize>(stream.size()));
    const std::string command =
        "/usr/bin/python3 -c 'import sys, time, zlib\n"
        "s = open(sys.argv[1], \"rb\").read()\n"
        "t, u = time.perf_counter(), time.process_time(); z = zlib.compress(s, level=9)\n"
        "print(time.perf_counter() - t, len(z), time.process_time() - u)' " +
        streamPath;
    double pythonSeconds = 0, pythonCpu = 0;
    unsigned long long pythonSize = 0;
    FILE* python = ::popen(command.c_str(), "r");
    const bool pythonOk = python != nullptr &&
                          std::fscanf(python, "%lf %llu %lf", &pythonSeconds, &pythonSize, &pythonCpu) == 3;
    if (python != nullptr) ::pclose(python);
    std::filesystem::remove_all(folder.data());
    if (!pythonOk) {
        std::fprintf(stderr, "python3 failed\n");
        return 1;
    }

    std::printf(
        "| area stream bytes | blob bytes | python3 zlib level 9 bytes | serialise s | replay s | python3 "
        "compress s | serialise CPU s | replay CPU s | python3 CPU s | replayed areas |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    std::printf("| %zu | %zu | %llu | %.4f | %.4f | %.4f | %.4f | %.4f | %.4f | %llu |\n", stream.size(),
                blob.size(), pythonSize, serialize.seconds, replay.seconds, pythonSeconds,
                serialize.cpuSeconds, replay.cpuSeconds, pythonCpu,
                static_cast<unsigned long long>(replayed));
    return 0;
}
