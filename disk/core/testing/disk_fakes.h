#pragma once

#include <boost/make_shared.hpp>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "disk/core/async_io_disk.h"
#include "disk/core/device.h"
#include "disk/core/disk.h"

// Disks, devices and tasks that keep their bytes in memory and record the calls they get, for the
// tests of what wraps disks and devices. One thread at a time, except RecordingTask.
namespace disktest {

inline std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

// A disk of bytes in memory; every call is recorded as "Name(args)".
class FakeDisk : public io::disk::disk_t {
public:
    explicit FakeDisk(size_t size, std::string name = "fake disk")
        : bytes(Pattern(size)), m_name(std::move(name)) {}

    void Read(io::stream_pos_t offset, size_t size, void* buffer) override {
        calls.push_back("Read(" + std::to_string(offset) + "," + std::to_string(size) + ")");
        if (!readFailure.empty()) throw exc::runtime_exc_t(readFailure);
        if (foreignReadFailure) throw 42;
        std::memcpy(buffer, bytes.data() + offset, size);
    }
    void Write(io::stream_pos_t offset, size_t size, const void* buffer) override {
        calls.push_back("Write(" + std::to_string(offset) + "," + std::to_string(size) + ")");
        bytes.replace(offset, size, static_cast<const char*>(buffer), size);
    }
    io::stream_size_t GetDiskSize() override { return bytes.size(); }
    std::string GetPath4Log() override { return m_name; }
    io::stream_size_t TryGetDiskSize() override { return bytes.size() + 1; }
    io::ctk::ctk_tracker_cursor_t::ptr_t TryCreateTracker(
        io::stream_size_t diskSize, size_t blockSize, const io::ctk::ICtkSpec::ptr_t& spec,
        const io::ctk::tracker_context_ptr_t& context) override {
        calls.push_back("TryCreateTracker(" + std::to_string(diskSize) + "," + std::to_string(blockSize) +
                        ")");
        seenSpec = spec;
        seenContext = context;
        return cursor;
    }
    io::disk::ranges_ptr_t TryCreateUnaccountedChangesMatrix(const io::ctk::ICtkSpec::ptr_t&) override {
        calls.push_back("TryCreateUnaccountedChangesMatrix");
        return unaccounted;
    }
    io::disk::disk_reader_ptr_t TryCreateReader(uint64_t first, uint64_t second,
                                                const boost::shared_ptr<void>& context,
                                                uint64_t third) override {
        calls.push_back("TryCreateReader(" + std::to_string(first) + "," + std::to_string(second) + "," +
                        std::to_string(third) + ")");
        seenContext = context;
        return {};
    }
    void OnUpdateFailed(const synch::completion_port_ptr_t&) override { calls.push_back("OnUpdateFailed"); }
    void Resize(io::stream_size_t newSize) override {
        calls.push_back("Resize(" + std::to_string(newSize) + ")");
        bytes.resize(newSize);
    }
    bool IsManualExpandRequired() override { return true; }
    uint32_t GetLogicalSectorSize() override { return 4096; }
    cnt::CBlocksBitMask::ptr_t TryCreateDefinedBlockMask(size_t blockSize) override {
        calls.push_back("TryCreateDefinedBlockMask(" + std::to_string(blockSize) + ")");
        return mask;
    }

    std::string bytes;
    std::vector<std::string> calls;
    std::string readFailure;          // a non-empty text makes Read throw it
    bool foreignReadFailure = false;  // Read throws something that is no exception class
    io::ctk::ctk_tracker_cursor_t::ptr_t cursor;
    cnt::CBlocksBitMask::ptr_t mask;
    io::disk::ranges_ptr_t unaccounted;
    io::ctk::ICtkSpec::ptr_t seenSpec;
    boost::shared_ptr<void> seenContext;

private:
    std::string m_name;
};

// Lets a test tell the flushable disk's Flush from the asynchronous face's, which one class would
// otherwise serve with one function.
class FlushableSide : public io::disk::flushable_disk_t {
public:
    void Flush() override { FlushDisk(); }
    virtual void FlushDisk() = 0;
};
class AsyncSide : public io::disk::IAsyncIoDisk {
public:
    void Flush() override { FlushFace(); }
    virtual void FlushFace() = 0;
};

// A flushable disk with an asynchronous face whose answers the test sets; its asynchronous reads
// are recorded and completed at once, its writes land in the bytes.
class FakeAsyncDisk : public FlushableSide, public AsyncSide {
public:
    explicit FakeAsyncDisk(size_t size) : inner(size) {}

    void Read(io::stream_pos_t o, size_t s, void* b) override { inner.Read(o, s, b); }
    void Write(io::stream_pos_t o, size_t s, const void* b) override { inner.Write(o, s, b); }
    io::stream_size_t GetDiskSize() override { return inner.GetDiskSize(); }
    std::string GetPath4Log() override { return "async disk"; }
    io::stream_size_t TryGetDiskSize() override { return inner.TryGetDiskSize(); }
    io::ctk::ctk_tracker_cursor_t::ptr_t TryCreateTracker(io::stream_size_t d, size_t b,
                                                          const io::ctk::ICtkSpec::ptr_t& s,
                                                          const io::ctk::tracker_context_ptr_t& c) override {
        return inner.TryCreateTracker(d, b, s, c);
    }
    io::disk::ranges_ptr_t TryCreateUnaccountedChangesMatrix(const io::ctk::ICtkSpec::ptr_t& s) override {
        return inner.TryCreateUnaccountedChangesMatrix(s);
    }
    io::disk::disk_reader_ptr_t TryCreateReader(uint64_t a, uint64_t b, const boost::shared_ptr<void>& c,
                                                uint64_t d) override {
        return inner.TryCreateReader(a, b, c, d);
    }
    void OnUpdateFailed(const synch::completion_port_ptr_t& p) override { inner.OnUpdateFailed(p); }
    void Resize(io::stream_size_t n) override { inner.Resize(n); }
    bool IsManualExpandRequired() override { return false; }
    uint32_t GetLogicalSectorSize() override { return 512; }
    cnt::CBlocksBitMask::ptr_t TryCreateDefinedBlockMask(size_t b) override {
        return inner.TryCreateDefinedBlockMask(b);
    }
    bool IsFlushSupported() override { return flushSupported; }
    void FlushDisk() override { inner.calls.push_back("Flush(disk)"); }

