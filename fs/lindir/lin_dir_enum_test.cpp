/*
 * Exercises the tree walk, the paged listing and the single-path description of lin_dir_enum on
 * real temporary folders, taking expected names and sizes from ls and find where order or
 * completeness matters. A walk or listing is started first, then stepped until it answers false,
 * and the records or parsed XML are compared. Failures that are hard to stage on disk come from
 * replacing lstat for the length of a scope. Permission cases run in a forked child that has given
 * up root, so their findings come back as an exit code.
 */
#include "fs/lindir/lin_dir_enum.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/exc/errno_exc.h"
#include "fs/lindir/acl_hash.h"
#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "posix/files/sys_calls.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "xml/xml_document.h"

namespace {

using fslib::lindir::lin_dir_enum;
using fslib::lindir::SEntryInfo;

using attributes_t = std::map<std::string, std::string>;

// The "list" elements of a page, or the attributes of "lists" itself when it has none.
std::vector<attributes_t> Parse(const std::string& xml) {
    const xmlpp::CXmlDocument document(xml);
    const xmlpp::CXmlNode lists = document.GetRoot("lists");
    std::vector<attributes_t> entries;
    // Only child elements are collected, so a page without records parses to an empty vector;
    // ListingPages counts on that for its second page.
    for (xmlpp::CXmlNode child = lists.GetFirstChildElement(); !child.IsNull();
         child = child.GetNextSiblingElement())
        entries.push_back(child.GetAttributes());
    return entries;
}

// The names a readdir of the folder gives, in its order, by `ls -f`.
std::vector<std::string> ReaddirOrder(const std::string& folder) {
    // With -f, ls prints the entries unsorted, which keeps the readdir order, but it also includes
    // the two dot entries, so they are dropped below.
    const auto ls = testsupport::RunCommand({"ls", "-f", "-1", folder});
    std::vector<std::string> names;
    for (size_t at = 0; at < ls.out.size();) {
        // Every name is expected to end in a newline, so end + 1 is the start of the next name or
        // the end of the output.
        const size_t end = ls.out.find('\n', at);
        const std::string name = ls.out.substr(at, end - at);
        if (name != "." && name != "..") names.push_back(name);
        at = end + 1;
    }
    return names;
}

// Every record of a walk, "dir/name" relative to the root, one step per call of EnumerateNext.
std::vector<std::string> WalkAll(lin_dir_enum& walk, const std::string& root) {
    std::vector<std::string> names;
    const lin_dir_enum::callback_t collect = [&](const SEntryInfo& record) {
        // A record's directory ends in a slash, so cutting root.size() + 1 characters removes the
        // root and its slash: "/t/root/d/" plus "x" becomes "d/x" for the root "/t/root".
        names.push_back((record.directory + record.name).substr(root.size() + 1));
        return true;
    };
    // The callback never asks to stop, so a single call delivers the whole walk and returns false;
    // the empty loop body would run only if a step ended early.
    while (walk.EnumerateNext(collect)) {
    }
    return names;
}

TEST(LinDirEnumTest, WalkOrderAndSteps) {
    testsupport::TempDir dir;
    const std::string root = dir / "root";
    dir.WriteFile("root/a", "1");
    dir.WriteFile("root/b", "22");
    dir.WriteFile("root/d/x", "333");
    // A folder hands out its non-directories in readdir order in the first lap and its
    // subdirectories in the second, so d comes after a and b wherever readdir puts it, and is
    // followed at once by its own content.
    std::vector<std::string> expected;
    for (const std::string& name : ReaddirOrder(root))
        if (name != "d") expected.push_back(name);
    expected.push_back("d");
    expected.push_back("d/x");
    {
        lin_dir_enum walk;
        std::string xml;
        const std::string id = walk.StartEnumeration(root, "", "", false, xml);
        // A GUID has 36 characters with its hyphens, and the two braces make 38.
        EXPECT_EQ(38u, id.size());
        EXPECT_EQ("root", xmlpp::CXmlDocument(xml).GetRoot("lists").GetAttribute("file_name"));
        // Capturing starts after the walk is opened, so only lines logged by the step itself are
        // counted.
        logging::log_capture_t log;
        std::vector<std::string> names;
        EXPECT_FALSE(walk.EnumerateNext([&](const SEntryInfo& record) {
            names.push_back((record.directory + record.name).substr(root.size() + 1));
            return true;
        }));
        EXPECT_EQ(expected, names);
        // The four items are a, b, d and d/x. The root is not among them, since it was described
        // when the walk was started.
        EXPECT_EQ(
            1u, iotest::LinesWith(log,
                                  "Find 4 items, count of dirs is 1. And 0 Inappropriate items. Searching is "
                                  "ending. Last checked file is " +
                                      root + "/d/x")
                    .size())
            << log.GetText();
        // Here the same four records are split into three files and one directory, and the one
        // checked directory is d; the root is not counted.
        EXPECT_EQ(1u, iotest::LinesWith(
                          log, "FULL STATISTIC: Find 3 files, count of dirs is 1. Count of checked dirs is 1")
                          .size());
        // Asking again after the end is allowed and answers false once more.
        EXPECT_FALSE(walk.EnumerateNext([](const SEntryInfo&) { return true; }));
    }
    {
        // A callback that stops at once: one record per step, the walk resumes where it stopped.
        lin_dir_enum walk;
        std::string xml;
        walk.StartEnumeration(root, "", "", false, xml);
        std::vector<std::string> names;
        logging::log_capture_t log;
        int steps = 0;
        // Each of the four records stops its step, so four calls return true, the one for the last
        // record included. Only the fifth call finds nothing left and returns false, which leaves
        // steps at 4.
        while (walk.EnumerateNext([&](const SEntryInfo& record) {
            names.push_back((record.directory + record.name).substr(root.size() + 1));
            return false;
        }))
            ++steps;
        EXPECT_EQ(4, steps);
        EXPECT_EQ(expected, names);
        EXPECT_EQ(4u, iotest::LinesWith(log, "Searching is waiting next command").size());
    }
    // A walk that was never started has no open stream and answers false instead of throwing.
    lin_dir_enum never;
    EXPECT_FALSE(never.EnumerateNext([](const SEntryInfo&) { return true; }));
}

TEST(LinDirEnumTest, MasksAndDirectoryFilter) {
    testsupport::TempDir dir;
    const std::string root = dir / "root";
    dir.WriteFile("root/docs/x.txt", "");
    dir.WriteFile("root/docs/y.bin", "");
    dir.WriteFile("root/z.txt", "");
    dir.WriteFile("root/w.tmp", "");
    struct Case {
        const char* name;
        const char* include;
        const char* exclude;
        bool filter;
        std::set<std::string> expected;
    };
    // The name docs does not match "*.txt", so the first two cases differ only in whether the
    // folder itself is reported. In both it is still entered, as docs/x.txt shows.
    const std::vector<Case> cases = {
        {"filtered: the folder is walked, not reported", "*.txt", "", true, {"docs/x.txt", "z.txt"}},
        {"unfiltered: folders always reported", "*.txt", "", false, {"docs", "docs/x.txt", "z.txt"}},
        {"exclude only", "", "*.tmp", false, {"docs", "docs/x.txt", "docs/y.bin", "z.txt"}},
    };
    for (const Case& c : cases) {
        lin_dir_enum walk;
        std::string xml;
        walk.StartEnumeration(root, c.include, c.exclude, c.filter, xml);
        const auto names = WalkAll(walk, root);
        EXPECT_EQ(c.expected, std::set<std::string>(names.begin(), names.end())) << c.name;
        // The set hides repeats, so the count is compared too: a record delivered twice would pass
        // the line above and fail here.
        EXPECT_EQ(c.expected.size(), names.size()) << c.name;
    }
}

TEST(LinDirEnumTest, LinksAreNotFollowed) {
    testsupport::TempDir dir;
    const std::string root = dir / "root";
    dir.WriteFile("root/d/x", "");
    // The target is relative to the link's own folder, so l leads to root/d.
    ASSERT_EQ(0, ::symlink("d", (root + "/l").c_str()));
    lin_dir_enum walk;
    std::string xml;
    walk.StartEnumeration(root, "", "", false, xml);
    std::vector<SEntryInfo> records;
    while (walk.EnumerateNext([&](const SEntryInfo& record) {
        records.push_back(record);
        return true;
    })) {
    }
    ASSERT_EQ(3u, records.size());
    // The link is handed out in the first lap although it leads to a directory, while d waits for
    // the second, so index 0 is l in any readdir order.
    EXPECT_EQ("l", records[0].name);
    EXPECT_TRUE(records[0].isLink);
    // The directory flag is set along with the link flag, so code that must tell a real folder
    // from a link has to test isLink first.
    EXPECT_TRUE(records[0].isDirectory);
    // If the link were entered, x would turn up twice, once through d and once through l.
    EXPECT_EQ(
        1, std::count_if(records.begin(), records.end(), [](const SEntryInfo& r) { return r.name == "x"; }));
}

// lstat of names ending in "gone" fails as for an entry removed after readdir.
class GoneCalls : public posix::CRealSysCalls {
public:
    int lstat(const char* path, struct stat* status) override {
        const std::string text = path;
        // The length is tested first because size() - 4 would wrap around on a shorter path and
        // compare would throw.
        if (text.size() >= 4 && text.compare(text.size() - 4, 4, "gone") == 0) {
            // A failing system call reports through errno, so it is set before -1 is returned.
            errno = ENOENT;
            return -1;
        }
        return posix::CRealSysCalls::lstat(path, status);
    }
};

TEST(LinDirEnumTest, EntryRemovedAfterReaddir) {
    testsupport::TempDir dir;
    const std::string root = dir / "root";
    dir.WriteFile("root/gone", "");
    // The replacement is declared before the scope object that refers to it, so it is destroyed
    // after it.
    GoneCalls calls;
    posix::CScopedSysCalls scoped(calls);
    lin_dir_enum walk;
    std::string xml;
    walk.StartEnumeration(root, "", "", false, xml);
    std::vector<SEntryInfo> records;
    walk.EnumerateNext([&](const SEntryInfo& record) {
        records.push_back(record);
        return true;
    });
    // The vanished entry is not dropped: it arrives with its name and directory, the error number
    // in accessError and no owner name.
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(ENOENT, records[0].accessError);
    EXPECT_EQ("", records[0].userName);
    EXPECT_EQ(root + "/", records[0].directory);
    // Listing the same folder gives the same.
    lin_dir_enum listing;
    listing.StartListing(root, "", "", 0, 0, xml);
    std::string page;
    // One record does not fill a page, so the call returns false although the page holds a record;
    // a caller must use the page before looking at the result.
    EXPECT_FALSE(listing.ListNext(page));
    const auto entries = Parse(page);
    ASSERT_EQ(1u, entries.size());
    // ENOENT is 2 on Linux, and the attribute carries it as decimal text.
    EXPECT_EQ("2", entries[0].at("AccessError"));
}

// The second lstat of ".../d" sees a regular file: the folder was replaced between the two laps.
class ReplacedCalls : public posix::CRealSysCalls {
public:
    // Counts the successful lstat calls on paths ending in "/d"; the first passes unchanged and
    // later ones are altered.
    int seen = 0;
    int lstat(const char* path, struct stat* status) override {
        const int result = posix::CRealSysCalls::lstat(path, status);
        const std::string text = path;
        // The increment stands last in the condition, so other paths and failed calls do not
        // advance the count.
        if (result == 0 && text.size() >= 2 && text.compare(text.size() - 2, 2, "/d") == 0 && ++seen > 1)
            status->st_mode = S_IFREG | 0644;
        return result;
    }
};

TEST(LinDirEnumTest, FolderReplacedBetweenTheLaps) {
    testsupport::TempDir dir;
    const std::string root = dir / "root";
    dir.WriteFile("root/a", "");
    dir.WriteFile("root/d/x", "");
    lin_dir_enum walk;
    std::string xml;
    walk.StartEnumeration(root, "", "", false, xml);
    ReplacedCalls calls;
    posix::CScopedSysCalls scoped(calls);
    const std::string failure =
        testsupport::FailureOf([&] { walk.EnumerateNext([](const SEntryInfo&) { return true; }); });
    // The walk throws here, because a name kept as a subdirectory in the first lap must still be
    // one when the second lap comes to it.
    EXPECT_EQ("It can't be file (d) on second lap of search in " + root, failure);
}

// Runs the action in a child dropped to the unprivileged user 65534 (root reads and writes
// everything) and returns its exit code.
int AsNobody(const std::function<int()>& action) {
    const pid_t child = ::fork();
    if (child == 0) {
        // The group is changed first, since a process that has given up root may no longer change
        // it. Code 90 marks a failed drop and 91 an exception from the action.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
        int code = 91;
        try {
            code = action();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    // A child that was killed by a signal has no exit code, so -1 stands for it and matches none
    // of the codes the tests expect.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(LinDirEnumTest, UnreadableSubfolderIsReportedOnceAndNotEntered) {
    if (::geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
    testsupport::TempDir dir;
    const std::string root = dir / "root";
    dir.WriteFile("root/closed/inner", "");
    dir.WriteFile("root/open/f", "");
    // The other user needs search permission on each folder down to the entries, so the temporary
    // folder and the root are opened up as well.
    ASSERT_EQ(0, ::chmod(dir.Path().c_str(), 0755));
    ASSERT_EQ(0, ::chmod(root.c_str(), 0755));
    ASSERT_EQ(0, ::chmod((root + "/open").c_str(), 0755));
    // With 0700 the folder can still be described through its parent, but only its owner may open
    // it, which is the case wanted here.
    ASSERT_EQ(0, ::chmod((root + "/closed").c_str(), 0700));
    // Assertions failing in the child would not reach the parent's test result, so each check
    // returns its own number and 0 means that all passed.
    EXPECT_EQ(0, AsNobody([&] {
                  logging::log_capture_t log;
                  lin_dir_enum walk;
                  std::string xml;
                  walk.StartEnumeration(root, "", "", false, xml);
                  const auto names = WalkAll(walk, root);
                  std::vector<SEntryInfo> closed;
                  lin_dir_enum again;
                  again.StartEnumeration(root, "", "", false, xml);
                  while (again.EnumerateNext([&](const SEntryInfo& r) {
                      if (r.name == "closed") closed.push_back(r);
                      return true;
                  })) {
                  }
                  if (std::count(names.begin(), names.end(), "closed") != 1) return 1;
                  if (std::count(names.begin(), names.end(), "closed/inner") != 0) return 2;
                  if (std::count(names.begin(), names.end(), "open/f") != 1) return 3;
                  // The record of the closed folder carries EACCES and claims no subdirectories,
                  // since its content could not be read.
                  if (closed.size() != 1 || closed[0].accessError != EACCES || closed[0].hasSubDirs) return 4;
                  if (iotest::LinesWith(log, "Problem with Search.").empty()) return 5;
                  return 0;
              }));
}

TEST(LinDirEnumTest, IsDirAccessible) {
    if (::geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
    testsupport::TempDir dir;
    const std::string root = dir / "root";
    dir.WriteFile("root/sub/a", "");
    dir.WriteFile("root/b", "");
    ASSERT_EQ(0, ::chmod(dir.Path().c_str(), 0755));
    // The files and folders are given to the unprivileged user, because the check asks for write
    // access as well as read access.
    for (const char* path : {"root", "root/sub", "root/sub/a", "root/b"})
        ASSERT_EQ(0, ::lchown((dir / path).c_str(), 65534, 65534));
    EXPECT_EQ(1, AsNobody([&] { return lin_dir_enum::IsDirAccessible(root, "", "") ? 1 : 0; }));
    // Mode 0444 takes the write bit from the owner too. The file lies one level down, so the
    // refusal also shows that subfolders are checked.
    ASSERT_EQ(0, ::chmod((dir / "root/sub/a").c_str(), 0444));
    EXPECT_EQ(0, AsNobody([&] { return lin_dir_enum::IsDirAccessible(root, "", "") ? 1 : 0; }));
    // A mask that leaves the read-only file out leaves nothing to refuse.
    EXPECT_EQ(1, AsNobody([&] { return lin_dir_enum::IsDirAccessible(root, "", "a") ? 1 : 0; }));
}

TEST(LinDirEnumTest, ListingPages) {
    testsupport::TempDir dir;
    const std::string root = dir / "root";
    for (int i = 0; i < 1002; ++i)
        dir.WriteFile("root/f" + std::to_string(i), "");
    lin_dir_enum listing;
    std::string xml;
    listing.StartListing(root, "", "", 0, 0, xml);
    EXPECT_EQ("1", xmlpp::CXmlDocument(xml).GetRoot("lists").GetAttribute("dir"));
    std::string page;
    // Exactly 1002 files fill the first page. A full page answers true without knowing whether
    // more follows, so the next call returns an empty page and false.
    EXPECT_TRUE(listing.ListNext(page));
    EXPECT_EQ(1002u, Parse(page).size());
    EXPECT_FALSE(listing.ListNext(page));
    EXPECT_EQ(0u, Parse(page).size());

    // A file is described and has no pages.
    lin_dir_enum file;
    file.StartListing(root + "/f1", "", "", 0, 0, xml);
    EXPECT_EQ("f1", xmlpp::CXmlDocument(xml).GetRoot("lists").GetAttribute("file_name"));
    std::string untouched = "untouched";
    EXPECT_FALSE(file.ListNext(untouched));
    EXPECT_EQ("untouched", untouched);
}

TEST(LinDirEnumTest, ListingMasksAndHashes) {
    testsupport::TempDir dir;
    const std::string root = dir / "root";
    dir.WriteFile("root/a.tmp", "");
    dir.WriteFile("root/plain", "");
    dir.WriteFile("root/acl", "");
    dir.WriteFile("root/d/x", "");
    // The tool or the file system may not support ACLs; then only the comparison of the two files'
    // hashes is skipped.
    const bool acl = testsupport::RunCommand({"setfacl", "-m", "u:65534:r--", root + "/acl"}).exitCode == 0;
    struct Case {
        uint8_t aclMode;
        uint8_t fsType;
    };
    // With {2, 1} only directories are expected to carry a hash, with {1, 0} every entry is.
    for (const Case& c : std::vector<Case>{{2, 1}, {1, 0}}) {
        lin_dir_enum listing;
        std::string xml;
        listing.StartListing(root, "", "*.tmp", c.aclMode, c.fsType, xml);
        std::string page;
        EXPECT_FALSE(listing.ListNext(page));
        std::map<std::string, attributes_t> byName;
        for (const auto& entry : Parse(page))
            byName[entry.at("file_name")] = entry;
        EXPECT_EQ(0u, byName.count("a.tmp"));
        // The mask removes a.tmp and leaves plain, acl and d. The file d/x does not appear, as a
        // listing stays on one level.
        ASSERT_EQ(3u, byName.size());
        for (const auto& [name, entry] : byName) {
            const bool hashed = c.aclMode == 1 || entry.at("dir") == "1";
            EXPECT_EQ(hashed, entry.count("AclHash") == 1) << name;
            // Without this, at("AclHash") would throw for an entry that has no hash.
            if (!hashed) continue;
            // Each entry's hash is that of its own path.
            const attributes_t own =
                xmlpp::CXmlDocument(lin_dir_enum::GetPathInfo(root + "/" + name, c.aclMode, c.fsType))
                    .GetRoot("lists")
                    .GetAttributes();
            EXPECT_EQ(own.at("AclHash"), entry.at("AclHash")) << name;
        }
        if (acl && c.fsType == 0) {
            EXPECT_NE(byName["acl"].at("AclHash"), byName["plain"].at("AclHash"));
        }
    }
}

TEST(LinDirEnumTest, PathInfoOfAMissingPath) {
    testsupport::TempDir dir;
    const std::string missing = dir / "missing";
    try {
        lin_dir_enum::GetPathInfo(missing, 0, 0);
        FAIL() << "no failure";
    } catch (const posix::errno_exc_t& e) {
        // The error number survives alongside the text, so callers can tell a missing path from
        // other failures.
        EXPECT_EQ(ENOENT, e.GetErrno());
        EXPECT_NE(std::string::npos,
                  std::string(e.what()).find("Failed to get path stat. Path: [" + missing + "]"))
            << e.what();
    }
}

TEST(LinDirEnumTest, VectorFormPages) {
    testsupport::TempDir dir;
    const std::string root = dir / "root";
    for (int i = 0; i < 1500; ++i)
        dir.WriteFile("root/a/f" + std::to_string(i), "");
    for (int i = 0; i < 700; ++i)
        dir.WriteFile("root/b/g" + std::to_string(i), "");
    lin_dir_enum walk;
    const auto first = walk.StartEntries(root, "");
    ASSERT_EQ(1u, first->size());
    EXPECT_EQ("root", first->front()->name);
    std::vector<size_t> sizes;
    size_t total = 0;
    // An empty page is the end marker in this form, since there is no bool to ask.
    for (auto page = walk.NextEntries(); !page->empty(); page = walk.NextEntries()) {
        sizes.push_back(page->size());
        total += page->size();
        // Stops the test if the pages never run dry; about three are expected.
        ASSERT_LT(sizes.size(), 10u);
    }
    // 1500 files in a, 700 in b and the two folders make 2202; the root came separately in the
    // first vector.
    EXPECT_EQ(2202u, total);
    // All pages but the last must be full. Writing i + 1 < size() avoids the wrap of size() - 1
    // when there are no pages.
    for (size_t i = 0; i + 1 < sizes.size(); ++i)
        EXPECT_GE(sizes[i], 1000u);
    for (const size_t size : sizes)
        EXPECT_LE(size, 1001u);
    EXPECT_EQ(2u, walk.GetDirectoriesTotal());
    EXPECT_EQ(2200u, walk.GetFilesTotal());
}

// The union of a walk over a generated tree against find (links not followed).
TEST(LinDirEnumTest, WalkAgainstFind) {
    testsupport::TempDir dir;
    const std::string root = dir / "root";
    for (int d = 0; d < 5; ++d)
        for (int f = 0; f < 7; ++f)
            dir.WriteFile("root/d" + std::to_string(d) + "/e" + std::to_string(f % 2) + "/file " +
                              std::to_string(f) + ".x",
                          std::string(static_cast<size_t>(f * 13 + d), 'x'));
    // The name holds separators, quotes and markup characters, which must come through the walk
    // unchanged.
    dir.WriteFile("root/odd name ;,'\"&<>", "odd");
    ASSERT_EQ(0, ::symlink("d1", (root + "/link-to-d1").c_str()));
    ASSERT_EQ(0, ::symlink("nowhere", (root + "/dangling").c_str()));
    ASSERT_EQ(0, ::mkdir((root + "/empty").c_str(), 0755));
    lin_dir_enum walk;
    std::string xml;
    walk.StartEnumeration(root, "", "", false, xml);
    std::set<std::string> ours;
    uint64_t fileBytes = 0;
    while (walk.EnumerateNext([&](const SEntryInfo& r) {
        // The link test comes first because link-to-d1 also has the directory flag, while find
        // reports it as "l".
        const char type = r.isLink ? 'l' : r.isDirectory ? 'd' : 'f';
        ours.insert((r.directory + r.name).substr(root.size() + 1) + " " + type + " " +
                    std::to_string(r.size));
        // The sizes f * 13 + d add up to 1435 over the 35 generated files, and the 3 bytes of the
        // odd one make 1438.
        if (!r.isDirectory && !r.isLink) fileBytes += static_cast<uint64_t>(r.size);
        // Stops the step at every seventh record, so the union also proves that nothing is lost or
        // repeated in place of another on resuming.
        return ours.size() % 7 != 0;
    })) {
    }
    // The option -mindepth 1 leaves out the root, which the walk does not report either.
    const auto find = testsupport::RunCommand({"find", root, "-mindepth", "1", "-printf", "%P %y %s\n"});
    ASSERT_EQ(0, find.exitCode);
    std::set<std::string> theirs;
    for (size_t at = 0; at < find.out.size();) {
        const size_t end = find.out.find('\n', at);
        std::string line = find.out.substr(at, end - at);
        // find prints a directory's own st_size; the record carries it too.
        theirs.insert(line);
        at = end + 1;
    }
    EXPECT_EQ(theirs, ours);
    const auto sizes = testsupport::RunCommand({"find", root, "-type", "f", "-printf", "%s\n"});
    uint64_t findBytes = 0;
    for (size_t at = 0; at < sizes.out.size();) {
        const size_t end = sizes.out.find('\n', at);
        findBytes += std::stoull(sizes.out.substr(at, end - at));
        at = end + 1;
    }
    EXPECT_EQ(findBytes, fileBytes);
}

}  // namespace
