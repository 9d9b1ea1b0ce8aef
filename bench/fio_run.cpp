#include "bench/fio_run.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace bench {

std::string CaptureOutput(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::string output;
    char chunk[4096];
    while (const size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
        output.append(chunk, n);
    if (::pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
    return output;
}

namespace {

// One fio job of libaio O_DIRECT transfers with the job's own options; write tells which status of the
// terse output holds its figures.
fio_figures_t RunFioJob(const std::string& options, uint32_t depth, bool write) {
    const std::string output =
        CaptureOutput("fio --name=bench --ioengine=libaio --direct=1 --iodepth=" + std::to_string(depth) +
                      " " + options + " --minimal 2>/dev/null");
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t at; (at = output.find(';', start)) != std::string::npos; start = at + 1)
        fields.push_back(output.substr(start, at - start));
    // Terse version 3: the read status begins at field 6 (1-based), the write status at field 47,
    // each with KiB, KiB/s, IOPS and runtime in ms; user and system CPU % of the runtime are fields
    // 88 and 89.
    if (fields.size() < 89) throw std::runtime_error("unexpected fio output: " + output);
    const size_t status = write ? 46 : 5;
    fio_figures_t figures;
    figures.bytes = std::stoull(fields[status]) * 1024;
    figures.mbPerSecond = std::stod(fields[status + 1]) * 1024 / 1e6;
    figures.iops = std::stod(fields[status + 2]);
    const double runtimeSeconds = std::stod(fields[status + 3]) / 1000;
    figures.cpuSeconds = (std::stod(fields[87]) + std::stod(fields[88])) / 100 * runtimeSeconds;
    return figures;
}

}  // namespace

fio_figures_t RunFio(const std::string& path, const std::string& rw, uint64_t block, uint32_t depth,
                     uint64_t bytes) {
    return RunFioJob("--filename=" + path + " --rw=" + rw + " --bs=" + std::to_string(block) +
                         " --io_size=" + std::to_string(bytes),
                     depth, rw.find("write") != std::string::npos);
}

fio_figures_t ReplayReads(const std::string& path, const std::vector<uint64_t>& offsets, uint64_t block,
                          uint32_t depth) {
    // A log names its file by an absolute path, and its fields are separated by white space.
    const std::string file = std::filesystem::absolute(path).string();
    if (file.find_first_of(" \t\n") != std::string::npos)
        throw std::runtime_error("fio cannot replay reads of a path with white space: " + file);
    const std::string log = file + ".iolog." + std::to_string(::getpid());
    struct remove_t {
        const std::string& path;
        ~remove_t() {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    } removeLog{log};
    {
        std::ofstream out(log);
        out << "fio version 2 iolog\n" << file << " add\n" << file << " open\n";
        const std::string read = file + " read ";
        const std::string length = " " + std::to_string(block) + "\n";
        for (const uint64_t offset : offsets)
            out << read << offset << length;
        out << file << " close\n";
        out.close();
        if (!out) throw std::runtime_error("cannot write the fio log " + log);
    }
    return RunFioJob("--read_iolog=" + log + " --replay_no_stall=1", depth, false);
}

double DdSeconds(const std::string& operands) {
    // dd's summary goes to its standard error: "<n> bytes (...) copied, <s> s, <rate>", in the C
    // locale's numbers.
    const std::string summary = CaptureOutput("LC_ALL=C dd " + operands + " 2>&1 >/dev/null");
    const size_t at = summary.rfind("copied, ");
    if (at == std::string::npos) throw std::runtime_error("dd reported no time: " + summary);
    return std::stod(summary.substr(at + 8));
}

call_time_t DdRun(const std::string& operands) {
    const double cpuBefore = ChildrenCpuSeconds();
    const double seconds = DdSeconds(operands);
    return {seconds, ChildrenCpuSeconds() - cpuBefore};
}

std::vector<uint64_t> RandomOffsets(uint64_t seed, uint64_t count, uint64_t fileSize, uint64_t block) {
    std::mt19937_64 random(seed);
    std::vector<uint64_t> offsets(count);
    for (auto& offset : offsets)
        offset = random() % (fileSize / block) * block;
    return offsets;
}

double ChildrenCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double Best(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

}  // namespace bench
