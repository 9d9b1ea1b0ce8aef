#include "fs/multi/multi_path_fs_operations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/make_shared.hpp>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "disk/core/disk_kinds.h"
#include "disk/core/testing/disk_fakes.h"
#include "fs/context/create_fs_operations.h"
#include "posix/files/sys_calls.h"
#include "posix/files/testing/path_faults.h"
#include "tests/support/failure_of.h"
#include "tests/support/path_state.h"
#include "tests/support/temp_dir.h"

namespace multi_path_test {

using fslib::multi::multi_path_fs_operations_t;
using testsupport::FailureOf;

// Links are "mpfs://<name>" paths that a fake disk kind opens from the fixture's table; names in
// `unopenable` fail to open.
struct MultiPathFs : public ::testing::Test {
    disklib::SDiskKind LinkKind() {
        disklib::SDiskKind hooks;
        hooks.isPath = [](const std::string& path) { return path.starts_with("mpfs://"); };
        hooks.open = [this](const std::string& path, bool readOnly) -> io::disk::disk_t::ptr_t {
            const std::string name = path.substr(7);
            opened.push_back(name + (readOnly ? " read-only" : " writable"));
            if (unopenable.count(name) != 0) throw exc::runtime_exc_t("cannot open " + name);
            return disks.at(name);
        };
        return hooks;
    }
    static std::string Path(const std::vector<std::string>& names) {
        std::string path = "multi://<multilinks>";
        for (const std::string& name : names)
            path += "<speclink>mpfs://" + name + "</speclink>";
        return path + "</multilinks>";
    }

    std::map<std::string, boost::shared_ptr<disktest::FakeDisk>> disks{
        {"A", boost::make_shared<disktest::FakeDisk>(1000, "A")},
        {"B", boost::make_shared<disktest::FakeDisk>(1000, "B")}};
    std::set<std::string> unopenable;
    std::vector<std::string> opened;
    disklib::CScopedDiskKind kind{disklib::EDiskKind::Emulated, LinkKind()};
    multi_path_fs_operations_t fs{fslib::SFsOperationsParams()};
};

TEST_F(MultiPathFs, TheFirstLinkThatOpensIsRead) {
    unopenable.insert("A");
    disks["B"]->bytes.replace(0, 5, "hello");
    const auto stream = fs.OpenFile4Read(Path({"A", "B"}));
    EXPECT_EQ(opened, (std::vector<std::string>{"A read-only", "B read-only"}));
    EXPECT_EQ(stream->GetPath(), Path({"A", "B"}));
    EXPECT_EQ(stream->GetFileSize(), 1000u);
    char bytes[5];
    EXPECT_EQ(stream->Read(bytes, 5), 5u);
    EXPECT_EQ(std::string(bytes, 5), "hello");
    // A read that crosses the end stops there; at the end nothing reaches the disk.
    stream->SeekTo(998);
    EXPECT_EQ(stream->Read(bytes, 5), 2u);
    const size_t calls = disks["B"]->calls.size();
    EXPECT_EQ(stream->Read(bytes, 5), 0u);
    EXPECT_EQ(disks["B"]->calls.size(), calls);
    stream->SeekTo(1000);
    EXPECT_EQ(FailureOf([&] { stream->SeekTo(1001); }),
              "Failed to seek to offset [1001] for multi path read stream: [" + Path({"A", "B"}) + "].");
    stream->FinishRead();
    stream->SeekTo(0);
    EXPECT_EQ(
        FailureOf([&] { stream->Read(bytes, 1); }),
        "Multi path disk pointer refers to disposed disk object. Disk path: [" + Path({"A", "B"}) + "].");
}

TEST_F(MultiPathFs, AFailedReadMovesToTheNextLink) {
    disks["A"]->readFailure = "A went away";
    const auto stream = fs.OpenFile4Read(Path({"A", "B"}));
    char bytes[4];
    EXPECT_EQ(stream->Read(bytes, 4), 4u);
    EXPECT_EQ(std::string(bytes, 4), disks["B"]->bytes.substr(0, 4));
}

TEST_F(MultiPathFs, RefusalsAndFailures) {
    unopenable = {"A", "B"};
    const std::string path = Path({"A", "B"});
    struct Case {
        const char* name;
        std::function<void()> action;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"no link opens", [&] { fs.OpenFile4Read(path); },
         "cannot open B\nFailed to open file [" + path + "] for reading."},
        {"not a multi path", [&] { fs.OpenFile4Read("mpfs://A"); }, "Invalid Multi Path: 'mpfs://A'."},
        {"write", [&] { fs.OpenFile4Write(path, 1); },
         "Failed to open multi path write stream: operation is not supported. File path: [" + path + "]."},
        {"create", [&] { fs.CreateNewFile(path, 1, true); },
         "Failed to open multi path write stream: operation is not supported. File path: [" + path + "]."},
        {"directory", [&] { fs.CreateDir(path); }, "Multi path doesn't support 'CreateDir'."},
        {"delete directory", [&] { fs.DeleteDir(path, true); },
         "Failed to delete multi path file: operation is not supported. File path: [" + path + "]."},
        {"rename", [&] { fs.RenameFile("a", "b"); },
         "Failed to rename multi path file: operation is not supported. Current file path: [a]. New file "
         "path: [b]."},
        {"link", [&] { fs.CreateSymLink(path, {}); }, "Multi path does not support 'CreateSymLink'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string failure = FailureOf(c.action);
        EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure) << failure;
    }
    EXPECT_TRUE(fs.IsObjectExist("multi://names nothing"));
    EXPECT_EQ(fs.GetBackupMedia(), nullptr);
}

