/*
 * Runs hosted_file_dev_t and its factory against real files in temporary directories and compares
 * the outcome with what the disposition allows. A creation test puts an entry at the path, calls
 * Create, then checks both the failure text and what stands at the path afterwards, since a
 * refusal must also leave the right thing behind. Errors that a healthy disk will not give come
 * from scripted system calls, installed for one block only. The free-space tests use a stand-alone
 * shell script as the datastore tool, or a tmpfs whose room is measured first.
 */
#include "os/hostfile/hosted_file_dev.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "os/paths/free_space.h"
#include "posix/files/sys_calls.h"
#include "posix/files/testing/file_test_support.h"
#include "posix/files/testing/take_back_lines.h"
#include "tests/support/failure_lines.h"
#include "tests/support/failure_of.h"
#include "tests/support/node_kinds.h"
#include "tests/support/path_state.h"
#include "tests/support/private_tmpfs.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using io::file::EFileCreateMode;
using io::file::hosted_file_dev_t;
using testsupport::FailureLines;

// The size `stat` reports, or -1 when the file is missing.
long long StatSize(const std::string& path) {
    // The size comes from a separate program, so a wrong GetSize() in the device cannot hide a
    // wrong size on disk.
    const auto result = testsupport::RunCommand({"stat", "-c", "%s", path});
    // std::stoll stops at the first character that is no digit, so a newline after the number does
    // no harm.
    return result.exitCode == 0 ? std::stoll(result.out) : -1;
}

// The template holds a size and nothing else; Template(4096) appears in the failure traces as
// "file size: 4,096".
io::file::file_template_ptr_t Template(uint64_t size) {
    return boost::make_shared<io::file::file_template_t>(size);
}

// `tmpl` is the text as already formatted, not a number; without a template it is empty and the
// trace ends in "Template parameters: [].".
std::string CreateTrace(const std::string& path, bool readOnly, const std::string& mode,
                        const std::string& tmpl) {
    return "Failed to create file. File path: [" + path + "]. Read only mode: [" +
           (readOnly ? "true" : "false") + "]. Disposition mode: [" + mode + "]. Template parameters: [" +
           tmpl + "].";
}

// Goes through all 32 combinations of disposition, older file, access and template. The expected
// result is worked out first from a few rules, then compared with what Create does, so a new
// disposition needs its rule here as well as its entry in `modes`.
TEST(HostedFileDevTest, CreateFollowsTheDisposition) {
    const EFileCreateMode modes[] = {io::file::EOpenExisting, io::file::EOpenAlways, io::file::ECreateAlways,
                                     io::file::ECreateNew};
    testsupport::TempDir dir;
    int index = 0;
    for (EFileCreateMode mode : modes) {
        for (bool present : {true, false}) {
            for (bool readOnly : {true, false}) {
                for (bool withTemplate : {false, true}) {
                    // A new name for each combination: a file made by one case would otherwise
                    // count as present in the next.
                    const std::string path = dir / ("file" + std::to_string(index++));
                    // Ten bytes, a size no template or empty file has here, so a 10 afterwards
                    // shows that the older file was kept.
                    if (present) std::ofstream(path) << "0123456789";
                    const auto tmpl = withTemplate ? Template(4096) : io::file::file_template_ptr_t();
                    const std::string modeName = io::file::FileCreateModeToString(mode);
                    const std::string label = modeName + (present ? " present" : " missing") +
                                              (readOnly ? " read-only" : "") +
                                              (withTemplate ? " template" : "");
                    // What the rules give: a failure's first line, or the size afterwards.
                    std::string failure;
                    long long size = -1;
                    // The order of these branches is part of the rule. Read-only access with a
                    // mode other than EOpenExisting is refused for that reason first, so a
                    // read-only ECreateNew on a present file expects the "Unsupported" text and
                    // not "File already exists".
                    if (readOnly && mode != io::file::EOpenExisting)
                        failure = "Unsupported disposition mode for read-only file access.";
                    else if (readOnly)
                        failure = present ? "" : "No such file or directory";
                    else if (present && mode == io::file::ECreateNew)
                        failure =
                            "File already exists. File path: [" + path + "]. Disposition mode: [ECreateNew].";
                    // An older file keeps its size unless ECreateAlways replaces it. So
                    // EOpenAlways with a template gives 10 on a present file and 4096 on a missing
                    // one, while ECreateAlways without a template gives 0 either way.
                    if (failure.empty())
                        size = present && mode != io::file::ECreateAlways ? 10 : (withTemplate ? 4096 : 0);

                    std::string thrown;
                    try {
                        auto dev = hosted_file_dev_t::Create(path, readOnly, mode, tmpl);
                        // If a failure was expected but Create succeeds, size is still -1; its
                        // cast gives the largest uint64_t, so this check fails too.
                        EXPECT_EQ(dev->GetSize(), static_cast<uint64_t>(size)) << label;
                    } catch (const exc::exc_base_t& e) {
                        thrown = e.what();
                        // The trace must be the last message part and match in full; the reason
                        // itself is compared below.
                        EXPECT_EQ(
                            e.GetMessageParts().back().text,
                            CreateTrace(path, readOnly, modeName, withTemplate ? "file size: 4,096" : ""))
                            << label;
                    }
                    // Only the beginning is compared, as more text may follow the reason. With no
                    // failure expected, both sides are empty and this passes whatever was thrown,
                    // so the next check is the one that catches an unexpected exception.
                    EXPECT_EQ(thrown.substr(0, failure.size()), failure) << label << ": " << thrown;
                    EXPECT_EQ(thrown.empty(), failure.empty()) << label << ": " << thrown;
                    // After a refusal the path must be as it was: 10 bytes if the file was there,
                    // -1 if it was missing.
                    EXPECT_EQ(StatSize(path), size >= 0 ? size : (present ? 10 : -1)) << label;
                }
            }
        }
    }
}

