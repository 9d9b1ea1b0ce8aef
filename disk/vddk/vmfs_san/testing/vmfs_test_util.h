#pragma once

#include <boost/make_shared.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "disk/core/device_file.h"
#include "disk/core/testing/image_files.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

// The images of the VMFS SAN tests, made by the generator in tests/vmfs_san/ (written apart from the reader)
// and the partitioning tools.
namespace vmfstest {

inline std::string Generator() {
    return std::string(ZU_SOURCE_DIR) + "/tests/vmfs_san/make_vmfs.py";
}

inline std::string Make(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/python3", Generator()};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = testsupport::RunCommand(argv);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

inline std::string NewImage(const testsupport::TempDir& dir, const std::string& name, uint64_t size,
                            const std::string& sfdiskScript = "") {
    const std::string path = dir / name;
    EXPECT_EQ(testsupport::RunCommand({"truncate", "-s", std::to_string(size), path}).exitCode, 0);
    if (!sfdiskScript.empty()) {
        const auto result = testsupport::RunCommand({"sfdisk", "-q", path}, sfdiskScript);
        EXPECT_EQ(result.exitCode, 0) << result.err;
    }
    return path;
}

// Image files open as the host's block devices would, with the size and sector size given
// (BLKSSZGET does not answer for a file).
inline io::disk::disk_t::ptr_t OpenImage(const std::string& path, uint32_t sectorSize = 512) {
    const uint64_t size = std::filesystem::file_size(path);
    return boost::make_shared<disklib::lin::CDeviceFile>(path, true, size, sectorSize, false);
}

inline const std::string kGptVmfs =
    "label: gpt\nstart=2048, size=8192, type=AA31E02A-400F-11DB-9590-000C2911D1B8\n";
inline const std::string kMbrVmfs = "label: dos\nstart=2048, size=8192, type=fb\n";

}  // namespace vmfstest
