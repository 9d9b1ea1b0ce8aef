#pragma once

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "disk/core/testing/disk_fakes.h"
#include "disk/emulation/testing/disk_dump.h"
#include "tests/support/python_oracle.h"
#include "tests/support/run_command.h"

// Shared by the tests of the emulated disks: partition contents and the outside tools' views of a
// dumped image.
namespace emulationtest {

inline constexpr uint64_t MiB = 1 << 20;

inline boost::shared_ptr<disktest::FakeDisk> Content(size_t size, const std::string& name = "partition") {
    return boost::make_shared<disktest::FakeDisk>(size, name);
}

inline std::string ReadBytes(io::disk::disk_t& disk, uint64_t offset, size_t size) {
    std::string bytes(size, '\x7f');
    disk.Read(offset, size, bytes.data());
    return bytes;
}

// sfdisk's JSON view as lines: "label|id" first, then per partition
// "start|size|type|bootable|uuid" (and for GPT "firstlba|lastlba" on the label line).
inline std::vector<std::string> SfdiskView(const std::string& image) {
    const auto json = testsupport::RunCommand({"sfdisk", "-J", image});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    const auto view = testsupport::RunPython(R"(import json, sys
t = json.load(sys.stdin)["partitiontable"]
head = [t["label"], t.get("id", "")]
if t["label"] == "gpt":
    head += [str(t["firstlba"]), str(t["lastlba"])]
print("|".join(head))
for p in t.get("partitions", []):
    print("|".join([str(p["start"]), str(p["size"]), p["type"], str(p.get("bootable", False)), p.get("uuid", "")]))
)",
                                             {}, json.out);
    EXPECT_EQ(view.exitCode, 0) << view.err;
    return testsupport::SplitLines(view.out);
}

// blkid's low-level probe: "PTTYPE|PTUUID".
inline std::string BlkidView(const std::string& image) {
    const auto probe = testsupport::RunCommand({"blkid", "-p", "-o", "export", image});
    std::string type, uuid;
    for (const std::string& line : testsupport::SplitLines(probe.out)) {
        if (line.rfind("PTTYPE=", 0) == 0) type = line.substr(7);
        if (line.rfind("PTUUID=", 0) == 0) uuid = line.substr(7);
    }
    return type + "|" + uuid;
}

}  // namespace emulationtest
