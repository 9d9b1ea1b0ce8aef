// The oplog benchmark: the plug-in (through the stand-in host) against a plain libmongoc tailable
// loop, on the same test server and the same oplog, for several document sizes and two processing
// buffers. Run by scripts/bench; prints a Markdown table (bench/README.md explains the columns).
// Its options and their defaults: oplog_bench --help.
// Each side runs in a process of its own (its CPU time and peak RSS are its own); the runs of one
// size take turns (raw, default buffer, tight buffer, the first changing from round to round), and
// the median of --reps rounds is shown.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_measure.h"
#include "bench/command_line.h"
#include "tests/support/mongo_test_server.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr uint32_t kStartSecs = 1700000000;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGiB = kMiB * 1024.0;

// libmongoc reads each reply into a buffer of its own (32 MiB for a full 16 MiB batch), above
// glibc's largest dynamic mmap threshold, so with glibc's defaults every batch is mapped, faulted
// in page by page and unmapped again, on both sides alike, and that rather than the server or the
// plug-in sets the pace. "tuned" keeps such buffers in the heap for both sides (one arena, so that
// the producer thread's replies are kept too); "glibc" leaves glibc's defaults.
constexpr const char* kTunedMalloc =
    "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=268435456:glibc.malloc.trim_threshold=1073741824:"
    "glibc.malloc.arena_max=1";

struct options_t {
    std::string via = "direct";
    std::vector<uint64_t> sizes = {256, 4096, 65536, 1048576};
    uint64_t mib = 1024;
    uint64_t reps = 3;
    uint64_t chunkMib = 16;
    uint64_t tightMib = 48;
    std::string malloc = "tuned";
};

struct config_t {
    std::string name;
    uint64_t bufferBytes;  // 0: the plug-in's default
};

std::string Sibling(const char* argv0, const std::string& name) {
    const std::string self = argv0;
    const std::size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + name;
}

// Runs one side in a process of its own, under the allocator settings of the run.
bench::run_result_t RunSide(const options_t& o, const std::vector<std::string>& sideArgv) {
    std::vector<std::string> argv = sideArgv;
    if (o.malloc == "tuned") argv.insert(argv.begin(), {"env", kTunedMalloc});
    const testsupport::CommandResult r = testsupport::RunCommand(argv);
    if (r.exitCode != 0)
        throw std::runtime_error(sideArgv[0] + " failed (" + std::to_string(r.exitCode) + "): " + r.err +
                                 r.out);
    return bench::ParseResult(r.out);
}

// The run with the median throughput.
bench::run_result_t Median(std::vector<bench::run_result_t> runs) {
    std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.seconds < b.seconds; });
    return runs[runs.size() / 2];
}

std::string SizeText(uint32_t size) {
    if (size >= (1u << 20) && size % (1u << 20) == 0) return std::to_string(size >> 20) + " MiB";
    if (size >= 1024 && size % 1024 == 0) return std::to_string(size >> 10) + " KiB";
    return std::to_string(size) + " B";
}

