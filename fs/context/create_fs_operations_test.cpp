#include "fs/context/create_fs_operations.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/make_shared.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/guid/guid.h"
#include "core/util/scoped_fd.h"
#include "fs/context/fs_lib_context.h"
#include "fs/hostfs/hostfs_operations.h"
#include "fs/memfs/memfs_operations.h"
#include "fs/memfs/memory_slots.h"
#include "fs/ops/file_rstream.h"
#include "fs/ops/file_wstream.h"
#include "fs/path/fs_path.h"
#include "fs/queuefs/buffer_slots.h"
#include "fs/queuefs/queuefs_operations.h"
#include "fs/relative/relative_fs_operations.h"
#include "logging/log_capture.h"
#include "options/context/common_lib_ctx.h"
#include "posix/files/sys_calls.h"
#include "posix/files/testing/path_faults.h"
#include "posix/files/testing/take_back_lines.h"
#include "tests/support/as_nobody.h"
#include "tests/support/failure_of.h"
#include "tests/support/path_state.h"
#include "tests/support/private_tmpfs.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace create_fs_operations_test {

using fslib::CreateFsOperations;
using testsupport::FailureOf;

template <class T>
bool Is(const fslib::fs_operations_ptr_t& operations) {
    return boost::dynamic_pointer_cast<T>(operations) != nullptr;
}

std::string Contents(const std::string& path) {
    const auto stream = CreateFsOperations(path, fslib::SFsOperationsParams())->OpenFile4Read(path);
    std::string bytes(stream->GetFileSize(), '\0');
    if (!bytes.empty()) {
        EXPECT_EQ(stream->Read(bytes.data(), bytes.size()), bytes.size());
    }
    return bytes;
}

void Put(const std::string& path, const std::string& bytes) {
    const auto stream =
        CreateFsOperations(path, fslib::SFsOperationsParams())->CreateNewFile(path, bytes.size(), true);
    stream->Write(bytes.data(), bytes.size());
}

TEST(CreateFsOperations, SchemesChooseTheirBackEnds) {
    const fslib::SFsOperationsParams params;
    EXPECT_TRUE(Is<fslib::memfs::memfs_operations_t>(CreateFsOperations("memfs://x", params)));
    EXPECT_TRUE(Is<fslib::memfs::memfs_operations_t>(CreateFsOperations("MemFs://x", params)));
    for (const std::string path : {"QueueFS://q", "queuefs://q", "QUEUEFS://"})
        EXPECT_TRUE(Is<fslib::queuefs::COperations>(CreateFsOperations(path, params))) << path;
    // Nine characters of the queue scheme are a host path, not a queue path; so is any scheme that
    // nothing serves.
    for (const std::string path : {"QueueFS:/", "/tmp/a", "HostFS:///tmp/a", "unknown://a"})
        EXPECT_TRUE(Is<fslib::hostfs::hostfs_operations_t>(CreateFsOperations(path, params))) << path;
    EXPECT_EQ(FailureOf([&] { CreateFsOperations("TapeFs://a", params); }),
              "TapeFS operations no longer supported");
    // Schemes whose back-ends register from elsewhere are never taken for local paths.
    for (const std::string path : {"ddboost://box/a", "STOREONCE://box/a", "multi://x"}) {
        const std::string failure = FailureOf([&] { CreateFsOperations(path, params); });
        if (fslib::CFsLibContext::Instance()->GetFsOperationsFactory(
                fslib::CFsPath::Parse(path).GetSchemePrefix()))
            continue;  // registered by a component linked into this test
        EXPECT_EQ(failure.substr(0, 33), "No file system is registered for ") << failure;
    }
}

