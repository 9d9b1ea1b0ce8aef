#include "bench/fio_run.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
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

fio_figures_t RunFio(const std::string& path, const std::string& rw, uint64_t block, uint32_t depth,
                     uint64_t bytes, uint64_t seed) {
    const std::string output =
        CaptureOutput("fio --name=bench --filename=" + path + " --ioengine=libaio --direct=1 --rw=" + rw +
                      " --bs=" + std::to_string(block) + " --iodepth=" + std::to_string(depth) +
                      " --io_size=" + std::to_string(bytes) + " --randseed=" + std::to_string(seed) +
                      " --norandommap --minimal 2>/dev/null");
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t at; (at = output.find(';', start)) != std::string::npos; start = at + 1)
        fields.push_back(output.substr(start, at - start));
    // Terse version 3: the read status begins at field 6 (1-based), the write status at field 47,
    // each with KiB, KiB/s, IOPS and runtime in ms; user and system CPU % of the runtime are fields
    // 88 and 89.
    if (fields.size() < 89) throw std::runtime_error("unexpected fio output: " + output);
    const size_t status = rw.find("write") != std::string::npos ? 46 : 5;
    fio_figures_t figures;
    figures.mbPerSecond = std::stod(fields[status + 1]) * 1024 / 1e6;
    figures.iops = std::stod(fields[status + 2]);
    const double runtimeSeconds = std::stod(fields[status + 3]) / 1000;
    figures.cpuSeconds = (std::stod(fields[87]) + std::stod(fields[88])) / 100 * runtimeSeconds;
    return figures;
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
