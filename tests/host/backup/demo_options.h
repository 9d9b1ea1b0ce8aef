#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/host/backup/oplog_commands.h"

namespace testhost {

// The command line of the demo host (zu_demo_host). Secrets never come from the command line,
// where every user of the machine can read them: a password comes from an environment variable
// or a file.
struct demo_options_t {
    std::string library;  // empty: the built library
    bool help = false;
    // Without an output folder the host only loads, initialises and releases the plug-in.
    std::string outDir;
    connection_options_t connection;
    queue_options_t queue;
    std::string summaryJson;  // empty: none
    bool quiet = false;       // no line per file
};

// Reads a secret: the environment and files are handed in so tests need neither.
struct secret_sources_t {
    std::function<std::optional<std::string>(const std::string&)> getEnv;
    std::function<std::string(const std::string&)> readFile;  // throws when the file cannot be read
    static secret_sources_t System();
};

// Throws std::invalid_argument with a text for the user on a bad command line.
demo_options_t ParseDemoOptions(const std::vector<std::string>& args,
                                const secret_sources_t& secrets = secret_sources_t::System());

std::string DemoUsage();

// "16MiB", "64KiB", "1GiB", "4096": a byte count. Throws std::invalid_argument.
uint64_t ParseByteCount(const std::string& text);
// "secs" or "secs:inc": an oplog timestamp. Throws std::invalid_argument.
uint64_t ParseOplogTs(const std::string& text);

}  // namespace testhost
