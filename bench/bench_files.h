#pragma once

#include <cstdint>
#include <string>

namespace bench {

// Writes a file of size bytes (rounded up to 8 MiB) of incompressible bytes, no two 8 MiB chunks
// alike, and syncs it, so that no layer can shortcut the reads of a benchmark. Throws
// std::runtime_error when the file cannot be written.
void MakeIncompressibleFile(const std::string& path, uint64_t size, uint64_t seed);

}  // namespace bench
