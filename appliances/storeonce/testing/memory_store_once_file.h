#pragma once

// A StoreOnce file held in memory, for the tests of the file-system back-end. Header only.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "appliances/storeonce/store_once_file.h"

namespace storeoncetest {

// An object in memory. Transfers above 1 MiB are only recorded (buffers untouched), so calls of
// several GiB cost nothing; the write answer can be cut short to play a failing appliance.
class memory_file_t : public storeonce::IStoreOnceFile {
public:
    uint64_t Write(uint64_t offset, uint64_t size, const void* data) override {
        writes.push_back({offset, size});
        const uint64_t n = std::min(size, writeLimit);
        if (size <= kTouched) {
            if (bytes.size() < offset + n) bytes.resize(offset + n);
            std::memcpy(bytes.data() + offset, data, n);
        }
        return n;
    }
    uint64_t Read(uint64_t offset, void* buffer, uint64_t size) override {
        reads.push_back({offset, size});
        if (size > kTouched) return size;
        if (offset >= bytes.size()) return 0;
        const uint64_t n = std::min<uint64_t>(size, bytes.size() - offset);
        std::memcpy(buffer, bytes.data() + offset, n);
        return n;
    }
    uint64_t ReadFromParent(const storeonce::store_once_path_ptr&, uint64_t, void*, uint64_t) override {
        return 0;
    }
    uint64_t AsyncReadFromParent(const storeonce::store_once_path_ptr&, uint64_t, void*, uint64_t) override {
        return 0;
    }
    void Flush() override {
        ++flushes;
        if (failFlush) throw std::runtime_error("flush refused");
    }
    uint64_t GetSize() override { return bytes.size(); }
    void SetSize(uint64_t size) override { bytes.resize(size); }
    std::string GetDescription() override { return "memory"; }
    void InsertWIPExtent(uint64_t offset, uint64_t size) override {
        wips.push_back({offset, size});
        bytes.resize(std::max<uint64_t>(bytes.size(), offset + size));
    }
    void WriteSynthetic(uint64_t, const storeonce::store_once_path_ptr&, uint64_t, uint64_t) override {}
    void Touch() override {}

    static constexpr uint64_t kTouched = 1 << 20;
    std::vector<unsigned char> bytes;
    std::vector<std::pair<uint64_t, uint64_t>> reads, writes, wips;
    uint64_t writeLimit = UINT64_MAX;
    int flushes = 0;
    bool failFlush = false;
};

}  // namespace storeoncetest
