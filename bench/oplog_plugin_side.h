#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bench/bench_measure.h"
#include "cmdargs/command_args.h"

namespace bench {

// One backup of an oplog range by the plug-in, as the benchmark asks for it.
struct plugin_run_t {
    std::string host;
    uint32_t port = 0;
    std::string user;
    std::string password;
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t chunkSize = 0;
    uint64_t bufferSize = 0;  // 0: what the plug-in derives from the server
    uint64_t expectedBytes = 0;
    std::string scratch;  // a folder of the run's own (the plug-in's log and temporary files)
};

// Writes the "AddConnection" arguments for the run's server into `args`: SCRAM, the oplog read
// from "local".
void SetConnectionArgs(const plugin_run_t& run, pqx::CPQXCommandArgs& args);

// Through the shipped library's exports, as the backup agent does it.
run_result_t RunThroughLibrary(const plugin_run_t& run);
// The same queue, enumerator and chunk stream linked into this process.
run_result_t RunDirect(const plugin_run_t& run);

// The bytes of every chunk copied into one reused buffer of the reader.
inline constexpr std::size_t kReadPiece = 1u << 20;

// Counts the BSON documents of a byte stream fed in pieces that may split a document anywhere
// (a document starts with its length as a little-endian int32).
class document_counter_t {
public:
    void Feed(const uint8_t* data, std::size_t size);
    uint64_t Documents() const { return m_documents; }

private:
    uint64_t m_documents = 0;
    uint64_t m_rest = 0;    // bytes of the current document still to come
    uint32_t m_length = 0;  // length bytes gathered so far, little-endian
    unsigned m_lengthBytes = 0;
};

}  // namespace bench