// A directory at the path is no file to open, replace or create: every mode that writes fails
// naming the path, and the (empty) directory stays. ECreateAlways deletes an older file only.
TEST(HostedFileDevTest, ADirectoryAtThePathIsNeverReplaced) {
    // ECreateNew has its own reason because exclusive creation fails on an existing entry of
    // whatever kind, before it matters that this one is a directory.
    const struct {
        EFileCreateMode mode;
        std::string reason;
    } cases[] = {
        {io::file::EOpenExisting, std::strerror(EISDIR)},
        {io::file::EOpenAlways, std::strerror(EISDIR)},
        {io::file::ECreateAlways, std::strerror(EISDIR)},
        {io::file::ECreateNew, "File already exists. File path: ["},
    };
    testsupport::TempDir dir;
    const std::string path = dir / "folder";
    ASSERT_TRUE(std::filesystem::create_directory(path));
    for (const auto& c : cases) {
        const std::string modeName = io::file::FileCreateModeToString(c.mode);
        std::string thrown;
        try {
            // If nothing is thrown, `thrown` stays empty and both searches below fail, so a
            // wrongly successful Create is caught without a check of its own.
            hosted_file_dev_t::Create(path, false, c.mode, Template(4096));
        } catch (const std::exception& e) {
            thrown = e.what();
        }
        EXPECT_NE(thrown.find(c.reason), std::string::npos) << modeName << ": " << thrown;
        EXPECT_NE(thrown.find("[" + path + "]"), std::string::npos) << modeName << ": " << thrown;
        // An empty directory is the kind that rmdir or std::filesystem::remove can delete, so a
        // replacement that did not look at the kind of entry would show here.
        EXPECT_TRUE(std::filesystem::is_directory(path)) << modeName;
    }
}

