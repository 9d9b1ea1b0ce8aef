// The floor any plug-in must pay: a plain libmongoc tailable await cursor over the oplog range that
// copies each document once into a buffer of the reader's own, as the plug-in copies it into its
// ring. Used by oplog_bench (one process per run, so that its CPU time and peak RSS are its own):
// oplog_bench_raw --help lists its arguments.
// The URI (with the credentials) is read from a file so that it never shows in the process list.
// Timestamps are the 64-bit values (seconds << 32 | increment). It stops once the expected volume
// has arrived, so the server's closing wait is not counted, as for the plug-in.
#include <mongoc/mongoc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_measure.h"
#include "bench/command_line.h"

namespace {

constexpr std::size_t kCopyBuffer = 16u << 20;

int Run(const char* uri, uint64_t start, uint64_t end, uint64_t expectedBytes, uint64_t expectedDocs) {
    std::vector<uint8_t> copy(kCopyBuffer);
    mongoc_client_t* client = mongoc_client_new(uri);
    if (client == nullptr) {
        std::fprintf(stderr, "the URI was refused\n");
        return 2;
    }
    mongoc_collection_t* oplog = mongoc_client_get_collection(client, "local", "oplog.rs");
    bson_t* filter = BCON_NEW(
        "ts", "{", "$gte", BCON_TIMESTAMP(static_cast<uint32_t>(start >> 32), static_cast<uint32_t>(start)),
        "$lte", BCON_TIMESTAMP(static_cast<uint32_t>(end >> 32), static_cast<uint32_t>(end)), "}");
    bson_t* opts = BCON_NEW("tailable", BCON_BOOL(true), "awaitData", BCON_BOOL(true), "maxAwaitTimeMS",
                            BCON_INT64(1000));

    bench::run_result_t result;
    const bench::run_timer_t timer;
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(oplog, filter, opts, nullptr);
    std::size_t at = 0;
    const bson_t* doc = nullptr;
    for (;;) {
        if (!mongoc_cursor_next(cursor, &doc)) break;
        const uint8_t* data = bson_get_data(doc);
        if (at + doc->len > copy.size()) at = 0;
        std::memcpy(copy.data() + at, data, doc->len);
        at += doc->len;
        result.bytes += doc->len;
        ++result.docs;
        if (result.bytes >= expectedBytes && result.docs >= expectedDocs) break;
    }
    timer.Stop(result);
    // One thread and no background work: off the CPU is waiting for the server. Two clock reads per
    // document would cost the floor a sixth of its CPU for small documents.
    result.waitSeconds = std::max(0.0, result.seconds - result.cpuSeconds);
    bson_error_t error;
    const bool failed = mongoc_cursor_error(cursor, &error);
    if (failed) std::fprintf(stderr, "cursor error: %s\n", error.message);
    mongoc_cursor_destroy(cursor);
    bson_destroy(opts);
    bson_destroy(filter);
    mongoc_collection_destroy(oplog);
    mongoc_client_destroy(client);
    result.peakRssKiB = bench::PeakRssKiB();
    std::printf("%s\n", result.ToLine().c_str());
    return failed || result.bytes != expectedBytes ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string uriPath;
    uint64_t start = 0, end = 0, expectedBytes = 0, expectedDocs = 0;
    bench::command_line_t line("oplog_bench_raw",
                               "The floor of the oplog benchmark (oplog_bench starts it): a plain libmongoc "
                               "tailable await cursor\nover the oplog range that copies each document once, "
                               "then prints its figures on one RESULT line.");
    line.Argument("uri file", uriPath, "a file whose first line is the server's URI with the credentials")
        .Argument("start ts", start, "the range's first timestamp (seconds << 32 | increment)")
        .Argument("end ts", end, "the range's last timestamp")
        .Argument("expected bytes", expectedBytes, "the oplog bytes the range holds")
        .Argument("expected docs", expectedDocs, "the documents the range holds");
    if (const auto status = line.Parse(argc, argv)) return *status;
    std::ifstream uriFile(uriPath);
    std::string uri;
    if (!std::getline(uriFile, uri)) return line.Refuse("cannot read a URI from " + uriPath);
    mongoc_init();
    const int rc = Run(uri.c_str(), start, end, expectedBytes, expectedDocs);
    mongoc_cleanup();
    return rc;
}
