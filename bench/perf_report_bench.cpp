// Converting a large performance log into its text report, against a parser of the same file in
// Python's standard library (mmap and struct, writing one text line per record, timed inside Python so
// that the interpreter's start is not counted), in one run.
// Its options and their defaults: perf_report_bench --help.

#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/command_line.h"
#include "bench/fio_run.h"
#include "bench/micro_timer.h"
#include "perf/perf_log_converter.h"
#include "perf/perf_log_format.h"

namespace {

// Builds a synthetic log in memory record by record, writes it to a folder of its own, then times
// two readers on that same file over three rounds. Every record goes through Put, a header
// followed by its payload, and the payloads are runs of one tag byte and its value, which the
// Python script walks. The log and the script must be on disk before the first round. Each round
// prints one table row, and the folder goes at the end or when the Python side fails.
void Put(std::vector<unsigned char>& out, uint64_t tick, uint32_t thread, uint32_t id,
         const std::vector<unsigned char>& payload) {
    perf::SPerfRecordHeader header;
    header.tick = tick;
    header.threadTag = thread;
    header.id = id;
    // Counts the payload alone, not the header: the Python reader steps 20 + size bytes to reach
    // the next record, so a wrong value here would shift everything after it.
    header.dataSize = static_cast<uint32_t>(payload.size());
    // The header is serialised into raw bytes rather than copied as a struct, so padding and
    // member order in memory do not reach the file.
    unsigned char raw[perf::kPerfRecordHeaderSize];
    perf::StorePerfRecordHeader(header, raw);
    out.insert(out.end(), raw, raw + sizeof(raw));
    out.insert(out.end(), payload.begin(), payload.end());
}

// Two tagged integers in 10 bytes: tag 0 at offsets 0 and 5, each followed by its 4-byte value.
// The values start at the odd offset 1 and at 6, hence memcpy instead of a store through an int
// pointer.
std::vector<unsigned char> Ints(int32_t a, int32_t b) {
    std::vector<unsigned char> p(10);
    p[0] = 0;
    std::memcpy(&p[1], &a, 4);
    p[5] = 0;
    std::memcpy(&p[6], &b, 4);
    return p;
}

// A restore command whose reading thread seeks and reads, the way the file layer logs it.
void Generate(const std::string& path, size_t records) {
    std::vector<unsigned char> log;
    // An estimate that spares regrowth: a read or seek record takes 20 + 10 = 30 bytes in the
    // layout the Python side reads, just under 32.
    log.reserve(records * 32);
    // Tag 3 opens a string that runs to its zero byte; tag 4 opens an 8-byte value. With the
    // 18-character name the payload is 1 + 18 + 1 + 1 + 8 = 29 bytes.
    std::vector<unsigned char> start = {3};
    const std::string name = "restoreDiskContent";
    start.insert(start.end(), name.begin(), name.end());
    start.push_back(0);
    start.push_back(4);
    const uint64_t time = 116444736000000000ull;
    start.insert(start.end(), reinterpret_cast<const unsigned char*>(&time),
                 reinterpret_cast<const unsigned char*>(&time) + 8);
    Put(log, 1, 7, 0x0401, start);
    Put(log, 2, 9, 0x0501, {});
    uint64_t tick = 10;
    // Each pass adds two records, 40 ticks apart, and the next pair begins 50 ticks after the
    // last: 10 and 50, then 60 and 100. Adding 3 to i, instead of taking it from the unsigned
    // count, cannot wrap for a small count.
    for (size_t i = 0; i + 3 < records; i += 2) {
        Put(log, tick, 9, 0x0103, Ints(5, 65536));
        Put(log, tick + 40, 9, 0x0104, Ints(5, 0));
        tick += 50;
    }
    Put(log, tick, 7, 0x0402, start);
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before either side opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(log.data()), static_cast<std::streamsize>(log.size()));
}