// Nor is a device node, a FIFO or a socket: ECreateAlways deletes no such node to put a regular file
// in its place (root's would take the null device), and EOpenExisting and EOpenAlways open none for
// writing (a backup file is no device). Each refuses naming the path and what stands there, and the
// node stays as it was.
TEST(HostedFileDevTest, NoDispositionThatWritesDeletesOrOpensANodeThatIsNoFile) {
    testsupport::TempDir dir;
    const std::string path = dir / "node";
    for (const EFileCreateMode mode :
         {io::file::ECreateAlways, io::file::EOpenExisting, io::file::EOpenAlways}) {
        const std::string modeName = io::file::FileCreateModeToString(mode);
        SCOPED_TRACE(modeName);
        testsupport::ForEachNodeAt(path, [&](testsupport::node_kind_t kind) {
            SCOPED_TRACE(testsupport::NodeKindName(kind));
            // Taken inside the callback, because the node at the path changes from one kind to the
            // next.
            const testsupport::path_state_t before = testsupport::PathState(path);
            const std::string failure =
                testsupport::FailureOf([&] { hosted_file_dev_t::Create(path, false, mode, Template(4096)); });
            // The reason and the trace are searched separately, so text between them does not
            // matter; both must be present.
            EXPECT_NE(failure.find(testsupport::NodeRefusal(kind, path)), std::string::npos) << failure;
            EXPECT_NE(failure.find(CreateTrace(path, false, modeName, "file size: 4,096")), std::string::npos)
                << failure;
            EXPECT_EQ(testsupport::PathState(path), before);
        });
    }
}

// A link at the path is an entry like any other: ECreateAlways replaces the link itself, wherever it
// leads or not, and never writes behind it; the other dispositions refuse it, a link to a file as a
// dangling one (which no open makes the file it leads to).
TEST(HostedFileDevTest, ALinkAtThePathIsReplacedOrRefusedNeverWrittenThrough) {
    // Each disposition meets both a link to a file and a dangling one, because the two go wrong
    // differently: the first could have its target overwritten, the second could have its target
    // created.
    const struct {
        const char* name;
        EFileCreateMode mode;
        bool dangling;
        std::string refusal;  // empty: the link is replaced by a file of the template's size
    } cases[] = {
        {"ECreateAlways over a link to a file", io::file::ECreateAlways, false, ""},
        {"ECreateAlways over a link to nothing", io::file::ECreateAlways, true, ""},
        {"ECreateNew over a link to nothing", io::file::ECreateNew, true,
         "File already exists. File path: ["},
        {"EOpenAlways over a link to nothing", io::file::EOpenAlways, true, "A symbolic link stands at ["},
        {"ECreateNew over a link to a file", io::file::ECreateNew, false,
         "File already exists. File path: ["},
        {"EOpenAlways over a link to a file", io::file::EOpenAlways, false, "A symbolic link stands at ["},
        {"EOpenExisting over a link to a file", io::file::EOpenExisting, false,
         "A symbolic link stands at ["},
        {"EOpenExisting over a link to nothing", io::file::EOpenExisting, true,
         "A symbolic link stands at ["},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A directory for each case, since the names "link" and "third" are used again and
        // create_symlink fails on an existing entry.
        testsupport::TempDir dir;
        const std::string third = dir / "third";
        // In the dangling cases this file is not written, so the link leads to a name that does
        // not exist.
        if (!c.dangling) dir.WriteFile("third", "the third file");
        const std::string path = dir / "link";
        std::filesystem::create_symlink(third, path);
        const std::string failure =
            testsupport::FailureOf([&] { hosted_file_dev_t::Create(path, false, c.mode, Template(4096)); });
        EXPECT_EQ(testsupport::PathState(third).content, c.dangling ? "" : "the third file");
        // Catches an open with O_CREAT that follows the dangling link: it would leave a new file
        // at `third`, and an empty one would pass the content check above.
        EXPECT_EQ(std::filesystem::exists(third), !c.dangling);
        if (c.refusal.empty()) {
            EXPECT_EQ(failure, testsupport::kNoFailure);
            // The kind has to be checked as well as the size: file_size follows links, so 4096
            // alone could also come from a file behind a link that was left in place.
            EXPECT_EQ(testsupport::PathState(path).kind, testsupport::path_state_t::kind_t::file);
            EXPECT_EQ(std::filesystem::file_size(path), 4096u);
        } else {
            EXPECT_NE(failure.find(c.refusal), std::string::npos) << failure;
            EXPECT_EQ(testsupport::PathState(path).kind, testsupport::path_state_t::kind_t::link);
        }
    }
}

