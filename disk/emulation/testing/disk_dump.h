#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "disk/core/disk.h"

// Writes any disk to a file for the outside tools that check its format: the file has the disk's
// size, chunks that read as zeros are left as holes, so even a large emulated disk costs only the
// bytes its pieces hold.
namespace disktest {

inline void DumpDiskToSparseFile(io::disk::disk_t& disk, const std::string& path, size_t chunk = 1 << 20) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    const uint64_t size = disk.GetDiskSize();
    std::vector<char> buffer(chunk);
    bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    for (uint64_t at = 0; ok && at < size; at += chunk) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk, size - at));
        disk.Read(at, n, buffer.data());
        if (std::all_of(buffer.begin(), buffer.begin() + n, [](char c) { return c == 0; })) continue;
        ok = ::pwrite(fd, buffer.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
    }
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot write " + path);
}

}  // namespace disktest
