// The plug-in's side of the oplog benchmark: a stand-in host that backs up one oplog range and reads
// every chunk into a buffer of its own (each byte copied once out of the plug-in). One process per
// run, so that its CPU time and peak RSS are its own:
// oplog_bench_host --help lists its arguments.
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
#include "bench/command_line.h"
#include "bench/oplog_plugin_side.h"

int main(int argc, char** argv) {
    bench::plugin_run_t run;
    std::string mode, passwordPath;
    uint64_t port = 0;
    bench::command_line_t line(
        "oplog_bench_host",
        "The plug-in's side of the oplog benchmark (oplog_bench starts it): a stand-in "
        "host that backs up\none oplog range through the plug-in and reads every chunk, "
        "then prints its figures on one RESULT line.");
    line.Argument("library|direct", mode,
                  "the shipped library through its exports, or the same code linked in")
        .Argument("host", run.host, "the server's host")
        .Argument("port", port, "the server's port", 1, 65535)
        .Argument("user", run.user, "the user to log in as")
        .Argument("password file", passwordPath, "a file whose first line is the user's password")
        .Argument("start ts", run.start, "the range's first timestamp (seconds << 32 | increment)")
        .Argument("end ts", run.end, "the range's last timestamp")
        .Argument("chunk bytes", run.chunkSize, "bytes of each chunk the host asks for", 1)
        .Argument("buffer bytes", run.bufferSize, "the processing buffer's bytes; 0: the plug-in's default")
        .Argument("expected bytes", run.expectedBytes, "the oplog bytes the range holds")
        .Argument("scratch folder", run.scratch, "where the host keeps its files");
    if (const auto status = line.Parse(argc, argv)) return *status;
    if (mode != "library" && mode != "direct")
        return line.Refuse("<library|direct> takes library or direct, not \"" + mode + "\"");
    run.port = static_cast<uint32_t>(port);
    std::ifstream passwordFile(passwordPath);
    if (!passwordFile) return line.Refuse("cannot read the password file " + passwordPath);
    std::getline(passwordFile, run.password);
    try {
        bench::run_result_t result;
        if (mode == "library")
            result = bench::RunThroughLibrary(run);
        else
            result = bench::RunDirect(run);
        result.peakRssKiB = bench::PeakRssKiB();
        std::printf("%s\n", result.ToLine().c_str());
        return result.bytes == run.expectedBytes ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
}
