#pragma once

#include <boost/make_shared.hpp>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/util/little_endian.h"
#include "disk/core/device.h"
#include "disk/core/testing/image_files.h"
#include "disk/emulation/gpt_structs.h"
#include "tests/support/python_oracle.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

// Image files made by the tools that own the formats, held as devices in memory for the layout
// readers, and written back for the tools to judge the rewrites.
namespace layouttest {

// The bytes of an image as a device of any logical sector size. Requests outside the bytes fail,
// so a reader can never be handed bytes past the image.
class MemoryDevice : public disklib::IDevice {
public:
    MemoryDevice(std::string content, uint32_t sectorSize) : bytes(std::move(content)), sector(sectorSize) {}

    void Read(void* buffer, io::stream_pos_t offset, size_t size) override {
        Check(offset, size);
        ++reads;
        std::memcpy(buffer, bytes.data() + offset, size);
    }
    void Write(const void* buffer, io::stream_pos_t offset, size_t size) override {
        Check(offset, size);
        writes.push_back(offset);
        std::memcpy(bytes.data() + offset, buffer, size);
    }
    void ReadAsync(void*, io::stream_pos_t, size_t, const io::disk::IAsyncIoTask::ptr_t&) override {
        throw std::logic_error("no asynchronous reads");
    }
    void WriteAsync(io::stream_pos_t, const buffers::CAnyBufferHolder::ptr_t&) override {
        throw std::logic_error("no asynchronous writes");
    }
    bool IsAsyncIoEnabled() override { return false; }
    io::stream_size_t GetSize() override { return bytes.size(); }
    uint32_t GetLogicalSectorSize() override { return sector; }
    std::string GetPath4Log() override { return "memory image"; }

    std::string bytes;
    uint32_t sector;
    int reads = 0;
    std::vector<uint64_t> writes;

private:
    void Check(uint64_t offset, size_t size) const {
        if (offset > bytes.size() || size > bytes.size() - offset)
            throw std::out_of_range("request beyond the image: " + std::to_string(offset) + "+" +
                                    std::to_string(size));
    }
};

inline boost::shared_ptr<MemoryDevice> Device(std::string bytes, uint32_t sectorSize = 512) {
    return boost::make_shared<MemoryDevice>(std::move(bytes), sectorSize);
}

// Runs a tool and fails the test when it fails.
inline std::string Run(const std::vector<std::string>& argv, const std::string& input = "") {
    const auto result = testsupport::RunCommand(argv, input);
    EXPECT_EQ(result.exitCode, 0) << argv[0] << ": " << result.err << result.out;
    return result.out;
}

// A sparse image file of size bytes, returned by path.
inline std::string NewImage(const testsupport::TempDir& dir, const std::string& name, uint64_t size) {
    const std::string path = dir / name;
    Run({"truncate", "-s", std::to_string(size), path});
    return path;
}

// sfdisk's partitions: "start|size|type|bootable|uuid|name" per partition (sectors).
inline std::vector<std::string> SfdiskPartitions(const std::string& image) {
    const std::string json = Run({"sfdisk", "-J", image});
    const auto view = testsupport::RunPython(R"(import json, sys
t = json.load(sys.stdin)["partitiontable"]
print(t.get("id", ""))
for p in t.get("partitions", []):
    print("|".join([str(p["start"]), str(p["size"]), p["type"], str(p.get("bootable", False)), p.get("uuid", ""), p.get("name", "")]))
)",
                                             {}, json);
    EXPECT_EQ(view.exitCode, 0) << view.err;
    return testsupport::SplitLines(view.out);
}

// Seals the GPT whose header lies at headerLba again: the CRC of the entry array it points at (when
// that array lies inside the bytes), then the header's own CRC (when its size field is usable), so
// that a reader gets past both checksums to whatever was edited.
inline void ResealGpt(std::string& image, uint64_t sectorSize, uint64_t headerLba) {
    namespace gptfmt = disklib::emulation::disk::gpt;
    if (headerLba >= image.size() / sectorSize || sectorSize < gptfmt::kHeaderSize) return;
    auto* header = reinterpret_cast<uint8_t*>(image.data()) + headerLba * sectorSize;
    const uint64_t entriesLba = util::ReadLittleEndian64(header + 72);
    const uint64_t arraySize =
        uint64_t{util::ReadLittleEndian32(header + 80)} * util::ReadLittleEndian32(header + 84);
    if (entriesLba < image.size() / sectorSize && arraySize <= image.size() - entriesLba * sectorSize)
        util::WriteLittleEndian32(header + 88,
                                  gptfmt::Crc32(image.data() + entriesLba * sectorSize, arraySize));
    const uint32_t headerSize = util::ReadLittleEndian32(header + 12);
    if (headerSize >= gptfmt::kHeaderSize && headerSize <= sectorSize)
        util::WriteLittleEndian32(header + gptfmt::kHeaderCrcOffset,
                                  gptfmt::SHeader::ComputeCrc(header, headerSize));
}

inline std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace layouttest