// The host scheme names the host back-end; what follows it is the host file name, in any letter
// case of the scheme.
TEST(CreateFsOperations, HostSchemePathsNameHostFiles) {
    testsupport::TempDir dir;
    const std::string plain = dir.WriteFile("plain", "on disk");
    for (const std::string scheme : {"HostFS://", "hostfs://", "HOSTFS://"}) {
        SCOPED_TRACE(scheme);
        const auto host = CreateFsOperations(scheme + plain, fslib::SFsOperationsParams());
        ASSERT_TRUE(Is<fslib::hostfs::hostfs_operations_t>(host));
        EXPECT_TRUE(host->IsObjectExist(scheme + plain));
        EXPECT_EQ(Contents(scheme + plain), "on disk");
        EXPECT_EQ(host->GetFileMetadata(scheme + plain, 0).Size.value, 7);

        const std::string folder = scheme + (dir / "folder");
        host->CreateDir(folder);
        Put(host->MergePath(folder, "made"), "written");
        EXPECT_EQ(testsupport::ReadFile(dir / "folder/made"), "written");
        const auto entries = host->EnumerateDirectoryContent(folder);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries.front().Name.value, "made");
        host->RenameFile(folder + "/made", folder + "/renamed");
        EXPECT_TRUE(std::filesystem::exists(dir / "folder/renamed"));
        fslib::CopyFile(scheme + plain, folder + "/copy", false);
        EXPECT_EQ(testsupport::ReadFile(dir / "folder/copy"), "on disk");
        host->DeleteFile(folder + "/copy");
        EXPECT_EQ(FailureOf([&] { host->DeleteDir(folder, false); }),
                  "Folder [" + (dir / "folder") + "] is not empty");
        host->DeleteDir(folder, true);
        EXPECT_FALSE(std::filesystem::exists(dir / "folder"));
    }
}

TEST(CreateFsOperations, AMappedPathGetsARelativeWrapper) {
    const std::string prefix = "crt" + guid::guid_t::Create().ToUnbracedString() + "://";
    CCommonLibCtx::Instance()->SetPathForPrefix(prefix, "MemFs://mapped");
    const auto operations = CreateFsOperations(prefix + "file", fslib::SFsOperationsParams());
    ASSERT_TRUE(Is<fslib::relative::relative_fs_operations>(operations));
    operations->CreateNewFile(prefix + "file", 0, true)->Write("via prefix", 10);
    EXPECT_EQ(Contents("MemFs://mapped/file"), "via prefix");
}

// Streams that misbehave as the copy must notice: a source shorter than its reported size, and a
// target that takes fewer bytes than it is given.
class ShortSource : public fslib::file_rstream_t {
public:
    std::string GetPath() override { return "short://source"; }
    fslib::stream_size_t GetFileSize() override { return 1000; }
    void SeekTo(fslib::stream_size_t) override {}
    size_t Read(void* buffer, size_t count) override {
        const size_t n = std::min<size_t>(count, 300 - std::min<size_t>(m_read, 300));
        std::memset(buffer, 's', n);
        m_read += n;
        return n;
    }
    void FinishRead() override {}

private:
    size_t m_read = 0;
};

class ShortTarget : public fslib::file_wstream_t {
public:
    void SeekTo(fslib::stream_size_t) override {}
    size_t Write(const void*, size_t count) override { return count / 2; }
    fslib::stream_size_t WriteZeroes(size_t count) override { return count; }
    std::string GetPath() override { return "short://target"; }
    void Flush() override {}
    void Close() override {}
};

// In-memory files under "short://", whose streams fall short.
class ShortFs : public fslib::memfs::memfs_operations_t {
public:
    ShortFs() : memfs_operations_t(false) {}
    static std::string Slot(const std::string& path) { return "MemFs://short/" + path.substr(8); }
    fslib::file_rstream_ptr_t OpenFile4Read(const std::string&) override {
        return boost::make_shared<ShortSource>();
    }
    fslib::file_wstream_ptr_t CreateNewFile(const std::string& path, fslib::stream_size_t size,
                                            bool) override {
        memfs_operations_t::CreateNewFile(Slot(path), size, true);
        return boost::make_shared<ShortTarget>();
    }
    bool IsObjectExist(const std::string& path) override {
        return memfs_operations_t::IsObjectExist(Slot(path));
    }
    void DeleteFile(const std::string& path) override { memfs_operations_t::DeleteFile(Slot(path)); }
};

class ShortFsFactory : public fslib::IFsOperationsFactory {
public:
    fslib::fs_operations_ptr_t Create(const fslib::SFsOperationsParams&) override {
        return boost::make_shared<ShortFs>();
    }
};

class CopyFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        fslib::memfs::GetMemorySlots().Clear();
        fslib::CFsLibContext::Instance()->RegisterFsOperationsFactory("short://",
                                                                      boost::make_shared<ShortFsFactory>());
    }
    void TearDown() override { fslib::memfs::GetMemorySlots().Clear(); }
};

