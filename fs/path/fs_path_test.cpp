/*
 * Covers the splitting and joining of scheme paths. A parameterized test runs each table row
 * through Parse and checks both parts, the prefix and the joined text; separate tests cover the
 * round trip, direct construction, comparison and the relative prefix. One more test asks for the
 * delimiter from several threads and expects a single object.
 */
#include "fs/path/fs_path.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fs/path/relative_path_prefix.h"

namespace {

// One row: the input and what Parse must make of it. The prefix is spelled out rather than
// computed from the scheme, so the expectation does not depend on the code under test.
struct ParseCase {
    std::string text;
    std::string scheme;
    std::string path;
    std::string prefix;
};

// Shows the parsed text in test listings instead of the case's bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class FsPathParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FsPathParse, SplitsAtTheFirstDelimiter) {
    const ParseCase& c = GetParam();
    const fslib::CFsPath parsed = fslib::CFsPath::Parse(c.text);
    EXPECT_EQ(parsed.GetScheme(), c.scheme);
    EXPECT_EQ(parsed.GetPath(), c.path);
    EXPECT_EQ(parsed.GetSchemePrefix(), c.prefix);
    EXPECT_EQ(parsed.ToString(), c.prefix + c.path);
}

// Near misses are among the rows: "c:/x:/y" holds ":/" twice but never the full "://", so it stays
// whole.
INSTANTIATE_TEST_SUITE_P(Cases, FsPathParse,
                         ::testing::Values(
                             // No delimiter: the host file system, the whole text as path.
                             ParseCase{"/var/lib/data.bin", "HostFS", "/var/lib/data.bin", "HostFS://"},
                             ParseCase{"", "HostFS", "", "HostFS://"},
                             ParseCase{"relative/dir", "HostFS", "relative/dir", "HostFS://"},
                             ParseCase{"c:/x:/y", "HostFS", "c:/x:/y", "HostFS://"},
                             ParseCase{"a:\\b", "HostFS", "a:\\b", "HostFS://"},
                             // A scheme, kept with its letter case.
                             ParseCase{"MemFs://slot/a", "MemFs", "slot/a", "MemFs://"},
                             ParseCase{"mongoFS://oplog/{9b1d}/chunk.bson", "mongoFS",
                                       "oplog/{9b1d}/chunk.bson", "mongoFS://"},
                             ParseCase{"HostFS:///etc/hosts", "HostFS", "/etc/hosts", "HostFS://"},
                             ParseCase{"nfs://", "nfs", "", "nfs://"},
                             // An empty scheme: its prefix is the bare delimiter.
                             ParseCase{"://abc", "", "abc", "://"}, ParseCase{"://", "", "", "://"},
                             // Only the first delimiter splits; later ones belong to the path.
                             ParseCase{"multi://QueueFS://q/1", "multi", "QueueFS://q/1", "multi://"},
                             ParseCase{"a:///b://c", "a", "/b://c", "a://"}));

// Only texts that contain a delimiter belong in this list, since just those come back unchanged.
TEST(FsPath, PathsWithASchemeRoundTripThroughToString) {
    for (const std::string text : {"MemFs://x", "://", "a://b://c", "FlrFS:///mnt/x y"})
        EXPECT_EQ(fslib::CFsPath::Parse(text).ToString(), text);
}

TEST(FsPath, ConstructorTakesSchemeAndPathUnchanged) {
    const fslib::CFsPath path("QueueFS", "queue/1");
    EXPECT_EQ(path.GetScheme(), "QueueFS");
    EXPECT_EQ(path.GetPath(), "queue/1");
    EXPECT_EQ(path.ToString(), "QueueFS://queue/1");
    EXPECT_EQ(path, fslib::CFsPath::Parse("QueueFS://queue/1"));
    // Equality compares the schemes letter for letter, so a difference in case makes two paths
    // unequal.
    EXPECT_NE(path, fslib::CFsPath::Parse("queuefs://queue/1"));
}

TEST(FsPath, ConstantsAreOneObjectForEveryThread) {
    // Sized before the threads start and not resized while they run, so each thread can write its
    // own element without a lock.
    std::vector<const std::string*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &fslib::CFsPath::GetSchemeDelimiter(); });
    // The joins must come before the checks: they guarantee that every element is written and
    // visible to this thread.
    for (auto& t : threads)
        t.join();
    for (const std::string* p : seen)
        EXPECT_EQ(p, &fslib::CFsPath::GetSchemeDelimiter());
    EXPECT_EQ(fslib::CFsPath::GetSchemeDelimiter(), "://");
    EXPECT_EQ(fslib::CFsPath::GetDefaultScheme(), "HostFS");
}

TEST(FsPath, RelativeSchemePrefix) {
    EXPECT_EQ(fslib::relative::GetPathPrefix(), "RelativePath://");
    EXPECT_EQ(fslib::CFsPath::Parse(fslib::relative::GetPathPrefix() + "x/y").GetScheme(), "RelativePath");
}

}  // namespace
