// Native asynchronous reads through the request context against fio's libaio engine, in one run:
// random O_DIRECT reads of 64 KiB and 1 MiB blocks of one file, with 1, 8 and 32 requests in flight,
// for a fixed number of bytes each; then the file device's own ReadAsync (its native-AIO reader, 32
// requests in the kernel by default) with 64 KiB blocks at depth 32. MB/s and IOPS of both sides
// and their ratios (ours / fio's: above 1 is faster).
// Usage: aio_bench [--dir <folder>] [--gib 2] [--read-mib 1024]
//   the file "aio_bench.bin" is made in the folder (the system's temporary folder by default) once
//   and removed at the end.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_files.h"
#include "posix/async/async_io_context.h"
#include "posix/async/linux_async_engine.h"
#include "posix/files/posix_file.h"
#include "threads/synch/sync_queue.h"

namespace {

constexpr uint64_t kMiB = 1048576;

std::string Option(int argc, char** argv, const char* name, const std::string& fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return fallback;
}

// Keeps `depth` reads in flight: a completion hands its buffer back to the submitting thread, which
// issues the next read with it (a callback must not submit: its own slot is freed only after it
// returns).
class read_loop_t {
public:
    using submit_t = std::function<void(char* buffer, uint64_t size, uint64_t offset,
                                        const boost::shared_ptr<io::io_async_task_t>&)>;

    read_loop_t(submit_t submit, uint64_t fileSize, uint64_t block, uint32_t depth)
        : m_submit(std::move(submit)), m_fileSize(fileSize), m_block(block), m_free(depth) {}

    struct task_t : io::io_async_task_t {
        read_loop_t* loop = nullptr;
        char* buffer = nullptr;
        void Complete(uint64_t bytes) override { loop->Done(buffer, bytes); }
        void Failed(const std::exception& e) override {
            std::fprintf(stderr, "read failed: %s\n", e.what());
            loop->Done(buffer, 0);
        }
    };

    void Run(const std::vector<char*>& buffers, uint64_t count) {
        for (char* buffer : buffers)
            m_free.Put(std::move(buffer));
        for (uint64_t issued = 0; issued < count; ++issued) {
            const std::optional<char*> buffer = m_free.TakeFront(Later());
            if (!buffer) throw std::runtime_error("no read completed within a minute");
            auto task = boost::make_shared<task_t>();
            task->loop = this;
            task->buffer = *buffer;
            m_submit(*buffer, m_block, (m_random() % (m_fileSize / m_block)) * m_block, task);
        }
        // Every buffer back: every read done.
        for (size_t i = 0; i < buffers.size(); ++i)
            if (!m_free.TakeFront(Later())) throw std::runtime_error("no read completed within a minute");
    }
    void Done(char* buffer, uint64_t bytes) {
        m_bytes += bytes;
        m_free.Put(std::move(buffer));
    }
    uint64_t Bytes() const { return m_bytes.load(); }

private:
    static synch::TSyncQueue<char*>::time_point_t Later() {
        return synch::TSyncQueue<char*>::clock_t::now() + boost::chrono::minutes(1);
    }