TEST_F(CopyFileTest, CopiesBetweenInMemoryFiles) {
    std::string bytes(600000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 1000);
    Put("MemFs://source", bytes);
    logging::log_capture_t capture;
    fslib::CopyFile("MemFs://source", "memfs://target", false);
    EXPECT_EQ(Contents("MemFs://target"), bytes);
    EXPECT_EQ(capture.CountLinesWith("Copying file [MemFs://source] to [memfs://target]. ok."), 1u);
    EXPECT_EQ(FailureOf([&] { fslib::CopyFile("MemFs://source", "MemFs://target", false); }),
              "Target file exists.");
    Put("MemFs://source", "shorter");
    fslib::CopyFile("MemFs://source", "MemFs://target", true);
    EXPECT_EQ(Contents("MemFs://target"), "shorter");
    // An empty source makes an empty target.
    Put("MemFs://empty", "");
    fslib::CopyFile("MemFs://empty", "MemFs://copy", false);
    EXPECT_EQ(Contents("MemFs://copy"), "");
}

TEST_F(CopyFileTest, CopiesBetweenHostFiles) {
    testsupport::TempDir dir;
    std::string bytes(1000000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 13 + i / 4096);
    const std::string source = dir.WriteFile("source", bytes);
    fslib::CopyFile(source, dir / "target", false);
    EXPECT_EQ(testsupport::RunCommand({"cmp", source, dir / "target"}).exitCode, 0);
    EXPECT_EQ(FailureOf([&] { fslib::CopyFile(source, dir / "target", false); }), "Target file exists.");
    // Overwriting a longer file leaves exactly the source.
    const std::string shorter = dir.WriteFile("shorter", "short");
    fslib::CopyFile(shorter, dir / "target", true);
    EXPECT_EQ(testsupport::RunCommand({"cmp", shorter, dir / "target"}).exitCode, 0);
    // Through memory and back.
    fslib::CopyFile(source, "MemFs://copy", false);
    fslib::CopyFile("MemFs://copy", dir / "back", false);
    EXPECT_EQ(testsupport::RunCommand({"cmp", source, dir / "back"}).exitCode, 0);
    // A short source leaves no host target behind.
    EXPECT_NE(FailureOf([&] { fslib::CopyFile("short://source", dir / "short", false); }),
              testsupport::kNoFailure);
    EXPECT_FALSE(std::filesystem::exists(dir / "short"));
}

TEST_F(CopyFileTest, CopiesThroughQueueFiles) {
    fslib::queuefs::GetBufferSlots().Clear();
    const std::string bytes(700000, 'q');
    Put("MemFs://source", bytes);
    // The queue's writer flushes only once its reader has taken everything.
    std::string copyFailure;
    std::thread copier(
        [&] { copyFailure = FailureOf([] { fslib::CopyFile("MemFs://source", "QueueFS://copy", false); }); });
    // The copier makes the queue file; the reader waits for it without a limit of its own.
    while (!fslib::queuefs::GetBufferSlots().Exists("copy") && copyFailure.empty())
        std::this_thread::yield();
    const auto reader = fslib::queuefs::COperations(false).OpenFile4Read("QueueFS://copy");
    std::string received(bytes.size(), '\0');
    for (size_t at = 0; at < received.size();)
        at += reader->Read(&received[at], received.size() - at);
    copier.join();
    EXPECT_EQ(copyFailure, testsupport::kNoFailure);
    EXPECT_EQ(received, bytes);
    // A queue file reports no size, so a copy from it is empty.
    fslib::CopyFile("QueueFS://copy", "MemFs://fromqueue", false);
    EXPECT_EQ(Contents("MemFs://fromqueue"), "");
    fslib::queuefs::GetBufferSlots().Clear();
}

TEST_F(CopyFileTest, AShortSourceOrTargetFailsAndLeavesNoTarget) {
    logging::log_capture_t capture;
    EXPECT_EQ(FailureOf([] { fslib::CopyFile("short://source", "MemFs://target", false); }),
              "Source file ended after [300] of [1000] bytes.");
    EXPECT_EQ(capture.CountLinesWith("Reached EOF in source file."), 1u);
    EXPECT_EQ(capture.CountLinesWith("Copying file [short://source] to [MemFs://target]. Failed."), 1u);
    EXPECT_FALSE(fslib::memfs::memfs_operations_t(false).IsObjectExist("MemFs://target"));

    Put("MemFs://source", "0123456789");
    EXPECT_EQ(FailureOf([] { fslib::CopyFile("MemFs://source", "short://target", false); }),
              "Failed to write into target file: [5] of [10] bytes written.");
    EXPECT_FALSE(fslib::memfs::memfs_operations_t(false).IsObjectExist("MemFs://short/target"));
}

}  // namespace create_fs_operations_test