std::string WaitText(double seconds) {
    if (seconds < 0) return "n/a";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

void PrintRow(uint32_t size, const config_t& config, const bench::run_result_t& raw,
              const bench::run_result_t& plugin) {
    const double rawMBs = raw.bytes / raw.seconds / 1e6;
    const double plugMBs = plugin.bytes / plugin.seconds / 1e6;
    const double rawCpu = raw.cpuSeconds / (raw.bytes / kGiB);
    const double plugCpu = plugin.cpuSeconds / (plugin.bytes / kGiB);
    std::printf(
        "| %s | %s | %.1f | %.1f | %.3f | %.0f | %.0f | %.3f | %.3f | %.3f | %.0f | %.0f | %+.0f | %.2f | %s "
        "| %s "
        "|\n",
        SizeText(size).c_str(), config.name.c_str(), rawMBs, plugMBs, plugMBs / rawMBs,
        raw.docs / raw.seconds, plugin.docs / plugin.seconds, rawCpu, plugCpu, plugCpu / rawCpu,
        raw.peakRssKiB / 1024.0, plugin.peakRssKiB / 1024.0,
        (static_cast<double>(plugin.peakRssKiB) - raw.peakRssKiB) / 1024.0, raw.waitSeconds,
        WaitText(plugin.waitSeconds).c_str(), WaitText(plugin.producerWaitSeconds).c_str());
    std::fflush(stdout);
}

void Bench(const options_t& o, const char* argv0) {
    testsupport::TempDir scratch("zu-oplog-bench");
    const std::string raw = Sibling(argv0, "oplog_bench_raw");
    const std::string host = Sibling(argv0, "oplog_bench_host");
    const std::string user = "bench";
    const std::string password = "bench-oplog-secret";
    const std::string passwordFile = scratch / "password";
    std::ofstream(passwordFile) << password << "\n";
    const std::vector<config_t> configs = {{"default", 0}, {"tight", o.tightMib << 20}};

    std::printf(
        "plug-in through: %s; %llu MiB of oplog per size; chunks of %llu MiB; median of %d rounds; "
        "allocator: %s\n\n",
        o.via.c_str(), static_cast<unsigned long long>(o.mib), static_cast<unsigned long long>(o.chunkMib),
        static_cast<int>(o.reps), o.malloc.c_str());
    std::printf(
        "| doc size | buffer | raw MB/s | plug-in MB/s | ratio | raw docs/s | plug-in docs/s | raw CPU s/GiB "
        "| "
        "plug-in CPU s/GiB | CPU ratio | raw peak RSS MiB | host peak RSS MiB | host - raw MiB | raw wait s "
        "| "
        "consumer wait s | producer wait s |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);

    for (const uint64_t size64 : o.sizes) {
        const auto size = static_cast<uint32_t>(size64);
        testsupport::MongoServerOptions server;
        server.users = {{user, password, "admin", {"SCRAM-SHA-256"}}};
        server.scramIterations = 4096;
        server.prebuiltReplies = true;
        server.oplog.count = (o.mib << 20) / size;
        server.oplog.sizes = {size};
        server.oplog.startSecs = kStartSecs;
        // Spread over several seconds: the host's "CreateOplogQueue" wants the range's end second
        // after its start second.
        server.oplog.perSecond = static_cast<uint32_t>(std::max<uint64_t>(1, server.oplog.count / 8));
        testsupport::MongoTestServer mongo(server);
        const testsupport::MongoServerInfo info = mongo.Info();
        const uint64_t start = testsupport::MongoTs(kStartSecs, 1);
        const std::string uriFile = scratch / "uri";
        std::ofstream(uriFile) << mongo.Uri(user, password, "authMechanism=SCRAM-SHA-256") << "\n";

        const std::vector<std::string> rawArgs = {raw,
                                                  uriFile,
                                                  std::to_string(start),
                                                  std::to_string(info.lastTs),
                                                  std::to_string(info.oplogBytes),
                                                  std::to_string(info.oplogCount)};
        RunSide(o, rawArgs);  // builds the server's replies once; not counted
        std::vector<bench::run_result_t> raws;
        std::map<std::string, std::vector<bench::run_result_t>> plugins;
        // The sides of a round: the raw loop, then the plug-in with each buffer. They take turns, the
        // first of them changing from round to round.
        const size_t sides = 1 + configs.size();
        for (int round = 0; round < static_cast<int>(o.reps); ++round)
            for (size_t turn = 0; turn < sides; ++turn) {
                const size_t side = (turn + static_cast<size_t>(round)) % sides;
                if (side == 0) {
                    raws.push_back(RunSide(o, rawArgs));
                    continue;
                }
                const config_t& config = configs[side - 1];
                const std::string folder =
                    scratch / (config.name + std::to_string(size) + "_" + std::to_string(round));
                testsupport::RunCommand({"mkdir", "-p", folder});
                plugins[config.name].push_back(RunSide(
                    o, {host, o.via, mongo.Host(), std::to_string(mongo.Port()), user, passwordFile,
                        std::to_string(start), std::to_string(info.lastTs), std::to_string(o.chunkMib << 20),
                        std::to_string(config.bufferBytes), std::to_string(info.oplogBytes), folder}));
            }
        const bench::run_result_t rawMedian = Median(raws);
        for (const config_t& config : configs)
            PrintRow(size, config, rawMedian, Median(plugins[config.name]));
    }
}

}  // namespace

int main(int argc, char** argv) {
    options_t o;
    bench::command_line_t line("oplog_bench",
                               "The plug-in backing up an oplog range through the stand-in host, against a "
                               "plain libmongoc\ntailable loop over the same range of the project's test "
                               "server, for several document sizes and\ntwo processing buffers. Every side "
                               "is a process of its own (oplog_bench_host, oplog_bench_raw).");
    line.Choice("--via", o.via, {"direct", "library"},
                "direct: the plug-in's queue linked in; library: the shipped library through its exports")
        .Counts("--sizes", o.sizes, "the documents' sizes in bytes, one server run each", 141, 16u << 20)
        .Count("--mib", o.mib, "MiB of oplog per size", 1, 1 << 20)
        .Count("--reps", o.reps, "rounds of the sides, by turns; the median counts", 1, 1000)
        .Count("--chunk-mib", o.chunkMib, "MiB of each chunk the host asks for", 1, 1024)
        .Count("--tight-mib", o.tightMib, "MiB of the tight processing buffer", 1, 1 << 20)
        .Choice("--malloc", o.malloc, {"tuned", "glibc"},
                "tuned: both sides keep libmongoc's reply buffers in the heap; glibc: glibc's defaults");
    if (const auto status = line.Parse(argc, argv)) return *status;
    for (const uint64_t size : o.sizes)
        if (size > o.mib << 20)
            return line.Refuse("a document of " + std::to_string(size) + " bytes does not fit in --mib " +
                               std::to_string(o.mib));
    try {
        Bench(o, argv[0]);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "oplog_bench: %s\n", e.what());
        return 1;
    }
}
