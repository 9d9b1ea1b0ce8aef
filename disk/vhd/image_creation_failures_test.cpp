// Every creation of a new file in the disk library (VHD fixed, with a void footer, dynamic and with
// a layout, the monolithic flat VMDK, VHDX dynamic, fixed and empty, the VHD dump and the VHDX report)
// through one table of what stands at its paths and what fails: a refused or failed open leaves each
// path exactly as it was, a failure once a file is the creation's leaves nothing of it, and a
// creation that returns made a sound image.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "disk/vhd/dyn_vhd_create.h"
#include "disk/vhd/fixed_vhd_unit.h"
#include "disk/vhd/testing/vhd_test_files.h"
#include "disk/vhd/vhd_disk.h"
#include "disk/vhd/vmdk_monolithic_flat_disk.h"
#include "disk/vhdx/detail/vhdx_scheme.h"
#include "disk/vhdx/vhdx_create.h"
#include "disk/vhdx/vhdx_disk.h"
#include "logging/log_capture.h"
#include "posix/files/sys_calls.h"
#include "posix/files/testing/file_test_support.h"
#include "posix/files/testing/path_faults.h"
#include "posix/files/testing/take_back_lines.h"
#include "tests/support/as_nobody.h"
#include "tests/support/failure_of.h"
#include "tests/support/node_kinds.h"
#include "tests/support/path_state.h"
#include "tests/support/private_tmpfs.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using posixtest::CScopedRefusal;
using testsupport::FailureOf;
using testsupport::kNoFailure;
using testsupport::path_state_t;
using testsupport::PathState;

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kCapacity = 8 * kMiB;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

void WriteAt(const std::string& path, const std::string& content, mode_t mode) {
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), mode);
}

disklib::vhd::vhd_creation_spec_t DynamicSpec() {
    return disklib::vhd::vhd_creation_spec_t::MakeDynamic(
        vhdtest::kTestId, kCapacity, 3, disklib::vhd::detail::CalcGeometry(kCapacity), 2097152);
}

boost::shared_ptr<disklib::vhdx::detail::CVhdxScheme> VhdxScheme(uint32_t type) {
    auto scheme = boost::make_shared<disklib::vhdx::detail::CVhdxScheme>();
    scheme->FromString("{v7.0}:" + std::to_string(kCapacity) + ":" + std::to_string(kMiB) + ":" +
                       std::to_string(kCapacity / kMiB) +
                       ":512:4096:{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}:" +
                       disklib::vhdx::detail::VhdxDiskTypeName(type) + ":0");
    return scheme;
}

// Opened by our own reader: a VHD of the capacity whose first bytes read as zeros.
void ExpectVhd(const std::string& path) {
    const auto disk = disklib::vhd::OpenVhdDisk(path, true);
    EXPECT_EQ(disk->GetDiskSize(), kCapacity);
    std::string head(4096, 'x');
    disk->Read(0, head.size(), head.data());
    EXPECT_EQ(head, std::string(4096, '\0'));
}

void ExpectVhdx(const std::string& path) {
    auto disk = boost::make_shared<disklib::vhdx::CVhdxDisk>();
    disk->OpenByPath(Utf8ToWide(path), true);
    EXPECT_EQ(disk->DiskSize(), kCapacity);
    if (testsupport::HaveProgram("qemu-img")) {
        const auto check = testsupport::RunCommand({"qemu-img", "check", "-f", "vhdx", path});
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    }
}

// The disks the dump and the report describe, made once outside the folders under test.
struct sources_t {
    testsupport::TempDir dir{"zu_sources"};
    disklib::vhd::CVhdDisk::ptr_t vhd;
    boost::shared_ptr<disklib::vhdx::CVhdxDisk> vhdx;

