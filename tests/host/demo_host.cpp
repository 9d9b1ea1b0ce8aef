// The demo host: drives the plug-in library the way the backup agent does and prints what it
// sees. With --out it backs up an oplog range into a folder; see --help.

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tests/host/backup/backup_summary_json.h"
#include "tests/host/backup/demo_options.h"
#include "tests/host/backup/oplog_backup_run.h"
#include "tests/host/plugin_host.h"

namespace {

// Prints and then clears, so each call shows only what was logged since the last one.
void PrintHostLog(testhost::plugin_host_t& host) {
    for (const testhost::log_line_t& line : host.LogLines())
        std::cout << "  host log [" << line.level << "] " << line.text << "\n";
    host.ClearLog();
}

std::string Mib(uint64_t bytes) {
    char text[32];
    // Binary units: 1572864 bytes print as "1.5 MiB".
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

std::string MbPerSecond(uint64_t bytes, double seconds) {
    char text[32];
    // Decimal megabytes, unlike Mib: 50000000 bytes in 2 seconds are 25.0 MB/s. Without a measured
    // time the rate prints as 0.0 instead of dividing by zero.
    std::snprintf(text, sizeof text, "%.1f MB/s",
                  seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0);
    return text;
}

// The host log as the demo shows it: warnings and errors always, information only when asked.
void PrintHostWarnings(testhost::plugin_host_t& host) {
    for (const testhost::log_line_t& line : host.LogLines())
        if (line.level < 2) std::cout << "  host log [" << line.level << "] " << line.text << "\n";
    // Clears the lines that were filtered out as well, so they do not turn up in a later print.
    host.ClearLog();
}

// Returns 0 when the plug-in's statistics agree with what was read and 1 when they do not.
// Failures of the backup itself leave as exceptions, which main reports.
int RunBackup(testhost::plugin_host_t& host, const testhost::demo_options_t& options) {
    const testhost::connection_options_t& c = options.connection;
    testhost::folder_sink_t sink(options.outDir);
    testhost::backup_events_t events;
    // The hooks capture locals of this function by reference. That holds because RunOplogBackup
    // calls them while this frame is still alive.
    events.connected = [&](const std::string& id) {
        std::cout << "connection " << id << " added: " << c.host
                  << (c.port ? ":" + std::to_string(c.port) : "") << ", " << c.authMechanism
                  << (c.tls ? " over TLS" : " over plain TCP") << "\n";
        PrintHostWarnings(host);
    };
    events.queueCreated = [&](const testhost::created_queue_t& queue) {
        std::cout << "queue " << queue.fileEnumId << " created: oplog from "
                  << testhost::OplogTsText(options.queue.start) << " to "
                  << testhost::OplogTsText(options.queue.end) << ", chunks of at least "
                  << Mib(options.queue.chunkMinSize) << ", into " << sink.Folder() << "\n";
        for (const std::string& warning : queue.warnings)
            std::cout << "  warning: " << testhost::OplogWarningMessage(warning) << "\n";
        PrintHostWarnings(host);
    };
    events.fileRead = [&](const testhost::chunk_file_t& file, const testhost::read_totals_t& totals) {
        // quiet silences only these per-file lines. The flush at the end makes each line appear
        // while a long backup is still running.
        if (!options.quiet)
            std::cout << "  file " << totals.files << ": " << file.name << "  " << Mib(file.size)
                      << "  (total " << Mib(totals.bytes) << ", " << totals.documents << " documents, "
                      << MbPerSecond(totals.bytes, totals.seconds) << ")" << std::endl;
    };

    const testhost::backup_run_result_t run =
        testhost::RunOplogBackup(host, options.connection, options.queue, sink, events);
    // Shows what was logged after the queue was created, including the reading and the clean-up.
    PrintHostWarnings(host);

    // Two independent accounts are compared from here on: the sizes the plug-in reports after the
    // stop and the bytes the reader counted.
    uint64_t statBytes = 0;
    for (const testhost::result_file_info_t& file : run.stats)
        statBytes += file.size;
    // front() and back() must not be called on an empty list. With no files both values are 0, so
    // an empty backup passes the check below only when the last timestamp is 0 too.
    const uint64_t firstTs = run.stats.empty() ? 0 : run.stats.front().beginTs;
    const uint64_t lastChunkTs = run.stats.empty() ? 0 : run.stats.back().endTs;
    std::cout << "queue finished: statistics of " << run.stats.size() << " files, " << statBytes
              << " bytes; last timestamp " << testhost::OplogTsText(run.lastTs) << "\n";
    // File count, byte sum and last timestamp must all agree. The timestamp is compared with the
    // end of the last record, so the order of the statistics matters.
    if (run.stats.size() != run.totals.files || statBytes != run.totals.bytes || run.lastTs != lastChunkTs) {
        std::cout << "the statistics do not match what was read: " << run.totals.files << " files, "
                  << run.totals.bytes << " bytes read\n";
        return 1;
    }

    std::cout << "\nSummary\n"
              << "  folder       " << sink.Folder() << "\n"
              << "  files        " << run.totals.files << "\n"
              << "  bytes        " << run.totals.bytes << " (" << Mib(run.totals.bytes) << ")\n"
              << "  documents    " << run.totals.documents << "\n"
              << "  throughput   " << MbPerSecond(run.totals.bytes, run.totals.seconds) << " ("
              << run.totals.seconds << " s)\n"
              << "  first ts     " << testhost::OplogTsText(firstTs) << "\n"
              << "  last ts      " << testhost::OplogTsText(run.lastTs) << "\n";

    // Comes after the mismatch return, so a backup whose statistics disagree writes no summary
    // file.
    if (!options.summaryJson.empty()) {
        std::ofstream json(options.summaryJson, std::ios::trunc);
        json << testhost::BackupSummaryJson(run, sink.Folder());
        // Closing flushes the buffer, so a write that fails only then, such as on a full disk, is
        // still seen by the test below. A file that could not be opened ends up there as well.
        json.close();
        if (!json) throw std::runtime_error("cannot write " + options.summaryJson);
    }
    return 0;
}

}  // namespace

// Exit codes: 2 for options that cannot be parsed, 1 for a failure or a statistics mismatch, 0
// otherwise, help included.
int main(int argc, char** argv) {
    testhost::demo_options_t options;
    try {
        options = testhost::ParseDemoOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::cerr << "zu_demo_host: " << e.what() << "\n(see zu_demo_host --help)" << std::endl;
        return 2;
    }
    if (options.help) {
        std::cout << testhost::DemoUsage();
        return 0;
    }
    const std::string library =
        options.library.empty() ? testhost::plugin_library_t::DefaultPath() : options.library;
    try {
        // Constructed inside the try block, so a library that cannot be loaded ends in a message
        // and exit code 1.
        testhost::plugin_host_t host(library);
        std::cout << "loaded " << library << " (" << host.Library().ResolvedNames().size() << " exports at "
                  << testhost::kPluginApiVersion << ")\n";

        host.Init();
        std::cout << "initialised\n";
        PrintHostLog(host);

        const testhost::host_text_t version = host.GetPluginVersion();
        std::cout << "version: " << version.text << " (" << version.size << " bytes)\n";
        const testhost::host_text_t className = host.GetPluginClassName();
        std::cout << "class name: " << className.text << " (" << className.size << " bytes)\n";
        PrintHostLog(host);

        int status = 0;
        // Without an output folder the run only loads, initialises, prints version and class name,
        // and releases.
        if (!options.outDir.empty()) status = RunBackup(host, options);

        // Also reached after a statistics mismatch; the status is returned only once the plug-in
        // has been released.
        host.Release();
        std::cout << "released\n";
        return status;
    } catch (const std::exception& e) {
        std::cerr << "zu_demo_host: " << e.what() << std::endl;
        return 1;
    }
}