// A file that the creation made and that cannot get the template's size is not left behind.
TEST(HostedFileDevTest, ANewFileThatCannotGetItsSizeIsTakenBack) {
    // EOpenExisting belongs here because, opened for writing, it creates a missing file.
    // ECreateAlways gets an older file first, so its case also covers a creation that follows a
    // removal.
    const struct {
        EFileCreateMode mode;
        bool present;  // an older file stands there first
    } cases[] = {
        {io::file::EOpenExisting, false},
        {io::file::EOpenAlways, false},
        {io::file::ECreateAlways, true},
        {io::file::ECreateNew, false},
    };
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        const std::string modeName = io::file::FileCreateModeToString(c.mode);
        const std::string path = dir / modeName;
        if (c.present) std::ofstream(path) << "an older file";
        posixtest::CFaultSysCalls calls;
        // One scripted step: the first ftruncate fails with EFBIG. By then the new file exists,
        // which is the state that has to be undone.
        calls.ftruncateSteps.push_back(posixtest::step_t::Fail(EFBIG));
        std::string thrown;
        {
            // The scripted calls last only to the end of this block, so the checks after it are
            // made without them.
            const posix::CScopedSysCalls installed(calls);
            thrown = testsupport::FailureOf(
                [&] { hosted_file_dev_t::Create(path, false, c.mode, Template(4096)); });
        }
        EXPECT_NE(thrown.find(std::strerror(EFBIG)), std::string::npos) << modeName << ": " << thrown;
        // For ECreateAlways this also means that the older file is not put back: nothing is left
        // at the path.
        EXPECT_FALSE(std::filesystem::exists(path)) << modeName;
    }
}

// ECreateAlways removes the older file before it makes the new one: a creation that fails after
// that (no room for the template, a size the file cannot get) has lost the older file's data, or
// left it only under its other name, and its failure must say so.
TEST(HostedFileDevTest, ACreationThatFailsOnceTheOlderFileIsRemovedSaysWhatBecameOfIt) {
    // The two cases fail at different steps. A template of 2^60 bytes asks for more than the disk
    // has, so the free-space check refuses it and no ftruncate fault is needed; 4096 bytes fit, so
    // that creation gets as far as the ftruncate that fails.
    const struct {
        std::string name;
        uint64_t size;
        int ftruncateError;
    } cases[] = {
        {"no room for the template", uint64_t{1} << 60, 0},
        {"the new file cannot get its size", 4096, EFBIG},
    };
    for (const auto& c : cases) {
        for (const bool otherName : {false, true}) {
            SCOPED_TRACE(c.name + (otherName ? ", the older file has another name" : ""));
            testsupport::TempDir dir;
            const std::string path = dir.WriteFile("older", "an older file");
            // A second hard link keeps the data reachable after the entry at `path` is removed,
            // which changes what the failure has to report.
            if (otherName) std::filesystem::create_hard_link(path, dir / "keep");
            const testsupport::path_state_t before = testsupport::PathState(path);
            posixtest::CFaultSysCalls calls;
            if (c.ftruncateError != 0)
                calls.ftruncateSteps.push_back(posixtest::step_t::Fail(c.ftruncateError));
            std::string failure;
            {
                const posix::CScopedSysCalls installed(calls);
                failure = testsupport::FailureOf([&] {
                    hosted_file_dev_t::Create(path, false, io::file::ECreateAlways, Template(c.size));
                });
            }
            EXPECT_NE(failure, testsupport::kNoFailure);
            // Removing one name must not touch the file itself, so the other name still shows the
            // state recorded before.
            if (otherName) {
                EXPECT_EQ(testsupport::PathState(dir / "keep"), before);
            }
            if (testsupport::PathState(path) == before) continue;  // refused before anything went
            // A default path_state_t stands for an empty path: neither the older file nor a
            // half-made new one is there.
            EXPECT_EQ(testsupport::PathState(path), testsupport::path_state_t{});
            // The last argument is 1 when "keep" still holds the data and 0 when no other name is
            // left, so the expected line differs between the two runs.
            const std::string line = posixtest::OlderFileRemovedLine(path, "creation", otherName ? 1 : 0);
            EXPECT_NE(failure.find(line), std::string::npos) << line << "\n" << failure;
        }
    }
}