    sources_t() {
        const std::string vhdPath = dir / "source.vhd";
        disklib::vhd::dyn::CreateDynamicVhd(util::str_t(vhdPath), DynamicSpec());
        vhd = disklib::vhd::OpenVhdDisk(vhdPath, true);
        const std::string vhdxPath = dir / "source.vhdx";
        disklib::vhdx::CreateVhdxDiskFile(Utf8ToWide(vhdxPath),
                                          VhdxScheme(disklib::vhdx::detail::VhdxDiskDynamic), guid::guid_t());
        vhdx = boost::make_shared<disklib::vhdx::CVhdxDisk>();
        vhdx->OpenByPath(Utf8ToWide(vhdxPath), true);
    }
};

// One creation: the files it makes below a folder, in the order it opens them.
struct creator_t {
    std::string name;
    std::vector<std::string> files;
    // False: it never opens over what stands at its path (anything there refuses it).
    bool replaces;
    // Returns the text a dump wrote, empty for images.
    std::function<std::string(const std::string& folder)> create;
    std::function<void(const std::string& folder, const std::string& text)> expectSound;
};

std::vector<creator_t> Creators(const sources_t& sources) {
    using namespace disklib;
    const auto fixedSpec = vhd::vhd_creation_spec_t::MakeFixed(vhdtest::kTestId, kCapacity, 3,
                                                               vhd::detail::CalcGeometry(kCapacity));
    const auto expectVhd = [](const std::string& name) {
        return [name](const std::string& folder, const std::string&) { ExpectVhd(folder + "/" + name); };
    };
    const auto expectVhdx = [](const std::string& name) {
        return [name](const std::string& folder, const std::string&) { ExpectVhdx(folder + "/" + name); };
    };
    const auto vhdxCreator = [&](const std::string& name, const std::string& file, uint32_t type) {
        return creator_t{name,
                         {file},
                         true,
                         [=](const std::string& folder) {
                             vhdx::CreateVhdxDiskFile(Utf8ToWide(folder + "/" + file), VhdxScheme(type),
                                                      guid::guid_t());
                             return std::string();
                         },
                         expectVhdx(file)};
    };
    const auto expectText = [](const std::string& name) {
        return [name](const std::string& folder, const std::string& text) {
            EXPECT_FALSE(text.empty());
            EXPECT_EQ(testsupport::ReadFile(folder + "/" + name), text);
        };
    };
    return {
        {"fixed VHD",
         {"fixed.vhd"},
         true,
         [=](const std::string& folder) {
             vhd::fixed::CreateFixedVhd(util::str_t(folder + "/fixed.vhd"), fixedSpec, nullptr);
             return std::string();
         },
         expectVhd("fixed.vhd")},
        {"fixed VHD with a void footer",
         {"void.vhd", "void.vhd.footer"},
         true,
         [=](const std::string& folder) {
             vhd::fixed::CreateFixedVhdWithVoidFooter(util::str_t(folder + "/void.vhd"), fixedSpec);
             return std::string();
         },
         [](const std::string& folder, const std::string&) {
             // The data file and the footer from its own file make the fixed image.
             const std::string data = testsupport::ReadFile(folder + "/void.vhd");
             ASSERT_EQ(data.size(), kCapacity + 512);
             const std::string footer = testsupport::ReadFile(folder + "/void.vhd.footer").substr(0, 512);
             testsupport::TempDir scratch("zu_void");
             std::ofstream(scratch / "whole.vhd", std::ios::binary) << data.substr(0, kCapacity) << footer;
             ExpectVhd(scratch / "whole.vhd");
         }},
        {"dynamic VHD",
         {"dynamic.vhd"},
         true,
         [](const std::string& folder) {
             vhd::dyn::CreateDynamicVhd(util::str_t(folder + "/dynamic.vhd"), DynamicSpec());
             return std::string();
         },
         expectVhd("dynamic.vhd")},
        {"dynamic VHD with a layout",
         {"layout.vhd"},
         true,
         [](const std::string& folder) {
             auto scheme = boost::make_shared<vhd::detail::vhd_scheme_t>(DynamicSpec());
             scheme->GetLayout() = {{0, 1}, {2, 1}};
             vhd::dyn::CreateDynamicVhdWithLayout(util::str_t(folder + "/layout.vhd"), scheme);
             return std::string();
         },
         expectVhd("layout.vhd")},
        {"monolithic flat VMDK",
         {"disk-flat.vmdk", "disk.vmdk"},
         true,
         [](const std::string& folder) {
             vmdk::CVmdkMonolithicFlatDisk::Create(Utf8ToWide(folder + "/disk.vmdk"), kCapacity);
             return std::string();
         },
         [](const std::string& folder, const std::string&) {
             vmdk::CVmdkMonolithicFlatDisk disk(folder + "/disk.vmdk", true);
             EXPECT_EQ(disk.GetDiskSize(), kCapacity);
             // Nothing of an older flat file stays in the disk.
             std::string head(4096, 'x');
             disk.Read(0, head.size(), head.data());
             EXPECT_EQ(head, std::string(4096, '\0'));
             if (testsupport::HaveProgram("qemu-img")) {
                 const auto info = testsupport::RunCommand(
                     {"qemu-img", "info", "-f", "vmdk", "--output=json", folder + "/disk.vmdk"});
                 EXPECT_EQ(info.exitCode, 0) << info.err;
                 EXPECT_NE(info.out.find("\"virtual-size\": " + std::to_string(kCapacity)), std::string::npos)
                     << info.out;
             }
         }},
        vhdxCreator("dynamic VHDX", "dynamic.vhdx", vhdx::detail::VhdxDiskDynamic),
        vhdxCreator("fixed VHDX", "fixed.vhdx", vhdx::detail::VhdxDiskFixed),
        {"empty VHDX",
         {"empty.vhdx"},
         false,
         [](const std::string& folder) {
             vhdx::CreateEmptyVhdx(Utf8ToWide(folder + "/empty.vhdx"), vhdx::detail::VhdxDiskDynamic,
                                   kCapacity);
             return std::string();
         },
         expectVhdx("empty.vhdx")},
        {"VHD dump",
         {"dump.txt"},
         true,
         [&sources](const std::string& folder) {
             return sources.vhd->Dump(Utf8ToWide(folder + "/dump.txt"));
         },
         expectText("dump.txt")},
        {"VHDX report",
         {"report.txt"},
         true,
         [&sources](const std::string& folder) {
             return sources.vhdx->DumpInfo(Utf8ToWide(folder + "/report.txt"));
         },
         expectText("report.txt")},
    };
}