    submit_t m_submit;
    uint64_t m_fileSize, m_block;
    synch::TSyncQueue<char*> m_free;
    std::mt19937_64 m_random{7};
    std::atomic<uint64_t> m_bytes{0};
};

struct figures_t {
    double mbPerSecond = 0;
    double iops = 0;
};

// Keeps depth reads of block bytes in flight through submit until count reads are done.
figures_t Measure(const read_loop_t::submit_t& submit, uint64_t fileSize, uint64_t block, uint32_t depth,
                  uint64_t count) {
    std::vector<char*> buffers;
    for (uint32_t i = 0; i < depth; ++i)
        buffers.push_back(static_cast<char*>(std::aligned_alloc(4096, block)));
    read_loop_t loop(submit, fileSize, block, depth);
    const auto began = std::chrono::steady_clock::now();
    loop.Run(buffers, count);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    for (char* buffer : buffers)
        std::free(buffer);
    return {static_cast<double>(loop.Bytes()) / 1e6 / seconds, static_cast<double>(count) / seconds};
}

figures_t Ours(const std::string& path, uint64_t fileSize, uint64_t block, uint32_t depth, uint64_t count) {
    io::async::OSFileHandle handle(posix::posix_file_t::OpenFile4ReadDirect(path), false);
    auto context = std::make_shared<io::async::CAsyncIoContext>(
        depth, std::make_unique<posix::CLinuxAsyncEngine>(depth));
    std::atomic<bool> stop{false};
    std::thread processor([&] {
        while (!stop)
            context->WaitAndProcess(100);
    });
    const figures_t figures = Measure(
        [&](char* buffer, uint64_t size, uint64_t offset,
            const boost::shared_ptr<io::io_async_task_t>& task) {
            context->ReadAsync(&handle, 1, buffer, size, offset, task);
        },
        fileSize, block, depth, count);
    stop = true;
    processor.join();
    context->TerminateAll();
    return figures;
}

// The file device's ReadAsync on a file opened for direct I/O with asynchronous reads: its reader
// keeps MaxParallelAsyncReadRequestPerFile (32) reads in the kernel.
figures_t OursFile(const std::string& path, uint64_t fileSize, uint64_t block, uint32_t depth,
                   uint64_t count) {
    const auto file = posix::posix_file_t::OpenFile4ReadDirect(path, false, true);
    const figures_t figures = Measure(
        [&](char* buffer, uint64_t size, uint64_t offset,
            const boost::shared_ptr<io::io_async_task_t>& task) {
            file->ReadAsync(buffer, size, offset, task);
        },
        fileSize, block, depth, count);
    if (!file->IsAsyncRead()) std::fprintf(stderr, "aio_bench: the file fell back to synchronous reads\n");
    return figures;
}

// fio's own figures from its terse output: field 7 is the read bandwidth in KiB/s, field 8 the IOPS.
figures_t Fio(const std::string& path, uint64_t block, uint32_t depth, uint64_t count) {
    const std::string command = "fio --name=aio_bench --filename=" + path +
                                " --ioengine=libaio --direct=1 --rw=randread --bs=" + std::to_string(block) +
                                " --iodepth=" + std::to_string(depth) +
                                " --io_size=" + std::to_string(count * block) +
                                " --randrepeat=0 --norandommap --minimal 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run fio");
    std::string output;
    char chunk[4096];
    while (const size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
        output.append(chunk, n);
    ::pclose(pipe);
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t at; (at = output.find(';', start)) != std::string::npos; start = at + 1)
        fields.push_back(output.substr(start, at - start));
    if (fields.size() < 9) throw std::runtime_error("unexpected fio output: " + output);
    return {std::stod(fields[6]) * 1024 / 1e6, std::stod(fields[7])};
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = Option(argc, argv, "--dir", std::filesystem::temp_directory_path().string());
    const uint64_t fileSize = std::stoull(Option(argc, argv, "--gib", "2")) * 1024 * kMiB;
    const uint64_t readBytes = std::stoull(Option(argc, argv, "--read-mib", "1024")) * kMiB;
    const std::string path = dir + "/aio_bench.bin";
    try {
        bench::MakeIncompressibleFile(path, fileSize, 1);
        std::printf("%-8s %5s | %10s %10s | %10s %10s | %8s %8s\n", "block", "depth", "ours MB/s", "fio MB/s",
                    "ours IOPS", "fio IOPS", "MB/s x", "IOPS x");
        for (const uint64_t block : {uint64_t{64 * 1024}, kMiB})
            for (const uint32_t depth : {1u, 8u, 32u}) {
                const uint64_t count = readBytes / block;
                const figures_t ours = Ours(path, fileSize, block, depth, count);
                const figures_t fio = Fio(path, block, depth, count);
                std::printf("%-8s %5u | %10.1f %10.1f | %10.0f %10.0f | %8.2f %8.2f\n",
                            block == kMiB ? "1 MiB" : "64 KiB", depth, ours.mbPerSecond, fio.mbPerSecond,
                            ours.iops, fio.iops, ours.mbPerSecond / fio.mbPerSecond, ours.iops / fio.iops);
            }
        const uint64_t block = 64 * 1024;
        const uint64_t count = readBytes / block;
        const figures_t ours = OursFile(path, fileSize, block, 32, count);
        const figures_t fio = Fio(path, block, 32, count);
        std::printf("file ReadAsync, 64 KiB, depth 32 | %10.1f %10.1f | %10.0f %10.0f | %8.2f %8.2f\n",
                    ours.mbPerSecond, fio.mbPerSecond, ours.iops, fio.iops,
                    ours.mbPerSecond / fio.mbPerSecond, ours.iops / fio.iops);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "aio_bench: %s\n", e.what());
        std::filesystem::remove(path);
        return 1;
    }
    std::filesystem::remove(path);
    return 0;
}