    uint32_t GetPreReadBufSize() override { return 65536; }
    size_t GetPreReadBufSizeFor(size_t requested) override { return requested * 2; }
    uint32_t GetPreReadQueueDepth() override { return 8; }
    bool IsAsyncIoEnabled() override { return asyncEnabled; }
    void ReadAsync(io::stream_pos_t offset, size_t size, void* buffer,
                   const io::disk::IAsyncIoTask::ptr_t& task) override {
        inner.calls.push_back("ReadAsync(" + std::to_string(offset) + "," + std::to_string(size) + ")");
        std::memcpy(buffer, inner.bytes.data() + offset, size);
        task->Complete();
    }
    void WriteAsync(io::stream_pos_t offset, const buffers::CAnyBufferHolder::ptr_t& holder) override {
        inner.calls.push_back("WriteAsync(" + std::to_string(offset) + "," +
                              std::to_string(holder->GetSize()) + ")");
        inner.bytes.replace(offset, holder->GetSize(), holder->GetData(), holder->GetSize());
    }
    void FlushFace() override { inner.calls.push_back("Flush(face)"); }

    FakeDisk inner;
    bool asyncEnabled = true;
    bool flushSupported = false;
};

// A device of bytes in memory without an asynchronous face.
class FakeDevice : public disklib::IDevice {
public:
    explicit FakeDevice(size_t size, std::string name = "fake device")
        : bytes(Pattern(size)), name(std::move(name)) {}

    void Read(void* buffer, io::stream_pos_t offset, size_t size) override {
        calls.push_back("Read(" + std::to_string(offset) + "," + std::to_string(size) + ")");
        std::memcpy(buffer, bytes.data() + offset, size);
    }
    void Write(const void* buffer, io::stream_pos_t offset, size_t size) override {
        calls.push_back("Write(" + std::to_string(offset) + "," + std::to_string(size) + ")");
        bytes.replace(offset, size, static_cast<const char*>(buffer), size);
    }
    void ReadAsync(void*, io::stream_pos_t, size_t, const io::disk::IAsyncIoTask::ptr_t&) override {
        throw std::logic_error("FakeDevice has no asynchronous reads");
    }
    void WriteAsync(io::stream_pos_t, const buffers::CAnyBufferHolder::ptr_t&) override {
        throw std::logic_error("FakeDevice has no asynchronous writes");
    }
    bool IsAsyncIoEnabled() override { return false; }
    io::stream_size_t GetSize() override {
        calls.push_back("GetSize");
        return bytes.size();
    }
    io::stream_size_t TryGetSize() override { return io::kUnknownSize; }
    uint32_t GetLogicalSectorSize() override { return 4096; }
    std::string GetPath4Log() override { return name; }

    std::string bytes;
    std::string name;
    std::vector<std::string> calls;
};

// A device with an asynchronous face whose answers the test sets.
class FakeAsyncDevice : public FakeDevice, public io::disk::IAsyncIoDisk {
public:
    explicit FakeAsyncDevice(size_t size) : FakeDevice(size, "async device") {}

    void ReadAsync(void* buffer, io::stream_pos_t offset, size_t size,
                   const io::disk::IAsyncIoTask::ptr_t& task) override {
        ReadAsync(offset, size, buffer, task);
    }
    void WriteAsync(io::stream_pos_t offset, const buffers::CAnyBufferHolder::ptr_t& holder) override {
        calls.push_back("WriteAsync(" + std::to_string(offset) + "," + std::to_string(holder->GetSize()) +
                        ")");
        bytes.replace(offset, holder->GetSize(), holder->GetData(), holder->GetSize());
    }
    bool IsAsyncIoEnabled() override { return asyncEnabled; }
    uint32_t GetPreReadBufSize() override { return 1 << 20; }
    size_t GetPreReadBufSizeFor(size_t requested) override { return requested + 1; }
    uint32_t GetPreReadQueueDepth() override { return 6; }
    void ReadAsync(io::stream_pos_t offset, size_t size, void* buffer,
                   const io::disk::IAsyncIoTask::ptr_t& task) override {
        calls.push_back("ReadAsync(" + std::to_string(offset) + "," + std::to_string(size) + ")");
        std::memcpy(buffer, bytes.data() + offset, size);
        task->Complete();
    }
    void Flush() override { calls.push_back("Flush"); }

    bool asyncEnabled = true;
};

// Records how it was told: "complete" or "failed: <what>", one entry per call.
class RecordingTask : public io::disk::IAsyncIoTask {
public:
    void Complete() override { outcomes.push_back("complete"); }
    void Failed(const std::exception& e) override { outcomes.push_back(std::string("failed: ") + e.what()); }
    std::vector<std::string> outcomes;
};

}  // namespace disktest