namespace create_fs_operations_test {

using posixtest::CPathFaults;
using testsupport::PathState;

// What a copy leaves at its target.
enum class target_t {
    copy,     // the source's bytes
    nothing,  // the copy made or emptied the target, and took it back
    empty,    // the target could not be removed: it is left empty, and the failure names it
};

struct copy_case_t {
    std::string name;
    bool olderTarget;  // an older file stands at the target, and the copy overwrites it
    std::function<void(CPathFaults& faults)> faults;
    std::string reason;  // in the failure; empty: the copy succeeds
    target_t left;
};

std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 13 + i / 4096);
    return bytes;
}

const std::string kOlderLost = "was emptied by the copy: its data is lost.";

// Checks what the failure says about the target: the file left there, and an older file's data.
void ExpectNamed(const std::string& failure, const std::string& target, bool olderTarget, target_t left,
                 const std::string& notRemoved) {
    EXPECT_EQ(failure.find("The older file at [" + target + "] " + kOlderLost) != std::string::npos,
              olderTarget)
        << failure;
    if (left == target_t::empty) {
        EXPECT_NE(failure.find("The partly created file [" + target + "] could not be removed (" +
                               notRemoved + "); it is left there, empty."),
                  std::string::npos)
            << failure;
    }
}

// A copy to a host file that fails once the target was made or emptied leaves no target: one of the
// source's length that holds part of it would read as finished. The seam fails the target's calls.
TEST(CopyFileFailures, WhatAFailedCopyLeavesAtItsTarget) {
    const auto none = [](CPathFaults&) {};
    const std::vector<copy_case_t> cases = {
        {"room, a new target", false, none, "", target_t::copy},
        {"room, over an older target", true, none, "", target_t::copy},
        {"no room for a write, a new target", false, [](CPathFaults& f) { f.writeError = ENOSPC; },
         std::strerror(ENOSPC), target_t::nothing},
        {"no room for a write, over an older target", true, [](CPathFaults& f) { f.writeError = ENOSPC; },
         std::strerror(ENOSPC), target_t::nothing},
        {"a write fails", false, [](CPathFaults& f) { f.writeError = EFBIG; }, std::strerror(EFBIG),
         target_t::nothing},
        {"the flush fails", true, [](CPathFaults& f) { f.fsyncError = EIO; }, "Unable to flush file buffers.",
         target_t::nothing},
        {"the close fails", false, [](CPathFaults& f) { f.closeError = EIO; }, "POSIX: Failed to close file.",
         target_t::nothing},
        {"no room, and the target cannot be removed", false,
         [](CPathFaults& f) {
             f.writeError = ENOSPC;
             f.unlinkError = EACCES;
         },
         std::strerror(ENOSPC), target_t::empty},
        {"no room over an older target, which cannot be removed", true,
         [](CPathFaults& f) {
             f.writeError = ENOSPC;
             f.unlinkError = EACCES;
         },
         std::strerror(ENOSPC), target_t::empty},
    };
    const std::string bytes = Pattern(600000);
    for (const copy_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("zu_copy");
        const std::string source = dir.WriteFile("source", bytes);
        const std::string target = dir / "target";
        if (c.olderTarget) dir.WriteFile("target", std::string(900000, 'o'));
        std::string failure;
        {
            CPathFaults faults;
            faults.paths.insert(target);
            c.faults(faults);
            const posix::CScopedSysCalls installed(faults);
            failure = FailureOf([&] { fslib::CopyFile(source, target, c.olderTarget); });
        }
        EXPECT_EQ(testsupport::ReadFile(source), bytes);
        if (c.left == target_t::copy) {
            EXPECT_EQ(failure, testsupport::kNoFailure);
            EXPECT_EQ(testsupport::ReadFile(target), bytes);
            continue;
        }
        EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
        ExpectNamed(failure, target, c.olderTarget, c.left, std::strerror(EACCES));
        if (c.left == target_t::nothing) {
            EXPECT_EQ(PathState(target), testsupport::path_state_t{});
        } else {
            EXPECT_EQ(PathState(target).kind, testsupport::path_state_t::kind_t::file);
            EXPECT_EQ(testsupport::ReadFile(target), "");
        }
    }
}