// Which thread gets there first is chance, so the race is run 50 times, each on a path of its own.
// A creation that first looks and then creates could pass a single round.
TEST(HostedFileDevTest, OnlyOneOfTwoNewFileCreatorsWins) {
    testsupport::TempDir dir;
    for (int round = 0; round < 50; ++round) {
        const std::string path = dir / ("race" + std::to_string(round));
        std::atomic<int> ready{0};
        std::atomic<int> created{0};
        // One slot per thread, read only after both joins, so the strings need no lock.
        std::vector<std::string> failures(2);
        auto create = [&](int slot) {
            ++ready;
            // Spins until both threads have arrived, so that neither Create starts before the
            // other thread is running and the two calls come as close together as possible.
            while (ready.load() < 2) {
            }
            try {
                hosted_file_dev_t::Create(path, false, io::file::ECreateNew, Template(100));
                ++created;
            } catch (const std::exception& e) {
                failures[slot] = e.what();
            }
        };
        std::thread first(create, 0), second(create, 1);
        first.join();
        second.join();
        // Two would mean that both believed they made the file, zero that each stopped the other.
        EXPECT_EQ(created.load(), 1) << failures[0] << failures[1];
        // Either thread may lose; the winner's text is empty, so the joined text is the loser's
        // message.
        EXPECT_NE((failures[0] + failures[1]).find("File already exists. File path: [" + path + "]."),
                  std::string::npos);
    }
}

TEST(HostedFileDevTest, ReadWriteSeekAndFlush) {
    testsupport::TempDir dir;
    const std::string path = dir / "data";
    auto dev = hosted_file_dev_t::Create(path, false, io::file::ECreateNew, nullptr);
    EXPECT_EQ(dev->Write("abcdef", 6), 6u);
    dev->Flush();
    // Read by path and not through the device, so the bytes must have reached the file and not
    // just a buffer of the device.
    EXPECT_EQ(testsupport::ReadFile(path), "abcdef");
    // The order matters, since each read moves the position by 2. Method 0 counts from the start,
    // 1 from the current position, 2 from the end: seek to 1 and read "bc" (now at 3), 3 + 1 = 4
    // reads "ef" (now at 6), 6 - 3 = 3 reads "de", and 0 reads "ab".
    const struct {
        int64_t offset;
        int method;
        uint64_t position;
        std::string next;
    } cases[] = {{1, 0, 1, "bc"}, {1, 1, 4, "ef"}, {-3, 2, 3, "de"}, {0, 0, 0, "ab"}};
    for (const auto& c : cases) {
        EXPECT_EQ(dev->Seek(c.offset, c.method), c.position);
        char buf[2];
        // ASSERT, not EXPECT: after a short read the next line would use bytes of `buf` that were
        // never set.
        ASSERT_EQ(dev->Read(buf, 2), 2u);
        EXPECT_EQ(std::string(buf, 2), c.next);
    }
    EXPECT_EQ(FailureLines([&] { dev->Seek(0, 3); }, ""),
              "HostFS: Invalid move method: [3]. File path: [" + path + "].");
}

TEST(HostedFileDevTest, FactoryAndTexts) {
    testsupport::TempDir dir;
    io::file::hosted_file_factory_t factory;
    // The file is missing, so EOpenAlways creates it and the template's 7 bytes become its size.
    auto dev = factory.CreateFileDev(dir / "f", false, io::file::EOpenAlways, Template(7));
    EXPECT_EQ(dev->GetSize(), 7u);
    EXPECT_TRUE(factory.HasDirectoryPart("a/b"));
    EXPECT_FALSE(factory.HasDirectoryPart("b"));
    std::string folder, name;
    factory.SplitPath("/x/y/z.bin", folder, name);
    EXPECT_EQ(name, "z.bin");
    EXPECT_EQ(factory.PathCombine("/x", "y"), "/x/y");

    // A value outside the enum still gives a text with its number, so a message that names the
    // mode can be built for it.
    EXPECT_EQ(io::file::FileCreateModeToString(static_cast<EFileCreateMode>(7)), "EFileCreateMode: 7");
    EXPECT_EQ(io::file::FileCreateModeToString(io::file::ECreateAlways), "ECreateAlways");
    // The grouping by thousands is why the traces above say "4,096".
    EXPECT_EQ(io::file::FileSizeToString(io::file::file_template_t(1234567)), "file size: 1,234,567");
}

