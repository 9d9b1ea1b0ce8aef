#pragma once

// Files for the VHDX tests: images made and written by qemu, a block turned back into a hole, the
// scheme of a new disk, and a new file of ours made a differencing disk that names its parent.

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "disk/core/testing/image_files.h"
#include "disk/vhdx/detail/vhdx_scheme.h"
#include "disk/vhdx/testing/vhdx_fakes.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace disklib::vhdx::testing {

// A new image made by qemu-img in dir ("-o" options such as "subformat=dynamic"); returns its path.
inline std::string QemuMade(const testsupport::TempDir& dir, const std::string& name,
                            const std::string& options, const std::string& size) {
    const std::string path = dir / name;
    const auto made =
        testsupport::RunCommand({"qemu-img", "create", "-q", "-f", "vhdx", "-o", options, path, size});
    EXPECT_EQ(0, made.exitCode) << made.err;
    return path;
}

// Runs each qemu-io command ("write -P 0x11 0 4k") on the image.
inline void QemuWrite(const std::string& path, const std::vector<std::string>& commands) {
    std::vector<std::string> argv = {"qemu-io", "-f", "vhdx"};
    for (const auto& c : commands) {
        argv.push_back("-c");
        argv.push_back(c);
    }
    argv.push_back(path);
    const auto run = testsupport::RunCommand(argv);
    EXPECT_EQ(0, run.exitCode) << run.out << run.err;
}

// Turns payload block k of a file with 1 MiB blocks (qemu's or ours) back into "not present", leaving its
// old bytes where they were: a hole in the middle of the file that the next allocation reuses.
inline void DropBlockKeepingItsBytes(const std::string& path, uint64_t k) {
    const std::string bytes = disktest::ReadImage(path);
    const std::string batGuid("\x66\x77\xC2\x2D\x23\xF6\x00\x42\x9D\x64\x11\x5E\x9B\xFD\x4A\x08", 16);
    const size_t table = 192 * 1024;
    ASSERT_EQ("regi", bytes.substr(table, 4));
    uint32_t count = 0;
    std::memcpy(&count, bytes.data() + table + 8, 4);
    for (uint32_t i = 0; i < count && i < 2047; ++i) {
        const size_t entry = table + 16 + i * 32;
        if (bytes.compare(entry, 16, batGuid) != 0) continue;
        uint64_t batOffset = 0;
        std::memcpy(&batOffset, bytes.data() + entry + 16, 8);
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        const uint64_t notPresent = 0;
        file.seekp(static_cast<std::streamoff>(batOffset + k * 8));  // below the first bitmap entry
        file.write(reinterpret_cast<const char*>(&notPresent), 8);
        return;
    }
    FAIL() << "no BAT region in " << path;
}

// A disk of 512-byte logical sectors with no payload block in use.
inline boost::shared_ptr<detail::CVhdxScheme> CreateScheme(uint64_t capacity, uint32_t type,
                                                           uint64_t blockSize = 32 * kMiB) {
    auto scheme = boost::make_shared<detail::CVhdxScheme>();
    scheme->FromString("{v7.0}:" + std::to_string(capacity) + ":" + std::to_string(blockSize) + ":" +
                       std::to_string((capacity + blockSize - 1) / blockSize) +
                       ":512:4096:{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}:" + detail::VhdxDiskTypeName(type) +
                       ":0");
    return scheme;
}

// Makes the dynamic file of ours at path a differencing disk: HasParent set and a parent locator
// item appended to the metadata table, naming the parent by relative path and linkage GUID.
inline void MakeDifferencing(const std::string& path, const std::string& relativeParent,
                             const std::string& linkage) {
    const auto python = testsupport::RunPython(R"(
import struct, sys, uuid
path, relative, linkage = sys.argv[1], sys.argv[2], sys.argv[3]
data = bytearray(open(path, 'rb').read())
count, = struct.unpack_from('<I', data, 196608 + 8)
for i in range(count):
    guid, off, length, req = struct.unpack_from('<16sQII', data, 196608 + 16 + 32 * i)
    if str(uuid.UUID(bytes_le=guid)) == '8b7ca206-4790-4b9a-b8fe-575f050f886e':
        meta = off
n, = struct.unpack_from('<H', data, meta + 10)
end = 65536
for i in range(n):
    guid, off, length, flags = struct.unpack_from('<16sIII', data, meta + 32 + 32 * i)
    end = max(end, off + length)
    if str(uuid.UUID(bytes_le=guid)) == 'caa16737-fa36-4d43-b3b6-33f0aa44e76b':
        block, bits = struct.unpack_from('<II', data, meta + off)
        struct.pack_into('<II', data, meta + off, block, bits | 2)
pairs = [('parent_linkage', linkage), ('relative_path', relative), ('absolute_win32_path', 'C:\\none\\parent.vhdx')]
head = uuid.UUID('b04aefb7-d19e-4a81-b789-25b8e9445913').bytes_le + struct.pack('<HH', 0, len(pairs))
table, text = b'', b''
at = len(head) + 12 * len(pairs)
for key, value in pairs:
    k, v = key.encode('utf-16-le'), value.encode('utf-16-le')
    table += struct.pack('<IIHH', at + len(text), at + len(text) + len(k), len(k), len(v))
    text += k + v
item = head + table + text
data[meta + end:meta + end + len(item)] = item
entry = uuid.UUID('a8d35f2d-b30b-454d-abf7-d3d84834ab0c').bytes_le + struct.pack('<IIII', end, len(item), 4, 0)
data[meta + 32 + 32 * n:meta + 64 + 32 * n] = entry
struct.pack_into('<H', data, meta + 10, n + 1)
open(path, 'wb').write(data)
)",
                                               {path, relativeParent, linkage});
    ASSERT_EQ(0, python.exitCode) << python.err;
}

}  // namespace disklib::vhdx::testing