enum class outcome_t { fails, succeeds, either };

// What a failed creation leaves at a path its open reached.
enum class left_t {
    nothing,  // the file it made or emptied is taken back
    empty,    // that file could not be removed, and is left empty
};

struct case_t {
    std::string name;
    // What stands at a path of the creation before it runs (nothing when empty); last: the path the
    // creation opens last.
    std::function<void(const std::string& path, bool last)> place;
    enum class blocked_t { none, all, last } blocked;  // the paths whose open is refused or fails
    bool byPolicy;  // the policy refuses the blocked paths (else what stands there or the system does)
    std::function<void(posixtest::CPathFaults& faults)> faults;
    outcome_t outcome;
    std::vector<std::string> reasons;  // the failure holds one of them
    left_t left = left_t::nothing;
    // Makes two of the paths name one file (creations of several files only).
    std::function<void(const std::string& first, const std::string& last)> join = nullptr;
};

// The line of a failure that names a file left at its path.
std::string LeftLine(const std::string& path, const std::string& why) {
    return "The partly created file [" + path + "] " + why + "; it is left there, empty.";
}

TEST(ImageCreation, WhatAFailedCreationLeavesAtItsPaths) {
    const auto olderFile = [](const std::string& path) { WriteAt(path, "an older file at " + path, 0640); };
    const auto olderFiles = [=](const std::string& path, bool) { olderFile(path); };
    const auto readOnlyFiles = [](const std::string& path, bool) {
        WriteAt(path, "a read-only file at " + path, 0444);
    };
    // Empty: a removal of what the open refused would take it.
    const auto directory = [](const std::string& path) { std::filesystem::create_directory(path); };
    const auto directories = [=](const std::string& path, bool) { directory(path); };
    // Only a creation of several files has older files that a refusal of its last path could lose.
    const auto lastIs = [=](std::function<void(const std::string&)> last) {
        return [=](const std::string& path, bool isLast) { isLast ? last(path) : olderFile(path); };
    };
    const auto fifo = [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0640), 0); };
    const auto noFaults = [](posixtest::CPathFaults&) {};
    const std::string refused = "is refused by the policy";
    // Older files at the paths, then two of them made to name one file.
    // Nothing is written through a link: a creation refuses one at any of its paths.
    const auto oneFileAtTwoPaths = [=](const std::string& name,
                                       std::function<void(const std::string&, const std::string&)> join,
                                       const std::string& reason = "name one file.") {
        return case_t{name,     olderFiles,      case_t::blocked_t::last, false, noFaults, outcome_t::fails,
                      {reason}, left_t::nothing, std::move(join)};
    };
    const std::vector<case_t> cases = {
        {"free paths", nullptr, case_t::blocked_t::none, false, noFaults, outcome_t::succeeds, {}},
        {"older files at the paths",
         olderFiles,
         case_t::blocked_t::none,
         false,
         noFaults,
         outcome_t::either,
         {std::strerror(EEXIST)}},
        {"the policy refuses the paths of older files",
         olderFiles,
         case_t::blocked_t::all,
         true,
         noFaults,
         outcome_t::fails,
         {refused}},
        {"the policy refuses the last path only",
         olderFiles,
         case_t::blocked_t::last,
         true,
         noFaults,
         outcome_t::fails,
         {refused, std::strerror(EEXIST)}},
        {"directories stand at the paths",
         directories,
         case_t::blocked_t::all,
         false,
         noFaults,
         outcome_t::fails,
         {std::strerror(EISDIR), std::strerror(EEXIST)}},
        {"a directory stands at the last path only",
         lastIs(directory),
         case_t::blocked_t::last,
         false,
         noFaults,
         outcome_t::fails,
         {std::strerror(EISDIR), std::strerror(EEXIST)}},
        {"a FIFO stands at the last path only",
         lastIs(fifo),
         case_t::blocked_t::last,
         false,
         noFaults,
         outcome_t::fails,
         {"a FIFO stands at [", std::strerror(EEXIST)}},
        {"the system refuses to open read-only files",
         readOnlyFiles,
         case_t::blocked_t::all,
         false,
         [](posixtest::CPathFaults& faults) { faults.openError = EACCES; },
         outcome_t::fails,
         {std::strerror(EACCES)}},
        {"no room for a write on free paths",
         nullptr,
         case_t::blocked_t::none,
         false,
         [](posixtest::CPathFaults& faults) { faults.writeError = ENOSPC; },
         outcome_t::fails,
         {std::strerror(ENOSPC)}},
        {"no room for a write over older files",
         olderFiles,
         case_t::blocked_t::none,
         false,
         [](posixtest::CPathFaults& faults) { faults.writeError = ENOSPC; },
         outcome_t::fails,
         {std::strerror(ENOSPC), std::strerror(EEXIST)}},
        // Creations that write up to their end need no ftruncate: they may succeed.
        {"the length cannot be given",
         nullptr,
         case_t::blocked_t::none,
         false,
         [](posixtest::CPathFaults& faults) { faults.ftruncateError = EFBIG; },
         outcome_t::either,
         {std::strerror(EFBIG), "bytes instead of"}},
        {"the close fails",
         nullptr,
         case_t::blocked_t::none,
         false,
         [](posixtest::CPathFaults& faults) { faults.closeError = EIO; },
         outcome_t::fails,
         {"POSIX: Failed to close file. File: ["}},
        {"no room for a write, and the files cannot be removed",
         nullptr,
         case_t::blocked_t::none,
         false,
         [](posixtest::CPathFaults& faults) {
             faults.writeError = ENOSPC;
             faults.unlinkError = EACCES;
         },
         outcome_t::fails,
         {std::strerror(ENOSPC)},
         left_t::empty},
        oneFileAtTwoPaths(
            "the last path is a link to the file at the first",
            [](const std::string& first, const std::string& last) {
                std::filesystem::create_symlink(first, last);
            },
            "A symbolic link stands at ["),
        oneFileAtTwoPaths("the last path is another name of the file at the first",
                          [](const std::string& first, const std::string& last) {
                              std::filesystem::create_hard_link(first, last);
                          }),
        // The first open would make the file the link names, which the last one then finds.
        oneFileAtTwoPaths(
            "the first path is a link to the free last path",
            [](const std::string& first, const std::string& last) {
                std::filesystem::remove(first);
                std::filesystem::create_symlink(last, first);
            },
            "A symbolic link stands at ["),
    };
    const sources_t sources;
    for (const creator_t& creator : Creators(sources)) {
        for (const case_t& c : cases) {
            if (c.join && creator.files.size() < 2) continue;
            SCOPED_TRACE(creator.name + ": " + c.name);
            testsupport::TempDir dir("zu_creation");
            const std::string folder = dir.Path().string();
            std::vector<std::string> paths;
            for (const std::string& file : creator.files) {
                paths.push_back(folder + "/" + file);
                if (c.place) c.place(paths.back(), paths.size() == creator.files.size());
            }
            if (c.join) {
                std::filesystem::remove(paths.back());
                c.join(paths.front(), paths.back());
            }
            std::vector<path_state_t> before;
            for (const std::string& path : paths)
                before.push_back(PathState(path));
            std::set<std::string> blocked;
            if (c.blocked == case_t::blocked_t::all) blocked.insert(paths.begin(), paths.end());
            if (c.blocked == case_t::blocked_t::last) blocked.insert(paths.back());

            std::string failure;
            std::string text;
            {
                std::unique_ptr<CScopedRefusal> refusal;
                if (c.byPolicy) refusal = std::make_unique<CScopedRefusal>(blocked);
                posixtest::CPathFaults faults;
                faults.paths.insert(paths.begin(), paths.end());
                c.faults(faults);
                const posix::CScopedSysCalls installed(faults);
                failure = FailureOf([&] { text = creator.create(folder); });
            }

            if (failure == kNoFailure) {
                EXPECT_NE(c.outcome, outcome_t::fails) << "the creation did not fail";
                creator.expectSound(folder, text);
                continue;
            }
            EXPECT_NE(c.outcome, outcome_t::succeeds) << failure;
            bool named = false;
            for (const std::string& path : paths)
                named = named || Contains(failure, path);
            EXPECT_TRUE(named) << failure;
            bool reasoned = false;
            for (const std::string& reason : c.reasons)
                reasoned = reasoned || Contains(failure, reason);
            EXPECT_TRUE(reasoned) << failure;
            // Every path is open before any older file is emptied: where one path refuses, or the
            // creation never opens over what stands there, every path is as it was. Otherwise a path
            // holds nothing, or the file that could not be removed, empty and named in the failure.
            for (size_t i = 0; i < paths.size(); ++i) {
                const bool untouched = !blocked.empty() || (!creator.replaces && before[i] != path_state_t{});
                if (untouched || c.left == left_t::nothing) {
                    EXPECT_EQ(PathState(paths[i]), untouched ? before[i] : path_state_t{}) << paths[i];
                    continue;
                }
                const path_state_t state = PathState(paths[i]);
                EXPECT_EQ(state.kind, path_state_t::kind_t::file) << paths[i];
                EXPECT_EQ(state.content, "") << paths[i];
                EXPECT_TRUE(Contains(failure, LeftLine(paths[i], "could not be removed (Permission denied)")))
                    << failure;
            }
        }
    }
}

