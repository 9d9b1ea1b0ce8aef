/*
 * Runs the media's operations on real files in temporary directories and checks the bytes, sizes,
 * messages and log lines they leave. The later tests add a system call layer that swaps the entry
 * at a path just before it is opened, which makes the gap between Truncate's look and its open
 * reproducible without a second process. Each refusal is checked twice: by its message, and by the
 * state of the files afterwards, since an operation could report a failure and still have changed
 * something.
 */
#include "fs/hostfs/hostfs_backup_media.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "fs/ops/file_wstream.h"
#include "logging/log_capture.h"
#include "posix/files/sys_calls.h"
#include "tests/support/failure_of.h"
#include "tests/support/node_kinds.h"
#include "tests/support/path_state.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace hostfs_backup_media_test {

using testsupport::FailureOf;

TEST(HostfsBackupMedia, OperationsAndTruncate) {
    fslib::hostfs::hostfs_backup_media_t media;
    // Both getters hand out the same object on each call, so callers may compare or keep the
    // pointers.
    EXPECT_EQ(media.GetExtentOperations(), media.GetExtentOperations());
    EXPECT_EQ(media.GetStgOperations(), media.GetStgOperations());
    const auto extents = media.GetExtentOperations();

    testsupport::TempDir dir("hbm");
    const std::string original = "0123456789";
    struct case_t {
        uint64_t newSize;
        bool logs;
    };
    // The file holds 10 bytes: 10 is the unchanged case and must log nothing, 4 cuts, 20 extends.
    for (const case_t c : {case_t{10, false}, case_t{4, true}, case_t{20, true}}) {
        SCOPED_TRACE(c.newSize);
        // Written anew in each round, so each case starts from 10 bytes and not from the previous
        // result.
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
        // For 4 the script writes "0123" and no padding; for 20 it writes the ten digits and ten
        // zero bytes.
        const auto made = testsupport::RunPython(
            "import sys\nn = int(sys.argv[2])\nb = b'0123456789'[:n]\nopen(sys.argv[1], 'wb').write(b + "
            "bytes(n - len(b)))\n",
            {expected, std::to_string(c.newSize)});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        // cmp exits with 0 only when the two files are identical in content and length.
        EXPECT_EQ(testsupport::RunCommand({"cmp", path, expected}).exitCode, 0);
        EXPECT_EQ(extents->GetFileSize(path), c.newSize);
    }

    const std::string missing = dir / "missing.bin";
    logging::log_capture_t capture;
    // The open throws before any size is read, hence the 0 in the message.
    const std::string failure = FailureOf([&] { extents->Truncate(missing, 5); });
    EXPECT_NE(failure.find("Failed to truncate file [" + missing + "]. Current size: [0]. New size: [5]."),
              std::string::npos)
        << failure;
    // The trace object is made after the open, so a file that could not be opened is never
    // announced as being truncated.
    EXPECT_EQ(capture.GetText().find("Truncating file"), std::string::npos);
}

TEST(HostfsBackupMedia, FilesAndDevices) {
    fslib::hostfs::hostfs_backup_media_t media;
    const auto extents = media.GetExtentOperations();
    testsupport::TempDir dir("hbm");
    const std::string path = dir.WriteFile("f.bin", "old content");
    {
        // The size given is the final length, not a limit on what must be written: two bytes go in
        // and the file still has six. The 11 old bytes are gone, for the new file replaces the old
        // one.
        const auto stream = extents->CreateFile(path, 6);
        stream->Write("ab", 2);
    }
    // The explicit length 6 is needed: built from the literal alone, the string would end at the
    // first zero byte, after "ab".
    EXPECT_EQ(testsupport::ReadFile(path), std::string("ab\0\0\0\0", 6));

    const std::string devicePath = dir / "dev.bin";
    using open_t = std::function<boost::shared_ptr<io::io_dev_t>()>;
    // The first open finds no file and creates it with 4096 bytes; the second, through the storage
    // operations, finds it there and opens it as it is.
    for (const open_t& open :
         {open_t([&] { return extents->OpenDevice4Write(4096, devicePath); }),
          open_t([&] { return media.GetStgOperations()->OpenDevice4Write(4096, devicePath); })}) {
        const auto device = open();
        EXPECT_EQ(device->Write("xyz", 3), 3u);
    }
    // Writing three bytes at the start leaves the length at 4096.
    EXPECT_EQ(extents->GetFileSize(devicePath), 4096u);
    char buffer[3];
    EXPECT_EQ(media.GetStgOperations()->OpenDevice4Read(devicePath)->Read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "xyz");
    // Opening for reading must fail on a missing file rather than create one.
    EXPECT_NE(FailureOf([&] { extents->OpenDevice4Read(dir / "missing.bin"); }), testsupport::kNoFailure);
}

// Renames an entry over one path just before the open of that path, once: what the look before
// the open saw is no longer what stands there.
class RenameBeforeOpen : public posix::CRealSysCalls {
public:
    std::string path;
    std::string replacement;  // renamed over path at the open; empty once done

    // Acts only when the name passed to open equals path exactly; other opens go straight through.
    // The rename calls the system directly and not through this layer. ADD_FAILURE is used because
    // the ASSERT macros return without a value and cannot stand in a function that returns int.
    int open(const char* name, int flags, mode_t mode) override {
        if (!replacement.empty() && path == name) {
            if (::rename(replacement.c_str(), path.c_str()) != 0) ADD_FAILURE() << std::strerror(errno);
            // Cleared before the open is forwarded, so a second open of the same path meets the
            // new entry without another rename.
            replacement.clear();
        }
        return posix::CRealSysCalls::open(name, flags, mode);
    }
};