// The name a copy is given for a host file of the case's folder: its own; one by a prefix mapped onto
// the folder (the copy then reaches the host file through a relative wrapper); one of the
// file-level-restore view mapped onto the folder (read through the FLR back-end's host back-end);
// one of an NFS share whose export the process maps onto the folder (the mount-mapped operations).
enum class named_t { host, mapped, flr, mount };

std::string MountLinkPath(const std::string& host, const std::string& name) {
    return "nfs://<nfs host=\"" + host + "\" mount=\"/vol\" disk=\"" + name + "\"/>";
}

// Gives a test's folder every kind of name above; the names are unique to the folder.
struct folder_names_t {
    explicit folder_names_t(const testsupport::TempDir& dir)
        : unique(guid::guid_t::Create().ToUnbracedString()), prefix("cpy" + unique + "://") {
        CCommonLibCtx::Instance()->SetPathForPrefix(prefix, dir.Path().string());
        fslib::CFsLibContext::Instance()->GetFLRContext()->AddMapping(dir.Path().string(), "/flr" + unique);
        CCommonLibCtx::Instance()->SetLinuxPathsMapping("nfs://filer" + unique + ":/vol", dir.Path().string(),
                                                        '/', false);
    }
    std::string operator()(const std::string& path, named_t how) const {
        const std::string name = std::filesystem::path(path).filename().string();
        switch (how) {
            case named_t::host:
                return path;
            case named_t::mapped:
                return prefix + name;
            case named_t::flr:
                return "FlrFS:///flr" + unique + "/" + name;
            case named_t::mount:
                return MountLinkPath("filer" + unique, name);
        }
        return path;
    }

    std::string unique;
    std::string prefix;
};

