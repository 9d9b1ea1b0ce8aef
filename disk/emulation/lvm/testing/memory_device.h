#pragma once

#include <boost/make_shared.hpp>
#include <cstring>
#include <string>

#include "core/exc/runtime_exc.h"
#include "disk/core/device.h"

// A device of bytes in memory for the tests of the LVM code: reads and writes out of its bounds
// fail, and it counts the writes it takes. One thread at a time.
namespace lvmtest {

class MemoryDevice : public disklib::IDevice {
public:
    explicit MemoryDevice(size_t size) : bytes(size, '\0') {}
    explicit MemoryDevice(std::string content) : bytes(std::move(content)) {}

    void Read(void* buffer, io::stream_pos_t offset, size_t size) override {
        Check(offset, size);
        std::memcpy(buffer, bytes.data() + offset, size);
    }
    void Write(const void* buffer, io::stream_pos_t offset, size_t size) override {
        Check(offset, size);
        ++writes;
        std::memcpy(bytes.data() + offset, buffer, size);
    }
    void ReadAsync(void* buffer, io::stream_pos_t offset, size_t size,
                   const io::disk::IAsyncIoTask::ptr_t& task) override {
        Read(buffer, offset, size);
        task->Complete();
    }
    void WriteAsync(io::stream_pos_t offset, const buffers::CAnyBufferHolder::ptr_t& holder) override {
        Write(holder->GetData(), offset, holder->GetSize());
    }
    bool IsAsyncIoEnabled() override { return false; }
    io::stream_size_t GetSize() override { return bytes.size(); }
    uint32_t GetLogicalSectorSize() override { return 512; }
    std::string GetPath4Log() override { return "memory device"; }

    std::string bytes;
    size_t writes = 0;

private:
    void Check(io::stream_pos_t offset, size_t size) const {
        if (offset > bytes.size() || size > bytes.size() - offset)
            throw exc::runtime_exc_t("Memory device: [%1] bytes at [%2] lie beyond its [%3] bytes.", size,
                                     offset, bytes.size());
    }
};

inline boost::shared_ptr<MemoryDevice> MakeMemoryDevice(size_t size) {
    return boost::make_shared<MemoryDevice>(size);
}

}  // namespace lvmtest