// The truncation and the device for writing act on the regular file they opened, never through a
// link that stands at the path (or is renamed there between the look and the open), and never on a
// device node, a FIFO or a socket: each refuses naming the path, and what stands there, and the file
// a link leads to, stay as they were.
TEST(HostfsBackupMedia, NoOperationWritesThroughALinkNorIntoANode) {
    fslib::hostfs::hostfs_backup_media_t media;
    const auto extents = media.GetExtentOperations();
    const auto storage = media.GetStgOperations();
    struct operation_t {
        const char* name;
        std::function<void(const std::string& path)> run;
    };
    // The new size 3 differs from the size of each file used below. Were it equal, Truncate would
    // return after its look, the open would not happen and the rename with it.
    const operation_t operations[] = {
        {"Truncate", [&](const std::string& path) { extents->Truncate(path, 3); }},
        {"the extents' OpenDevice4Write",
         [&](const std::string& path) { extents->OpenDevice4Write(4096, path); }},
        {"the storage's OpenDevice4Write",
         [&](const std::string& path) { storage->OpenDevice4Write(4096, path); }},
    };
    // In the first two cases the link is there from the start, so the look can see it; in the
    // third the look sees a regular file and only the open can notice the link.
    enum class at_t { linkToFile, danglingLink, linkRenamedInBeforeTheOpen };
    const struct {
        const char* name;
        at_t at;
    } links[] = {
        {"a link to a file", at_t::linkToFile},
        {"a dangling link", at_t::danglingLink},
        {"a link renamed over a file between the look and the open", at_t::linkRenamedInBeforeTheOpen},
    };
    for (const operation_t& operation : operations) {
        SCOPED_TRACE(operation.name);
        for (const auto& link : links) {
            SCOPED_TRACE(link.name);
            testsupport::TempDir dir("hbm");
            const std::string third = dir / "third.bin";
            // Left out for the dangling link, so that a file appearing under this name shows that
            // something was created through the link.
            if (link.at != at_t::danglingLink) dir.WriteFile("third.bin", "the third file");
            const std::string path = dir / "target.bin";
            RenameBeforeOpen calls;
            if (link.at == at_t::linkRenamedInBeforeTheOpen) {
                dir.WriteFile("target.bin", "an older file");
                calls.path = path;
                // The link waits under a spare name in the same directory, where rename can move
                // it over the target in one step.
                calls.replacement = dir / "spare";
                std::filesystem::create_symlink(third, calls.replacement);
            } else {
                std::filesystem::create_symlink(third, path);
            }
            std::string failure;
            {
                // Installed only around the operation, so the checks below run without the
                // swapping layer.
                posix::CScopedSysCalls installed(calls);
                failure = FailureOf([&] { operation.run(path); });
            }
            EXPECT_NE(failure.find("A symbolic link stands at [" + path + "]"), std::string::npos) << failure;
            // The link itself must survive: neither replaced by a new file nor removed.
            EXPECT_EQ(testsupport::PathState(path).kind, testsupport::path_state_t::kind_t::link);
            EXPECT_EQ(testsupport::PathState(third).content,
                      link.at == at_t::danglingLink ? "" : "the third file");
            // Content alone would not tell a missing file from an empty one, and an open that
            // creates through a dangling link could leave just that; so existence is checked as
            // well.
            EXPECT_EQ(std::filesystem::exists(third), link.at != at_t::danglingLink);
        }
        testsupport::TempDir dir("hbm");
        const std::string path = dir / "node";
        testsupport::ForEachNodeAt(path, [&](testsupport::node_kind_t kind) {
            SCOPED_TRACE(testsupport::NodeKindName(kind));
            // Taken before the operation and compared whole afterwards, so a node that was
            // replaced or altered shows up even when the refusal reads correctly.
            const testsupport::path_state_t before = testsupport::PathState(path);
            const std::string failure = FailureOf([&] { operation.run(path); });
            EXPECT_NE(failure.find(testsupport::NodeRefusal(kind, path)), std::string::npos) << failure;
            EXPECT_EQ(testsupport::PathState(path), before);
        });
    }
}

// A regular file renamed over the path between the truncation's look and its open is not the file
// looked at: it is refused, and neither file changes.
TEST(HostfsBackupMedia, TruncateActsOnlyOnTheFileItLookedAt) {
    testsupport::TempDir dir("hbm");
    const std::string path = dir.WriteFile("target.bin", "an older file");
    RenameBeforeOpen calls;
    calls.path = path;
    // Both entries are regular files, so checking the type after the open would notice nothing;
    // the opened file has to be matched with the one looked at.
    calls.replacement = dir.WriteFile("other.bin", "another user's file");
    std::string failure;
    {
        posix::CScopedSysCalls installed(calls);
        failure = FailureOf(
            [&] { fslib::hostfs::hostfs_backup_media_t().GetExtentOperations()->Truncate(path, 3); });
    }
    EXPECT_NE(failure.find("Another file took the path [" + path + "] between its look and its open"),
              std::string::npos)
        << failure;
    // The path now names the 19 byte file that was renamed in, and it must still have all its
    // bytes rather than the 3 asked for.
    EXPECT_EQ(testsupport::ReadFile(path), "another user's file");
}

}  // namespace hostfs_backup_media_test
