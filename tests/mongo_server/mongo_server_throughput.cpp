// Rough read throughput of the test server through a plain libmongoc tailable loop (not a test):
//   mongo_server_throughput [count=32768] [entry size=16384] [rounds=3] [reply batch bytes=16 MiB]
//                           [prebuilt replies=0|1]
#include <mongoc/mongoc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tests/support/mongo_test_server.h"

int main(int argc, char** argv) {
    // Text that is not a number parses as 0, which makes the rounds read nothing.
    const uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 32768;
    const uint32_t size = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 16384;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    testsupport::MongoServerOptions options;
    if (argc > 4) options.batchBytes = std::strtoull(argv[4], nullptr, 10);
    options.prebuiltReplies = argc > 5 && std::atoi(argv[5]) != 0;
    options.oplog.count = count;
    options.oplog.sizes = {size};
    // The server is created before any clock starts, so its construction stays out of the figures.
    testsupport::MongoTestServer server(options);
    mongoc_init();
    mongoc_client_t* client = mongoc_client_new(server.Uri().c_str());
    mongoc_collection_t* oplog = mongoc_client_get_collection(client, "local", "oplog.rs");
    bson_t* opts =
        BCON_NEW("tailable", BCON_BOOL(true), "awaitData", BCON_BOOL(true), "maxAwaitTimeMS", BCON_INT64(1));
    for (int round = 0; round < rounds; ++round) {
        // The lower bound is the same in each round, so each one reads again from the first entry.
        bson_t* filter = BCON_NEW("ts", "{", "$gte", BCON_TIMESTAMP(1700000000, 1), "}");
        const auto start = std::chrono::steady_clock::now();
        // This sends nothing yet; the find goes out with the first mongoc_cursor_next and is part
        // of the measured time.
        mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(oplog, filter, opts, nullptr);
        const bson_t* doc = nullptr;
        uint64_t bytes = 0, docs = 0;
        // The count is tested first, so the loop ends at the last entry without a further call
        // that would wait for data. An error or an empty batch ends it early, and the printed
        // number of entries shows that.
        while (docs < count && mongoc_cursor_next(cursor, &doc)) {
            bytes += doc->len;
            ++docs;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bson_error_t error;
        if (mongoc_cursor_error(cursor, &error)) std::fprintf(stderr, "cursor error: %s\n", error.message);
        // The size is in MiB but the rate in units of 10^6 bytes: 536870912 bytes in one second
        // print as 512.0 MiB and 537 MB/s.
        std::printf("round %d: %llu entries, %.1f MiB in %.3f s: %.0f MB/s\n", round,
                    static_cast<unsigned long long>(docs), bytes / 1048576.0, seconds, bytes / seconds / 1e6);
        mongoc_cursor_destroy(cursor);
        bson_destroy(filter);
    }
    bson_destroy(opts);
    // The collection and the cursors use the client, so they are destroyed before it.
    mongoc_collection_destroy(oplog);
    mongoc_client_destroy(client);
    mongoc_cleanup();
    return 0;
}