TEST_F(MultiPathFs, RegisteredUnderTheMultiScheme) {
    fslib::multi::RegisterMultiPathFsOperations();
    const auto operations = fslib::CreateFsOperations("MULTI://<multilinks/>", fslib::SFsOperationsParams());
    EXPECT_NE(boost::dynamic_pointer_cast<multi_path_fs_operations_t>(operations), nullptr);
}

// A copy whose source is a multi path over a hosted flat disk reads that host file: what the stream
// opened decides, as for a host source. A target that is that very file (by its name or another) is
// refused before it is touched, and so is a source that is no regular file; a FIFO is opened without
// waiting for a writer, so the copy never stops for good.
TEST(MultiPathCopy, WhatTheSourcesLinkOpenedDecides) {
    fslib::multi::RegisterMultiPathFsOperations();
    const auto multiOver = [](const std::string& file) {
        return "multi://<multilinks><speclink>hosted://" + file + "</speclink></multilinks>";
    };
    testsupport::TempDir dir("zu_multi_copy");
    std::string bytes(300000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 4096);
    const std::string source = dir.WriteFile("source", bytes);
    std::filesystem::create_hard_link(source, dir / "other name");
    fslib::CopyFile(multiOver(source), dir / "copy", false);
    EXPECT_EQ(testsupport::ReadFile(dir / "copy"), bytes);
    const auto before = testsupport::PathState(source);
    for (const std::string& target : {source, dir / "other name"}) {
        SCOPED_TRACE(target);
        const std::string failure = FailureOf([&] { fslib::CopyFile(multiOver(source), target, true); });
        EXPECT_NE(failure.find("is its source ["), std::string::npos) << failure;
        EXPECT_EQ(testsupport::PathState(source), before);
        EXPECT_EQ(testsupport::PathState(dir / "other name"), before);
    }
    // Nobody writes into the FIFO.
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0640), 0);
    const auto copyBefore = testsupport::PathState(dir / "copy");
    const std::string failure = FailureOf([&] { fslib::CopyFile(multiOver(fifo), dir / "copy", true); });
    EXPECT_NE(failure.find("is not a regular file"), std::string::npos) << failure;
    EXPECT_EQ(testsupport::PathState(dir / "copy"), copyBefore);
}

// The links of a multi path are alternatives: the first that opens serves, and a read that fails
// there moves on to the next. A copy onto the second link of a source whose first link fails to
// read would go on reading the very file it emptied for its target: the replica is lost, and the
// copy passes for one. Whatever the copy does, the file it may read from stays as it was.
TEST(MultiPathCopy, ATargetThatALaterLinkNamesIsNeverEmptied) {
    fslib::multi::RegisterMultiPathFsOperations();
    testsupport::TempDir dir("zu_multi_copy");
    std::string bytes(300000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>('a' + i % 26);
    const std::string first = dir.WriteFile("first", bytes);
    const std::string replica = dir.WriteFile("replica", bytes);
    const std::string source = "multi://<multilinks><speclink>hosted://" + first +
                               "</speclink><speclink>hosted://" + replica + "</speclink></multilinks>";
    posixtest::CPathFaults faults;
    faults.paths.insert(first);
    faults.readError = EIO;
    std::string failure;
    {
        const posix::CScopedSysCalls installed(faults);
        failure = FailureOf([&] { fslib::CopyFile(source, replica, true); });
    }
    EXPECT_TRUE(testsupport::ReadFile(replica) == bytes) << "the copy's outcome: " << failure;
}

}  // namespace multi_path_test