struct unprivileged_case_t {
    std::string name;
    mode_t folderMode;
    mode_t fileMode;  // of root's files at the paths
    int writeError;   // the creation's writes fail with it (0: they do not)
    // What the creation leaves of a file it opened: root's file as it was when the open was refused,
    // else the file emptied, and named in the failure with this reason for not removing it.
    std::string notRemoved;
};

// Files of root's at the paths, and a creation run as the user nobody: a process that may not write
// a file may still remove it from a folder anyone may write, so a creation that removed what it could
// not open would destroy it; and a process that may write a file but not remove it (a folder it may
// not write, a sticky folder of another owner) must say that the half-made file stays, left empty.
TEST(ImageCreation, AnUnprivilegedCreationLeavesAnotherUsersFilesAsItSays) {
    const std::vector<unprivileged_case_t> cases = {
        {"a read-only file in a folder anyone may write", 0777, 0444, 0, ""},
        {"a writable file in a folder the user may not write", 0755, 0666, ENOSPC, std::strerror(EACCES)},
        {"a writable file in a sticky folder anyone may write", 01777, 0666, ENOSPC, std::strerror(EPERM)},
    };
    const sources_t sources;
    for (const unprivileged_case_t& c : cases) {
        for (const creator_t& creator : Creators(sources)) {
            SCOPED_TRACE(c.name + ": " + creator.name);
            testsupport::TempDir dir("zu_creation");
            const std::string folder = dir.Path().string();
            ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
            std::vector<std::string> paths;
            std::vector<path_state_t> before;
            for (const std::string& file : creator.files) {
                paths.push_back(folder + "/" + file);
                WriteAt(paths.back(), "root's file " + file, c.fileMode);
                before.push_back(PathState(paths.back()));
            }
            const testsupport::nobody_run_t run = testsupport::FailureAsNobody(
                [&] {
                    posixtest::CPathFaults faults;
                    faults.paths.insert(paths.begin(), paths.end());
                    faults.writeError = c.writeError;
                    const posix::CScopedSysCalls installed(faults);
                    creator.create(folder);
                },
                folder);
            if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
            const std::string& failure = run.failure;
            EXPECT_NE(failure, kNoFailure);
            for (size_t i = 0; i < paths.size(); ++i) {
                if (c.notRemoved.empty() || !creator.replaces) {
                    EXPECT_TRUE(Contains(failure, std::strerror(EACCES)) ||
                                Contains(failure, std::strerror(EEXIST)))
                        << failure;
                    EXPECT_EQ(PathState(paths[i]), before[i]) << paths[i];
                    continue;
                }
                path_state_t emptied = before[i];
                emptied.content.clear();
                EXPECT_EQ(PathState(paths[i]), emptied) << paths[i];
                EXPECT_TRUE(Contains(failure, std::strerror(ENOSPC))) << failure;
                EXPECT_TRUE(
                    Contains(failure, LeftLine(paths[i], "could not be removed (" + c.notRemoved + ")")))
                    << failure;
            }
        }
    }
}