// A copy that cannot be made is refused before it touches its target, and both ends stay as they
// were: a target that is the source's own file (reusing it would empty the source before a byte of
// it is read, and removing it to make a new one leaves the source's data only to the copy), a source
// that is no regular file (a directory fails only at its first read; the open of a FIFO must not wait
// for a writer), either end named through any back-end that reads or writes host files: a mapped
// prefix, the file-level-restore view, a mount-mapped share.
TEST(CopyFileFailures, ACopyThatCannotStartLeavesBothEndsAsTheyWere) {
    const struct {
        std::string name;
        // Turns dir/source into the case's source and returns the copy's target.
        std::function<std::string(const testsupport::TempDir& dir, const std::string& source)> place;
        std::string reason;
        named_t source = named_t::host;
        named_t target = named_t::host;
        bool writer = true;  // a FIFO source is held open for writing
    } cases[] = {
        {"the target is the source", [](const testsupport::TempDir&, const std::string& s) { return s; },
         "is its source ["},
        {"the target is the source by another spelling",
         [](const testsupport::TempDir& dir, const std::string&) {
             return dir.Path().string() + "/./source";
         },
         "is its source ["},
        {"the target is another name of the source",
         [](const testsupport::TempDir& dir, const std::string& s) {
             std::filesystem::create_hard_link(s, dir / "target");
             return dir / "target";
         },
         "is its source ["},
        {"the source is a directory",
         [](const testsupport::TempDir& dir, const std::string& s) {
             std::filesystem::remove(s);
             std::filesystem::create_directory(s);
             return dir.WriteFile("target", "an older target");
         },
         "is not a regular file"},
        {"the source is a FIFO",
         [](const testsupport::TempDir& dir, const std::string& s) {
             std::filesystem::remove(s);
             EXPECT_EQ(::mkfifo(s.c_str(), 0644), 0);
             return dir.WriteFile("target", "an older target");
         },
         "is not a regular file"},
        {"the source by a mapped prefix, the target its host name",
         [](const testsupport::TempDir&, const std::string& s) { return s; }, "is its source [",
         named_t::mapped},
        {"the source by its host name, the target by a mapped prefix",
         [](const testsupport::TempDir&, const std::string& s) { return s; }, "is its source [",
         named_t::host, named_t::mapped},
        {"both by a mapped prefix, the target another name of the source",
         [](const testsupport::TempDir& dir, const std::string& s) {
             std::filesystem::create_hard_link(s, dir / "target");
             return dir / "target";
         },
         "is its source [", named_t::mapped, named_t::mapped},
        {"a FIFO source by a mapped prefix",
         [](const testsupport::TempDir& dir, const std::string& s) {
             std::filesystem::remove(s);
             EXPECT_EQ(::mkfifo(s.c_str(), 0644), 0);
             return dir.WriteFile("target", "an older target");
         },
         "is not a regular file", named_t::mapped},
        {"the source by the file-level-restore view, the target its host name",
         [](const testsupport::TempDir&, const std::string& s) { return s; }, "is its source [",
         named_t::flr},
        {"the source by the file-level-restore view, the target another name of it by a mapped prefix",
         [](const testsupport::TempDir& dir, const std::string& s) {
             std::filesystem::create_hard_link(s, dir / "target");
             return dir / "target";
         },
         "is its source [", named_t::flr, named_t::mapped},
        {"the source by a mount-mapped share path, the target its host name",
         [](const testsupport::TempDir&, const std::string& s) { return s; }, "is its source [",
         named_t::mount},
        {"the source by its host name, the target another name of it by a mount-mapped share path",
         [](const testsupport::TempDir& dir, const std::string& s) {
             std::filesystem::create_hard_link(s, dir / "target");
             return dir / "target";
         },
         "is its source [", named_t::host, named_t::mount},
        {"a directory source by the file-level-restore view",
         [](const testsupport::TempDir& dir, const std::string& s) {
             std::filesystem::remove(s);
             std::filesystem::create_directory(s);
             return dir.WriteFile("target", "an older target");
         },
         "is not a regular file", named_t::flr},
        // Nobody writes into it: an open that waited for a writer would stop the copy for good.
        {"a FIFO source by the file-level-restore view, without a writer",
         [](const testsupport::TempDir& dir, const std::string& s) {
             std::filesystem::remove(s);
             EXPECT_EQ(::mkfifo(s.c_str(), 0644), 0);
             return dir.WriteFile("target", "an older target");
         },
         "is not a regular file", named_t::flr, named_t::host, false},
        {"a FIFO source by its host name, without a writer",
         [](const testsupport::TempDir& dir, const std::string& s) {
             std::filesystem::remove(s);
             EXPECT_EQ(::mkfifo(s.c_str(), 0644), 0);
             return dir.WriteFile("target", "an older target");
         },
         "is not a regular file", named_t::host, named_t::host, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("zu_copy");
        const folder_names_t name(dir);
        const std::string source = dir.WriteFile("source", Pattern(300000));
        const std::string target = c.place(dir, source);
        const auto sourceBefore = PathState(source);
        const auto targetBefore = PathState(target);
        const util::CScopedFd writer(c.writer && PathState(source).kind ==
                                                     testsupport::path_state_t::kind_t::other
                                         ? ::open(source.c_str(), O_RDWR | O_NONBLOCK)
                                         : -1);
        const std::string failure =
            FailureOf([&] { fslib::CopyFile(name(source, c.source), name(target, c.target), true); });
        EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
        EXPECT_EQ(PathState(source), sourceBefore);
        EXPECT_EQ(PathState(target), targetBefore);
    }
}

// A new host target is never more open than its source (a copy of a 0600 file readable by the group
// would hand its data to the group), through whichever back-ends the ends are named.
TEST(CopyFileFailures, ANewHostTargetIsNeverMoreOpenThanItsSource) {
    const mode_t umaskBefore = ::umask(022);
    const std::pair<named_t, named_t> namings[] = {
        {named_t::host, named_t::host}, {named_t::flr, named_t::mapped}, {named_t::mount, named_t::mount}};
    for (const auto& [sourceNaming, targetNaming] : namings) {
        for (const mode_t sourceMode : {0600, 0640, 0400, 0755}) {
            SCOPED_TRACE(testing::Message()
                         << "a source of mode " << std::oct << sourceMode << std::dec << ", namings "
                         << static_cast<int>(sourceNaming) << "/" << static_cast<int>(targetNaming));
            testsupport::TempDir dir("zu_copy");
            const folder_names_t name(dir);
            const std::string source = dir.WriteFile("source", "a private key");
            ASSERT_EQ(::chmod(source.c_str(), sourceMode), 0);
            fslib::CopyFile(name(source, sourceNaming), name(dir / "target", targetNaming), false);
            EXPECT_EQ(testsupport::ReadFile(dir / "target"), "a private key");
            EXPECT_EQ(testsupport::PathMode(dir / "target"), 0640u & sourceMode);
        }
    }
    ::umask(umaskBefore);
}

// Nor is an older host target that the copy overwrites: reused in place (a host name), it would hand
// the source's data to everyone its own bits let in, where the same copy through a mapped name makes
// a new file that they keep out.
TEST(CopyFileFailures, AnOverwrittenHostTargetIsNeverMoreOpenThanItsSource) {
    for (const named_t targetNaming : {named_t::host, named_t::mapped, named_t::mount}) {
        for (const mode_t sourceMode : {0600, 0640, 0400}) {
            SCOPED_TRACE(testing::Message() << "a source of mode " << std::oct << sourceMode << std::dec
                                            << ", target naming " << static_cast<int>(targetNaming));
            testsupport::TempDir dir("zu_copy");
            const folder_names_t name(dir);
            const std::string source = dir.WriteFile("source", "a private key");
            ASSERT_EQ(::chmod(source.c_str(), sourceMode), 0);
            const std::string target = dir.WriteFile("target", "an older target anyone may read and write");
            ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
            fslib::CopyFile(source, name(target, targetNaming), true);
            EXPECT_EQ(testsupport::ReadFile(target), "a private key");
            // Read is what goes: write stays where the older file had it.
            EXPECT_EQ(testsupport::PathMode(target) & 0444 & ~sourceMode, 0u)
                << std::oct << testsupport::PathMode(target);
        }
    }
}

// An older target of another group or owner than the source's: its group or owner bits let in other
// people than the source's do. Another group may read only where the source lets everyone read;
// another owner, who may give himself any bit, refuses the copy unless everyone may read the source.
// Only read goes: the owner may still write his own file.
TEST(CopyFileFailures, AnOverwrittenTargetOfAnotherGroupOrOwnerIsNeverMoreOpenThanItsSource) {
    const struct {
        uid_t owner;
        gid_t group;
        mode_t sourceMode;
        bool refused;
        mode_t expected;  // the target's bits after the copy (or as they were, when refused)
    } cases[] = {
        {0, 1, 0640, false, 0622},     {0, 1, 0644, false, 0666},        {65534, 0, 0600, true, 0666},
        {65534, 0, 0644, false, 0666}, {65534, 65534, 0640, true, 0666},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "a target of " << c.owner << ":" << c.group
                                        << ", a source of mode " << std::oct << c.sourceMode);
        testsupport::TempDir dir("zu_copy");
        const std::string source = dir.WriteFile("source", "a private key");
        ASSERT_EQ(::chmod(source.c_str(), c.sourceMode), 0);
        ASSERT_EQ(::chown(source.c_str(), 0, 0), 0);
        const std::string target = dir.WriteFile("target", "an older target");
        ASSERT_EQ(::chown(target.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
        const std::string failure = FailureOf([&] { fslib::CopyFile(source, target, true); });
        EXPECT_EQ(failure == testsupport::kNoFailure, !c.refused) << failure;
        EXPECT_EQ(testsupport::ReadFile(target), c.refused ? "an older target" : "a private key");
        EXPECT_EQ(testsupport::PathMode(target), c.expected);
    }
}

class CopyFileOnAFullFileSystem : public testsupport::PrivateTmpfsTest {
protected:
    CopyFileOnAFullFileSystem() { m_options = "size=2m"; }
};

// A source of 4 MiB onto 2 MiB of room: the target is sized first, so a half copy left behind would
// have the source's length.
TEST_F(CopyFileOnAFullFileSystem, NoTargetIsLeft) {
    const std::string source = m_dir.WriteFile("source", Pattern(4 * 1048576));
    for (const bool olderTarget : {false, true}) {
        SCOPED_TRACE(olderTarget ? "over an older target" : "a new target");
        const std::string target = m_mountPoint + "/target";
        if (olderTarget) std::ofstream(target, std::ios::binary) << std::string(1000, 'o');
        const std::string failure = FailureOf([&] { fslib::CopyFile(source, target, olderTarget); });
        EXPECT_NE(failure.find(std::strerror(ENOSPC)), std::string::npos) << failure;
        ExpectNamed(failure, target, olderTarget, target_t::nothing, "");
        EXPECT_EQ(PathState(target), testsupport::path_state_t{});
    }
}

// The same over an older target of 38 bytes that has another name (a hard link). Reused in place (a
// host name), the file is emptied under the other name too: of the source's length and holding
// part of it, it would read as finished there. Removed first (a mapped name), its data stays under
// the other name. The failure says what became of it.
TEST_F(CopyFileOnAFullFileSystem, NoNameOfTheTargetLooksFinished) {
    const std::string source = m_dir.WriteFile("source", Pattern(4 * 1048576));
    const std::string prefix = "full" + guid::guid_t::Create().ToUnbracedString() + "://";
    CCommonLibCtx::Instance()->SetPathForPrefix(prefix, m_mountPoint);
    for (const bool mapped : {false, true}) {
        SCOPED_TRACE(mapped ? "the target by a mapped prefix" : "the target by its host name");
        const std::string target = m_mountPoint + "/target";
        const std::string other = m_mountPoint + "/keep";
        std::ofstream(target, std::ios::binary) << std::string(38, 'o');
        ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
        std::filesystem::create_hard_link(target, other);
        testsupport::path_state_t keep = PathState(other);
        const std::string failure =
            FailureOf([&] { fslib::CopyFile(source, mapped ? prefix + "target" : target, true); });
        EXPECT_NE(failure.find(std::strerror(ENOSPC)), std::string::npos) << failure;
        EXPECT_EQ(PathState(target), testsupport::path_state_t{});
        const std::vector<std::string> lines =
            mapped ? std::vector<std::string>{posixtest::OlderFileRemovedLine(target, "copy", 1)}
                   : std::vector<std::string>{posixtest::LeftEmptyUnderOtherNamesLine(target),
                                              posixtest::OlderFileEmptiedLine(target, "copy")};
        for (const std::string& line : lines)
            EXPECT_NE(failure.find(line), std::string::npos) << line << "\n" << failure;
        if (!mapped) keep.content.clear();
        EXPECT_EQ(PathState(other), keep);
        EXPECT_EQ(testsupport::ReadFile(source), Pattern(4 * 1048576));
        std::filesystem::remove(other);
    }
}

// Root's target in a folder: copied over as the user nobody, who may not remove it from a folder it
// may not write or a sticky one, nor write a read-only one.
TEST(CopyFileFailures, AnUnprivilegedCopyLeavesAnotherUsersTargetAsItSays) {
    const struct {
        std::string name;
        mode_t folderMode;
        mode_t targetMode;
        std::string notRemoved;  // empty: the open is refused and the target stays as it was
    } cases[] = {
        {"a read-only target in a folder anyone may write", 0777, 0444, ""},
        {"a writable target in a folder the user may not write", 0755, 0666, std::strerror(EACCES)},
        {"a writable target in a sticky folder anyone may write", 01777, 0666, std::strerror(EPERM)},
    };
    const std::string bytes = Pattern(600000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("zu_copy");
        const std::string folder = dir.Path().string();
        const std::string source = dir.WriteFile("source", bytes);
        ASSERT_EQ(::chmod(source.c_str(), 0644), 0);
        const std::string target = dir.WriteFile("target", "root's older target");
        ASSERT_EQ(::chmod(target.c_str(), c.targetMode), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        const auto before = PathState(target);
        const testsupport::nobody_run_t run = testsupport::FailureAsNobody(
            [&] {
                CPathFaults faults;
                faults.paths.insert(target);
                faults.writeError = ENOSPC;
                const posix::CScopedSysCalls installed(faults);
                fslib::CopyFile(source, target, true);
            },
            folder);
        if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
        if (c.notRemoved.empty()) {
            EXPECT_NE(run.failure.find(std::strerror(EACCES)), std::string::npos) << run.failure;
            EXPECT_EQ(PathState(target), before);
            continue;
        }
        EXPECT_NE(run.failure.find(std::strerror(ENOSPC)), std::string::npos) << run.failure;
        ExpectNamed(run.failure, target, true, target_t::empty, c.notRemoved);
        auto emptied = before;
        emptied.content.clear();
        EXPECT_EQ(PathState(target), emptied);
    }
}

}  // namespace create_fs_operations_test
