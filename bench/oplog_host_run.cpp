// The plug-in's side of the oplog benchmark: a stand-in host that backs up one oplog range and reads
// every chunk into a buffer of its own (each byte copied once out of the plug-in). One process per
// run, so that its CPU time and peak RSS are its own:
//   oplog_bench_host <library|direct> <host> <port> <user> <password file> <start ts> <end ts>
//                    <chunk bytes> <buffer bytes, 0: the plug-in's default> <expected bytes>
//                    <scratch folder>
// "library" drives the shipped libZuMongoPluginDll.so through its exports (AddConnection,
// CreateOplogQueue, the file enumerator and the file reads); "direct" runs the same queue,
// enumerator and chunk stream linked in, for a look behind the C boundary. It stops timing once the
// expected volume has been read, so the server's closing wait is not counted, as for the raw loop.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_measure.h"
#include "bench/oplog_plugin_side.h"

int main(int argc, char** argv) {
    if (argc != 12) {
        std::fprintf(stderr,
                     "usage: %s <library|direct> <host> <port> <user> <password file> <start ts> <end ts> "
                     "<chunk bytes> <buffer bytes> <expected bytes> <scratch folder>\n",
                     argv[0]);
        return 2;
    }
    bench::plugin_run_t run;
    run.host = argv[2];
    run.port = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    run.user = argv[4];
    std::ifstream passwordFile(argv[5]);
    std::getline(passwordFile, run.password);
    run.start = std::strtoull(argv[6], nullptr, 10);
    run.end = std::strtoull(argv[7], nullptr, 10);
    run.chunkSize = std::strtoull(argv[8], nullptr, 10);
    run.bufferSize = std::strtoull(argv[9], nullptr, 10);
    run.expectedBytes = std::strtoull(argv[10], nullptr, 10);
    run.scratch = argv[11];
    try {
        const std::string mode = argv[1];
        bench::run_result_t result;
        if (mode == "library")
            result = bench::RunThroughLibrary(run);
        else if (mode == "direct")
            result = bench::RunDirect(run);
        else
            throw std::invalid_argument("unknown mode " + mode);
        result.peakRssKiB = bench::PeakRssKiB();
        std::printf("%s\n", result.ToLine().c_str());
        return result.bytes == run.expectedBytes ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
}
