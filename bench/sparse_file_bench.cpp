// The sparse memory file against a tmpfs file doing the same work, in one run: writes of 4 KiB
// blocks (in file order, then in a shuffled order with every other block left a hole) followed by
// reading the whole range back in 4 KiB reads; ours through CSparseMemoryFileObject::WriteAt/ReadAt,
// the baseline through pwrite/pread on a file in /dev/shm. Times of both sides and their ratio (ours
// / tmpfs: below 1 is faster) and the CPU time of each: the medians of three runs of each side, taken by
// turns.
// Its options and their defaults: sparse_file_bench --help.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/command_line.h"
#include "bench/micro_timer.h"
#include "fs/filesys/sparse_memory_file.h"

namespace {

constexpr uint32_t kBlock = 4096;

// Elapsed and CPU seconds of the writes and of the reads.
struct timing_t {
    double write = 0;
    double read = 0;
    double writeCpu = 0;
    double readCpu = 0;
};

timing_t Ours(const std::vector<uint64_t>& order, uint64_t blocks) {
    filesys::CSparseMemoryFileObject file(L"bench");
    std::vector<char> buffer(kBlock, 'x');
    double cpu = bench::ProcessCpuNow();
    auto began = std::chrono::steady_clock::now();
    for (const uint64_t block : order) {
        buffer[0] = static_cast<char>(block);
        file.WriteAt(block * kBlock, buffer.data(), kBlock);
    }
    timing_t timing;
    timing.write = bench::SecondsOf(began);
    timing.writeCpu = bench::ProcessCpuNow() - cpu;
    cpu = bench::ProcessCpuNow();
    began = std::chrono::steady_clock::now();
    uint64_t sum = 0;
    for (uint64_t block = 0; block < blocks; ++block) {
        if ((block + 1) * kBlock > file.GetSize()) break;
        file.ReadAt(block * kBlock, buffer.data(), kBlock);
        sum += static_cast<unsigned char>(buffer[0]);
    }
    timing.read = bench::SecondsOf(began);
    timing.readCpu = bench::ProcessCpuNow() - cpu;
    if (sum == 1) std::printf(" ");
    return timing;
}

timing_t Tmpfs(const std::string& dir, const std::vector<uint64_t>& order, uint64_t blocks) {
    const std::string path = dir + "/sparse_file_bench.bin";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    std::vector<char> buffer(kBlock, 'x');
    double cpu = bench::ProcessCpuNow();
    auto began = std::chrono::steady_clock::now();
    for (const uint64_t block : order) {
        buffer[0] = static_cast<char>(block);
        if (::pwrite(fd, buffer.data(), kBlock, static_cast<off_t>(block * kBlock)) != kBlock)
            throw std::runtime_error("pwrite failed");
    }
    timing_t timing;
    timing.write = bench::SecondsOf(began);
    timing.writeCpu = bench::ProcessCpuNow() - cpu;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    cpu = bench::ProcessCpuNow();
    began = std::chrono::steady_clock::now();
    uint64_t sum = 0;
    for (uint64_t block = 0; block < blocks && static_cast<off_t>((block + 1) * kBlock) <= size; ++block) {
        if (::pread(fd, buffer.data(), kBlock, static_cast<off_t>(block * kBlock)) != kBlock)
            throw std::runtime_error("pread failed");
        sum += static_cast<unsigned char>(buffer[0]);
    }
    timing.read = bench::SecondsOf(began);
    timing.readCpu = bench::ProcessCpuNow() - cpu;
    ::close(fd);
    ::unlink(path.c_str());
    if (sum == 1) std::printf(" ");
    return timing;
}

// The median of each figure of the runs.
timing_t MedianOf(const std::vector<timing_t>& runs) {
    const auto median = [&](double timing_t::*figure) {
        std::vector<double> values;
        for (const timing_t& run : runs)
            values.push_back(run.*figure);
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    return {median(&timing_t::write), median(&timing_t::read), median(&timing_t::writeCpu),
            median(&timing_t::readCpu)};
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t blocks = 262144;
    std::string dir = "/dev/shm";
    bench::command_line_t line(
        "sparse_file_bench",
        "4 KiB writes into the sparse memory file, in file order and shuffled with every "
        "other block a hole,\nthen 4 KiB reads of the whole range, against pwrite and "
        "pread of the same pattern on a file in --dir.");
    line.Count("--blocks", blocks, "4 KiB blocks of the range", 2, uint64_t{1} << 22)
        .Folder("--dir", dir, "where the baseline's file is made: tmpfs, so that both sides stay in memory");
    if (const auto status = line.Parse(argc, argv)) return *status;
    std::vector<uint64_t> sequential(blocks);
    std::iota(sequential.begin(), sequential.end(), 0);
    std::vector<uint64_t> shuffled;
    for (uint64_t block = 0; block < blocks; block += 2)
        shuffled.push_back(block);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(5));
    try {
        std::printf("%-22s | %9s %9s %7s | %9s %9s %7s | %9s %9s %9s %9s\n", "pattern (4 KiB blocks)",
                    "ours wr s", "tmpfs wr", "ratio", "ours rd s", "tmpfs rd", "ratio", "ours wCPU",
                    "tmpfs wCPU", "ours rCPU", "tmpfs rCPU");
        for (const auto& [name, order] :
             {std::pair{"sequential", &sequential}, std::pair{"shuffled, holes", &shuffled}}) {
            // Three runs of each side by turns, the first changing from run to run; the medians count.
            std::vector<timing_t> oursRuns, tmpfsRuns;
            for (int run = 0; run < 3; ++run)
                for (int turn = 0; turn < 2; ++turn) {
                    if ((turn + run) % 2 == 0)
                        oursRuns.push_back(Ours(*order, blocks));
                    else
                        tmpfsRuns.push_back(Tmpfs(dir, *order, blocks));
                }
            const timing_t ours = MedianOf(oursRuns), tmpfs = MedianOf(tmpfsRuns);
            std::printf("%-22s | %9.5f %9.5f %7.2f | %9.5f %9.5f %7.2f | %9.5f %9.5f %9.5f %9.5f\n", name,
                        ours.write, tmpfs.write, ours.write / tmpfs.write, ours.read, tmpfs.read,
                        ours.read / tmpfs.read, ours.writeCpu, tmpfs.writeCpu, ours.readCpu, tmpfs.readCpu);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sparse_file_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
