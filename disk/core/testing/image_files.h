#pragma once

#include <fstream>
#include <iterator>
#include <random>
#include <string>

// Image files of known content for the tests of disks over files.
namespace disktest {

// size bytes of a fixed pseudo-random sequence chosen by seed.
inline std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

inline void WriteImage(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadImage(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace disktest
