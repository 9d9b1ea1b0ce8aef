#include "fs/hostfs/hostfs_backup_media.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fs/ops/file_wstream.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace hostfs_backup_media_test {

using testsupport::FailureOf;

TEST(HostfsBackupMedia, OperationsAndTruncate) {
    fslib::hostfs::hostfs_backup_media_t media;
    EXPECT_EQ(media.GetExtentOperations(), media.GetExtentOperations());
    EXPECT_EQ(media.GetStgOperations(), media.GetStgOperations());
    const auto extents = media.GetExtentOperations();

    testsupport::TempDir dir("hbm");
    const std::string original = "0123456789";
    struct case_t {
        uint64_t newSize;
        bool logs;
    };
    for (const case_t c : {case_t{10, false}, case_t{4, true}, case_t{20, true}}) {
        SCOPED_TRACE(c.newSize);
        const std::string path = dir.WriteFile("t.bin", original);
        logging::log_capture_t capture;
        extents->Truncate(path, c.newSize);
        if (c.logs)
            EXPECT_NE(
                capture.GetText().find("File [" + path + "] truncated. Current size: [10]. New size: [" +
                                       std::to_string(c.newSize) + "]."),
                std::string::npos)
                << capture.GetText();
        else
            EXPECT_EQ(capture.GetText(), "");
        // The expectation from python3: the kept bytes, then zeroes up to the new size.
        const std::string expected = dir / "expected.bin";
        const auto made = testsupport::RunPython(
            "import sys\nn = int(sys.argv[2])\nb = b'0123456789'[:n]\nopen(sys.argv[1], 'wb').write(b + "
            "bytes(n - len(b)))\n",
            {expected, std::to_string(c.newSize)});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        EXPECT_EQ(testsupport::RunCommand({"cmp", path, expected}).exitCode, 0);
        EXPECT_EQ(extents->GetFileSize(path), c.newSize);
    }

    const std::string missing = dir / "missing.bin";
    logging::log_capture_t capture;
    const std::string failure = FailureOf([&] { extents->Truncate(missing, 5); });
    EXPECT_NE(failure.find("Failed to truncate file [" + missing + "]. Current size: [0]. New size: [5]."),
              std::string::npos)
        << failure;
    EXPECT_EQ(capture.GetText().find("Truncating file"), std::string::npos);
}

TEST(HostfsBackupMedia, FilesAndDevices) {
    fslib::hostfs::hostfs_backup_media_t media;
    const auto extents = media.GetExtentOperations();
    testsupport::TempDir dir("hbm");
    const std::string path = dir.WriteFile("f.bin", "old content");
    {
        const auto stream = extents->CreateFile(path, 6);
        stream->Write("ab", 2);
    }
    EXPECT_EQ(testsupport::ReadFile(path), std::string("ab\0\0\0\0", 6));

    const std::string devicePath = dir / "dev.bin";
    using open_t = std::function<boost::shared_ptr<io::io_dev_t>()>;
    for (const open_t& open :
         {open_t([&] { return extents->OpenDevice4Write(4096, devicePath); }),
          open_t([&] { return media.GetStgOperations()->OpenDevice4Write(4096, devicePath); })}) {
        const auto device = open();
        EXPECT_EQ(device->Write("xyz", 3), 3u);
    }
    EXPECT_EQ(extents->GetFileSize(devicePath), 4096u);
    char buffer[3];
    EXPECT_EQ(media.GetStgOperations()->OpenDevice4Read(devicePath)->Read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "xyz");
    EXPECT_NE(FailureOf([&] { extents->OpenDevice4Read(dir / "missing.bin"); }), testsupport::kNoFailure);
}

}  // namespace hostfs_backup_media_test
