/*
 * Fills one 8 MiB buffer from a seeded generator and writes it over and over, so the random bytes
 * are made once however large the file is.
 */
#include "bench/bench_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

namespace bench {

void MakeIncompressibleFile(const std::string& path, uint64_t size, uint64_t seed) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    std::vector<char> chunk(8 << 20);
    std::mt19937_64 random(seed);
    for (size_t i = 0; i + 8 <= chunk.size(); i += 8) {
        const uint64_t value = random();
        std::memcpy(chunk.data() + i, &value, 8);
    }
    // Only whole chunks are written: a size of 20 MiB takes three writes and gives 24 MiB, and 0
    // leaves an empty file.
    for (uint64_t done = 0; done < size; done += chunk.size()) {
        chunk[0] = static_cast<char>(done / chunk.size());
        if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path);
        }
    }
    ::fsync(fd);
    ::close(fd);
}

}  // namespace bench