// A datastore tool that records each run: the device's check asks it only for growth.
TEST(HostedFileDevTest, EnsureFreeSpaceChecksOnlyTheGrowth) {
    testsupport::TempDir dir;
    // The script adds a line to "runs" each time it is called, which makes the number of checks
    // countable, and reports 60 free blocks of 1 byte, that is 60 bytes.
    const std::string tool = dir.WriteFile(
        "vmkfstools",
        "#!/bin/sh\necho run >> '" + dir / "runs" +
            "'\necho 'File system label (if any): ds1'\necho 'Capacity 100 (1), 60 (1) avail'\n");
    ::chmod(tool.c_str(), 0755);
    // The tool path outlives the test, so the earlier one is kept and set again at the end. Only
    // EXPECT checks stand between, so a failed check still reaches that call.
    const std::string previous = util::SetVmfsToolPath(tool);
    const std::string local = dir.WriteFile("backing", std::string(100, 'x'));
    // Path and file differ: the path leads the check to the datastore ds1, while the current size,
    // 100, comes from the local file behind the descriptor.
    hosted_file_dev_t dev("/vmfs/volumes/ds1/vm/file", posix::posix_file_t::OpenFile4ReadWrite(local));
    dev.EnsureFreeSpace(50);
    dev.EnsureFreeSpace(100);
    EXPECT_FALSE(std::filesystem::exists(dir / "runs")) << "no growth, no check";
    dev.EnsureFreeSpace(160);  // 60 more: exactly what the datastore has
    // A single line: the two calls without growth did not run the tool, and the third ran it once.
    EXPECT_EQ(testsupport::ReadFile(dir / "runs"), "run\n");
    // 161 - 100 = 61 bytes of growth, one more than the 60 available.
    EXPECT_NE(FailureLines([&] { dev.EnsureFreeSpace(161); }, "Insufficient"), testsupport::kNoFailure);
    util::SetVmfsToolPath(previous);
}

// The tests compare exact byte counts, so the room must not change between measuring and checking,
// as it could on a disk that other programs write to.
class HostedFileOnTmpfs : public testsupport::PrivateTmpfsTest {};

TEST_F(HostedFileOnTmpfs, ShortSpaceFailsWithTheNumbers) {
    const std::string path = m_mountPoint + "/file";
    auto dev = hosted_file_dev_t::Create(path, false, io::file::ECreateNew, Template(4096));
    // Measured after the file is created, so whatever the file takes up is already off the number.
    const uint64_t available = util::GetFreeSpace(path);
    // The file's own 4096 bytes do not count as growth, so this asks for exactly one byte more
    // than is free.
    const uint64_t required = 4096 + available + 1;
    const std::string failure = FailureLines([&] { dev->EnsureFreeSpace(required); }, "Insufficient");
    EXPECT_NE(failure.find("Insufficient disk space. Folder: [" + m_mountPoint + "/]."), std::string::npos)
        << failure;
    EXPECT_NE(failure.find("Insufficient disk space. Cannot store data in backup file [" + path +
                           "]. Current size: [4096]. Required size: [" + std::to_string(required) +
                           "]. Free space available: [" + std::to_string(available) + "]."),
              std::string::npos)
        << failure;
    // One byte less fits exactly: the limit itself is allowed.
    EXPECT_NO_THROW(dev->EnsureFreeSpace(4096 + available));

    const std::string big = m_mountPoint + "/big";
    // A new file has no current size to subtract, so the whole template has to fit, and available
    // + 1 is again one byte too many.
    EXPECT_NE(
        FailureLines(
            [&] { hosted_file_dev_t::Create(big, false, io::file::ECreateAlways, Template(available + 1)); },
            "Insufficient")
            .find("Insufficient disk space. Cannot create file [" + big + "]. Required disk space [" +
                  std::to_string(available + 1) + "]."),
        std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(big)) << "nothing is created when the space is short";
}

}  // namespace