// Prints the elapsed and the CPU seconds of its own work, from opening the log to closing its output,
// so that the interpreter's start is not counted, as our side has none.
const char* const kPythonParser = R"(
import mmap, struct, sys, time
began, cpu = time.perf_counter(), time.process_time()
with open(sys.argv[1], 'rb') as f, open(sys.argv[2], 'w') as out:
    m = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    at, end = 0, len(m)
    while end - at >= 20:
        tick, ident, size, thread = struct.unpack_from('<qIII', m, at)
        if at + 20 + size > end: break
        p, stop = at + 20, at + 20 + size
        fields = ['%16d' % tick, '%10d' % struct.unpack('<i', struct.pack('<I', thread))[0], '%-45d' % ident]
        while p < stop:
            tag = m[p]; p += 1
            if tag == 0: fields.append('%10d' % struct.unpack_from('<i', m, p)[0]); p += 4
            elif tag == 1 or tag == 4: fields.append(str(struct.unpack_from('<Q', m, p)[0])); p += 8
            elif tag == 2: fields.append(str(struct.unpack_from('<i', m, p)[0] != 0)); p += 4
            elif tag == 3:
                e = m.find(b'\0', p, stop)
                e = stop if e < 0 else e
                fields.append(m[p:e].decode(errors='replace')); p = min(e + 1, stop)
            else: break
        out.write('|'.join(fields) + '|\n')
        at = stop
print(time.perf_counter() - began, time.process_time() - cpu)
)";

}  // namespace

int main(int argc, char** argv) {
    uint64_t records = 1000000;
    std::string base;
    bench::command_line_t line(
        "perf_report_bench",
        "ConvertPerfLog of a generated performance log into its text report, against a "
        "python3 parser of\nthe same file (mmap and struct) that writes one text line "
        "per record.");
    // The minimum of 4 is the smallest count for which Generate's loop runs at all (0 + 3 < 4).
    line.Count("--records", records, "records of the generated log", 4, uint64_t{1} << 32)
        .TemporaryFolder("--folder", base,
                         "where the log and the reports are written, in a folder of its own");
    if (const auto status = line.Parse(argc, argv)) return *status;
    std::string pattern = base + "/perf_report_bench.XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and the folder's real name
    // is known only after it succeeds.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror(("mkdtemp in " + base).c_str());
        return 1;
    }
    const std::string folder = pattern;
    const std::string log = folder + "/log.bin";
    Generate(log, records);
    const std::string script = folder + "/parse.py";
    std::ofstream(script) << kPythonParser;

    std::printf(
        "| records | MB | ConvertPerfLog s | python3 mmap/struct s | ratio | ConvertPerfLog CPU s | python3 "
        "CPU "
        "s |\n|---:|---:|---:|---:|---:|---:|---:|\n");
    // Three rounds, the first side changing from round to round.
    for (int round = 0; round < 3; ++round) {
        double ours = 0, oursCpu = 0, python = 0, pythonCpu = 0;
        for (int turn = 0; turn < 2; ++turn) {
            // Rounds 0 and 2 start with ConvertPerfLog, round 1 with Python. The two turns differ
            // in parity, so both sides run once in every round and all four figures are set before
            // the row is printed.
            if ((turn + round) % 2 == 0) {
                const double cpuBefore = bench::ProcessCpuNow();
                const auto began = std::chrono::steady_clock::now();
                perf::ConvertPerfLog(log, folder + "/ours.txt");
                ours = bench::SecondsOf(began);
                oursCpu = bench::ProcessCpuNow() - cpuBefore;
                continue;
            }
            const std::string command =
                "/usr/bin/python3 " + script + " " + log + " " + folder + "/python.txt";
            try {
                std::istringstream figures(bench::CaptureOutput(command));
                // The script prints elapsed seconds, then CPU seconds, and they are read in that
                // order. Output without two numbers is handled like a failed run.
                if (!(figures >> python >> pythonCpu)) throw std::runtime_error("no figures");
            } catch (const std::exception& e) {
                std::fprintf(stderr, "python3 failed: %s\n", e.what());
                std::filesystem::remove_all(folder);
                return 1;
            }
        }
        // MB are decimal, and a ratio below 1 means ConvertPerfLog was faster: 0.5 s against 2.0 s
        // gives 0.250.
        std::printf("| %llu | %.1f | %.4f | %.4f | %.3f | %.4f | %.4f |\n",
                    static_cast<unsigned long long>(records),
                    static_cast<double>(std::filesystem::file_size(log)) / 1e6, ours, python, ours / python,
                    oursCpu, pythonCpu);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
