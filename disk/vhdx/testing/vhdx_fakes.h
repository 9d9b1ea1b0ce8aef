#pragma once

// Fakes for the VHDX engine's tests: a file held in memory that records its calls, a partition
// that records its calls, and a disk-library request that counts what it is told.

#include <algorithm>
#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <cstring>
#include <string>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "disk/vhdx/base/file_partition.h"
#include "fs/filesys/filesys_object.h"
#include "io/devices/disk_async_io_task.h"

namespace disklib::vhdx::testing {

constexpr uint64_t kMiB = 1048576;

// A file in memory. Writes, flushes and asynchronous reads are recorded as "W offset length",
// "F" and "A offset length", resizes as "S size". A write may be cut short or fail at chosen
// offsets; asynchronous reads may be held back until the test completes them.
class memory_file_t : public filesys::filesys_object_t {
public:
    uint64_t DoGetSize() override {
        if (failSize) throw exc::runtime_exc_t("size refused");
        return data.size();
    }
    uint32_t DoRead(uint64_t offset, void* buffer, uint32_t length) override {
        if (offset >= data.size()) return 0;
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(length, data.size() - offset));
        std::memcpy(buffer, data.data() + offset, n);
        return n;
    }
    uint32_t DoWrite(uint64_t offset, const void* bytes, uint32_t length) override {
        calls.push_back("W " + std::to_string(offset) + " " + std::to_string(length));
        if (std::find(failWritesAt.begin(), failWritesAt.end(), offset) != failWritesAt.end())
            throw exc::runtime_exc_t("write refused");
        const uint32_t n = length > shortBy ? length - shortBy : 0;
        if (data.size() < offset + n) data.resize(offset + n);
        std::memcpy(data.data() + offset, bytes, n);
        return n;
    }
    // Recorded as "S size" when resizable; otherwise refused as by a file object that cannot.
    void DoResize(uint64_t size) override {
        if (!resizable) filesys::filesys_object_t::DoResize(size);
        calls.push_back("S " + std::to_string(size));
        data.resize(size);
    }
    void DoFlush() override { calls.push_back("F"); }
    std::string ToString() const override { return "memory file"; }
    void ReadAsync(uint64_t offset, void* buffer, uint32_t length,
                   const boost::shared_ptr<io::io_async_task_t>& task) override {
        calls.push_back("A " + std::to_string(offset) + " " + std::to_string(length));
        if (holdAsync) {
            held.push_back({offset, buffer, length, task});
            return;
        }
        task->Complete(DoRead(offset, buffer, length));
    }

    struct held_read_t {
        uint64_t offset;
        void* buffer;
        uint32_t length;
        boost::shared_ptr<io::io_async_task_t> task;
    };

    std::vector<uint8_t> data;
    std::vector<std::string> calls;
    uint32_t shortBy = 0;
    bool failSize = false;
    bool holdAsync = false;
    bool resizable = false;
    std::vector<uint64_t> failWritesAt;  // writes at these offsets fail
    std::vector<held_read_t> held;
};

// A disk-library request that counts its completions and keeps the first failure's text.
class counting_parent_t : public io::disk::IAsyncIoTask {
public:
    void Complete() override {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        ++completed;
    }
    void Failed(const std::exception& e) override {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        if (failed++ == 0) failure = e.what();
    }
    int Outcomes() const {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        return completed + failed;
    }

    int completed = 0;
    int failed = 0;
    std::string failure;

private:
    mutable boost::mutex m_mutex;
};

// A partition over memory that records "R offset length", "W offset length" and "F".
class recording_partition_t : public base::IVhdxPartition {
public:
    void Read(uint64_t offset, void* buffer, uint32_t length) override {
        calls.push_back("R " + std::to_string(offset) + " " + std::to_string(length));
        memory.Read(offset, buffer, length);
    }
    void Write(uint64_t offset, const void* data, uint32_t length) override {
        calls.push_back("W " + std::to_string(offset) + " " + std::to_string(length));
        if (failWrites) throw exc::runtime_exc_t("write refused");
        memory.Write(offset, data, length);
    }
    void ReadAsync(uint64_t offset, void* buffer, uint32_t length,
                   const base::async_request_ptr_t& request) override {
        calls.push_back("A " + std::to_string(offset) + " " + std::to_string(length));
        memory.ReadAsync(offset, buffer, length, request);
    }
    void Flush() override { calls.push_back("F"); }
    uint64_t GetSize() override { return size ? size : memory.GetSize(); }

    base::CMemCachedPartition memory;
    std::vector<std::string> calls;
    uint64_t size = 0;  // reported instead of the memory's when set
    bool failWrites = false;
};

}  // namespace disklib::vhdx::testing