uint64_t FreeBlocks(const std::string& path) {
    struct statvfs st {};
    EXPECT_EQ(::statvfs(path.c_str(), &st), 0);
    return st.f_bfree;
}

class ImageCreationOnAFullFileSystem : public testsupport::PrivateTmpfsTest {
protected:
    ImageCreationOnAFullFileSystem() { m_options = "size=2m"; }
};

// No room at all: every creation fails at its first write, and what it made neither stays nor
// keeps the space (a leftover would fill the file system for whatever comes next).
TEST_F(ImageCreationOnAFullFileSystem, NothingIsLeftAndNoSpaceIsTaken) {
    const sources_t sources;
    const std::vector<creator_t> creators = Creators(sources);
    for (size_t i = 0; i < creators.size(); ++i)
        std::filesystem::create_directory(m_mountPoint + "/" + std::to_string(i));
    const int filler = ::open((m_mountPoint + "/filler").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(filler, 0);
    const std::string chunk(4096, 'f');
    while (::write(filler, chunk.data(), chunk.size()) > 0) {
    }
    ASSERT_EQ(errno, ENOSPC);
    ::close(filler);
    const uint64_t free = FreeBlocks(m_mountPoint);
    for (size_t i = 0; i < creators.size(); ++i) {
        SCOPED_TRACE(creators[i].name);
        const std::string folder = m_mountPoint + "/" + std::to_string(i);
        const std::string failure = FailureOf([&] { creators[i].create(folder); });
        EXPECT_TRUE(Contains(failure, std::strerror(ENOSPC))) << failure;
        for (const std::string& file : creators[i].files)
            EXPECT_EQ(PathState(folder + "/" + file), path_state_t{}) << file;
        EXPECT_EQ(FreeBlocks(m_mountPoint), free);
    }
}

// 2 MiB of room and older files of 38 bytes at every path, each with or without another name (a hard
// link). A creation that fails (the fixed VHD's 8 MiB of zeros do not fit) leaves nothing that looks
// finished under any name: every path is free, and every other name holds the file, emptied. Its
// failure says that the older files' data is lost, and where each file is left. A creation that fits
// made its image in the older files themselves, which the other names show.
TEST_F(ImageCreationOnAFullFileSystem, NoNameOfAnOlderFileLooksFinished) {
    const sources_t sources;
    const std::vector<creator_t> creators = Creators(sources);
    for (const bool otherName : {false, true}) {
        for (size_t i = 0; i < creators.size(); ++i) {
            const creator_t& creator = creators[i];
            if (!creator.replaces) continue;
            SCOPED_TRACE(creator.name + (otherName ? ", the older files have other names" : ""));
            const std::string folder = m_mountPoint + "/" + std::to_string(i) + (otherName ? "l" : "");
            std::filesystem::create_directory(folder);
            std::vector<std::string> paths;
            std::vector<path_state_t> kept;
            for (const std::string& file : creator.files) {
                paths.push_back(folder + "/" + file);
                WriteAt(paths.back(), std::string(38, 'o'), 0604);
                if (otherName) std::filesystem::create_hard_link(paths.back(), paths.back() + ".keep");
                kept.push_back(PathState(paths.back() + ".keep"));
            }
            std::string text;
            const std::string failure = FailureOf([&] { text = creator.create(folder); });
            if (creator.name == "fixed VHD") {
                EXPECT_NE(failure, kNoFailure) << "8 MiB of zeros fit in 2 MiB";
            }
            if (failure == kNoFailure) {
                creator.expectSound(folder, text);
                for (const std::string& path : paths) {
                    if (otherName) {
                        EXPECT_EQ(PathState(path + ".keep"), PathState(path)) << path;
                    }
                }
                continue;
            }
            EXPECT_TRUE(Contains(failure, std::strerror(ENOSPC))) << failure;
            for (size_t p = 0; p < paths.size(); ++p) {
                EXPECT_EQ(PathState(paths[p]), path_state_t{}) << paths[p];
                EXPECT_TRUE(Contains(failure, posixtest::OlderFileEmptiedLine(paths[p], "creation")))
                    << failure;
                if (!otherName) continue;
                EXPECT_TRUE(Contains(failure, posixtest::LeftEmptyUnderOtherNamesLine(paths[p]))) << failure;
                path_state_t emptied = kept[p];
                emptied.content.clear();
                EXPECT_EQ(PathState(paths[p] + ".keep"), emptied) << paths[p];
            }
        }
    }
}

// The dump of a VHD and the report of a VHDX, asked for with a target that refuses them (a
// directory, a device node, a FIFO, a socket): the caller still gets the text, the refusal is
// logged, and the target stays as it was.
TEST(ImageCreation, ADumpWithARefusedTargetStillGivesItsText) {
    testsupport::TempDir sources("zu_dumped");
    const std::string vhd = sources / "disk.vhd";
    disklib::vhd::dyn::CreateDynamicVhd(util::str_t(vhd), DynamicSpec());
    const std::string vhdx = sources / "disk.vhdx";
    disklib::vhdx::CreateVhdxDiskFile(Utf8ToWide(vhdx), VhdxScheme(disklib::vhdx::detail::VhdxDiskDynamic),
                                      guid::guid_t());
    const std::string vhdText = disklib::vhd::DumpVhdInfo(Utf8ToWide(vhd), L"");
    const std::string vhdxText = disklib::vhdx::GetVhdxInfoText(Utf8ToWide(vhdx), L"");
    ASSERT_FALSE(vhdText.empty());
    ASSERT_FALSE(vhdxText.empty());
    testsupport::TempDir dir("zu_dump_target");
    const std::string target = dir / "dump.txt";
    const auto expectTheText = [&] {
        const path_state_t before = PathState(target);
        logging::log_capture_t capture;
        EXPECT_EQ(disklib::vhd::DumpVhdInfo(Utf8ToWide(vhd), Utf8ToWide(target)), vhdText);
        EXPECT_EQ(disklib::vhdx::GetVhdxInfoText(Utf8ToWide(vhdx), Utf8ToWide(target)), vhdxText);
        EXPECT_EQ(PathState(target), before);
        EXPECT_EQ(capture.CountLinesWith("Unable to dump VHD information."), 1u) << capture.GetText();
        EXPECT_EQ(capture.CountLinesWith("Unable to dump VHDX information."), 1u) << capture.GetText();
        EXPECT_NE(capture.GetText().find(target), std::string::npos) << capture.GetText();
    };
    {
        SCOPED_TRACE("a directory");
        std::filesystem::create_directory(target);
        expectTheText();
        std::filesystem::remove(target);
    }
    testsupport::ForEachNodeAt(target, [&](testsupport::node_kind_t kind) {
        SCOPED_TRACE(testsupport::NodeKindName(kind));
        expectTheText();
    });
}

// A dump asked for with the image itself as its target (its own path, another name, a link to it):
// the text must never replace the image it describes.
TEST(ImageCreation, ADumpNeverReplacesTheImageItDescribes) {
    const struct {
        bool vhdx;
        std::string target;  // below the case's folder, where the image is "disk"
        std::function<void(const std::string& image, const std::string& target)> place;
    } cases[] = {
        {false, "disk", [](const std::string&, const std::string&) {}},
        {false, "other name",
         [](const std::string& image, const std::string& target) {
             std::filesystem::create_hard_link(image, target);
         }},
        {true, "disk", [](const std::string&, const std::string&) {}},
        {true, "link",
         [](const std::string& image, const std::string& target) {
             std::filesystem::create_symlink(image, target);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.vhdx ? "VHDX" : "VHD") + " dumped to " + c.target);
        testsupport::TempDir dir("zu_dumped");
        const std::string image = dir / "disk";
        if (c.vhdx) {
            disklib::vhdx::CreateVhdxDiskFile(
                Utf8ToWide(image), VhdxScheme(disklib::vhdx::detail::VhdxDiskDynamic), guid::guid_t());
        } else {
            disklib::vhd::dyn::CreateDynamicVhd(util::str_t(image), DynamicSpec());
        }
        c.place(image, dir / c.target);
        const path_state_t before = PathState(image);
        if (c.vhdx) {
            disklib::vhdx::GetVhdxInfoText(Utf8ToWide(image), Utf8ToWide(dir / c.target));
        } else {
            disklib::vhd::DumpVhdInfo(Utf8ToWide(image), Utf8ToWide(dir / c.target));
        }
        EXPECT_TRUE(PathState(image) == before)
            << "the image now holds " << testsupport::ReadFile(image).size() << " bytes";
    }
}

}  // namespace
