#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "core/text/encoding.h"
#include "io/testing/failure_of.h"
#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "options/context/common_lib_ctx.h"
#include "threads/synch/thread_context.h"

namespace {

const std::string kDummy = "dummy://{0A1B2C3D-0000-1111-2222-333344445555}";

// Runs f on a new thread whose context carries the unrestricted mark or not.
template <class F>
void OnThread(bool unrestricted, F&& f) {
    std::thread thread([&] {
        synch::CThreadContext::GetCurrent()->SetUnrestricted(unrestricted);
        f();
    });
    thread.join();
}

// The outcome of resolving a path: the result and the flag, or the failure text.
std::string Resolve(CCommonLibCtx& context, const std::string& path) {
    bool resolved = false;
    std::string result;
    const std::string failure = iotest::FailureOf([&] { result = context.ResolvePath(path, &resolved); });
    if (failure != "(no failure)") return "fails: " + failure;
    return result + (resolved ? " (resolved)" : "");
}

class PathPrefixesTest : public ::testing::Test {
protected:
    void SetUp() override {
        logging::log_capture_t quiet;
        m_context.SetPathForPrefix(kDummy, "/vol/img.vhdx");
        m_context.SetPathForPrefix("p://a", "/ta");
        m_context.SetPathForPrefix("p://ab", "/tab");
        m_context.SetPathForPrefix("hosted://", "/h");
        m_context.EnableRestrictedMode();
    }
    CCommonLibCtx m_context;
};

TEST_F(PathPrefixesTest, ResolveTable) {
    const std::string traversal = "fails: Thread in restricted mode cannot support ../ paths: ";
    const struct {
        bool restricted;
        std::string path;
        std::string expected;
    } cases[] = {
        {false, "DUMMY://{0A1B2C3D-0000-1111-2222-333344445555}/a", "/vol/img.vhdx//a (resolved)"},
        {false, kDummy, "/vol/img.vhdx (resolved)"},
        {false, "p://ab/c", "/tab//c (resolved)"},  // the longest prefix wins
        {false, "p://a/x", "/ta//x (resolved)"},
        {false, "p://abc", "p://abc"},  // mended: a prefix ends at a component boundary
        {false, "hosted://x/y", "/h/x/y (resolved)"},
        {false, "/other/x", "/other/x"},
        {false, "/vol/img.vhdx/../x", "/vol/img.vhdx/../x"},
        {false, "../x", "../x"},
        {true, "dummy://{0a1b2c3d-0000-1111-2222-333344445555}/a", "/vol/img.vhdx//a (resolved)"},
        {true, "/vol/img.vhdx", "/vol/img.vhdx"},
        {true, "/vol/img.vhdx/part", "/vol/img.vhdx/part"},
        {true, "/vol/img.vhdx/..x", "/vol/img.vhdx/..x"},
        {true, "/vol/img.vhdx.bak", "fails: [/vol/img.vhdx.bak] is not a relative path."},  // mended
        {true, "p://abc", "fails: [p://abc] is not a relative path."},                      // mended
        {true, "/other/x", "fails: [/other/x] is not a relative path."},
        {true, "memfs://x", "memfs://x"},
        {true, "CloudFS://y", "CloudFS://y"},
        {true, "cloudbackupfs://z", "cloudbackupfs://z"},
        {true, "/vol/img.vhdx/../x", traversal + "/vol/img.vhdx/../x"},
        {true, kDummy + "/../etc", traversal + kDummy + "/../etc"},
        {true, "../x", traversal + "../x"},    // mended: a leading ".."
        {true, "a/..", traversal + "a/.."},    // mended: a trailing ".."
        {true, "..\\x", traversal + "..\\x"},  // mended
        {true, "a\\..", traversal + "a\\.."},  // mended
        {true, "/vol/img.vhdx\\..\\x", traversal + "/vol/img.vhdx\\..\\x"},
        {true, "..", traversal + ".."},
    };
    for (const auto& c : cases) {
        OnThread(!c.restricted, [&] { EXPECT_EQ(Resolve(m_context, c.path), c.expected) << c.path; });
    }
}

TEST_F(PathPrefixesTest, AllowedPaths) {
    const struct {
        std::string path;
        bool restricted;
        bool unrestricted;
    } cases[] = {
        {"/vol/img.vhdx", true, true},
        {"/vol/img.vhdx/f", true, true},
        {"/vol/img.vhdx.bak", false, true},
        {kDummy + "/a", true, true},
        {"p://abc", false, true},
        {"memfs://x", true, true},
        {"cloudfs://y", false, true},
        {"/vol/img.vhdx/../x", false, true},
        {"../x", false, true},
    };
    for (const auto& c : cases) {
        OnThread(false, [&] { EXPECT_EQ(m_context.IsPathAllowed(c.path), c.restricted) << c.path; });
        OnThread(true, [&] { EXPECT_EQ(m_context.IsPathAllowed(c.path), c.unrestricted) << c.path; });
    }
}

TEST(PathTraversalTest, DotDotComponents) {
    for (const char* path :
         {"/a/../b", "\\..\\", "../x", "a/..", "..\\x", "a\\..", "..", "/a\\../b", "a/../"})
        EXPECT_TRUE(CCommonLibCtx::HasPathTraversal(path)) << path;
    for (const char* path : {"", ".", "/a/b", "...", "/a/..b", "a../b", "/a/.../b", "x..", "..x"})
        EXPECT_FALSE(CCommonLibCtx::HasPathTraversal(path)) << path;
}

TEST(PathPrefixesNoModeTest, WithoutRestrictedModeNoThreadIsRestricted) {
    CCommonLibCtx context;
    OnThread(false, [&] {
        EXPECT_FALSE(context.IsCurrentThreadRestricted());
        EXPECT_EQ(Resolve(context, "../x"), "../x");
        EXPECT_EQ(Resolve(context, "/other/x"), "/other/x");
        EXPECT_TRUE(context.IsPathAllowed("../x"));
    });
    context.EnableRestrictedMode();
    OnThread(false, [&] { EXPECT_TRUE(context.IsCurrentThreadRestricted()); });
    OnThread(true, [&] { EXPECT_FALSE(context.IsCurrentThreadRestricted()); });
}

TEST(PathPrefixesNoModeTest, RegisterDummyPrefixAndWideForms) {
    CCommonLibCtx context;
    context.EnableRestrictedMode();
    logging::log_capture_t capture;
    context.RegisterDummyPrefix(L"/vol/ünï.vhdx");
    const auto lines = iotest::LinesWith(capture, "Setting path [/vol/ünï.vhdx] for prefix [dummy://{");
    ASSERT_EQ(lines.size(), 1u) << capture.GetText();
    const std::size_t at = lines[0].find("dummy://{");
    const std::string prefix = lines[0].substr(at, 8 + 38);
    EXPECT_EQ(lines[0].substr(at + prefix.size()), "].");
    EXPECT_EQ(prefix.back(), '}');

    OnThread(false, [&] {
        EXPECT_EQ(context.ResolvePath(L"/vol/ünï.vhdx/ä"), L"/vol/ünï.vhdx/ä");
        EXPECT_EQ(context.ResolvePath(Utf8ToWide(prefix) + L"/ä"), L"/vol/ünï.vhdx//ä");
        EXPECT_EQ(iotest::FailureOf([&] { context.ResolvePath(L"/vol/ünï.vhdx.ä"); }),
                  "[/vol/ünï.vhdx.ä] is not a relative path.");
    });
}

TEST(PathPrefixesNoModeTest, CloudAliases) {
    CCommonLibCtx context;
    logging::log_capture_t capture;
    EXPECT_EQ(iotest::FailureOf([&] { context.SetCloudVmAlias("vm1", "/cloud/vm1"); }),
              "Invalid cloud alias prefix: vm1");
    EXPECT_EQ(iotest::LinesWith(capture, "Setting cloud VM alias [vm1] for path [/cloud/vm1].").size(), 1u);
    EXPECT_EQ(Resolve(context, "vm1/x"), "vm1/x");

    context.SetCloudVmAlias("CLOUDDISK://vm1", "/cloud/vm1");
    EXPECT_EQ(
        iotest::LinesWith(capture, "Setting cloud VM alias [CLOUDDISK://vm1] for path [/cloud/vm1].").size(),
        1u);
    EXPECT_EQ(Resolve(context, "clouddisk://VM1/disk0"), "/cloud/vm1//disk0 (resolved)");
    // The alias is kept as written: the lower-case spelling is an entry of its own.
    context.SetPathForPrefix("clouddisk://vm1", "/other");
    EXPECT_EQ(Resolve(context, "CLOUDDISK://vm1"), "/cloud/vm1 (resolved)");
}

class SharePathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        logging::log_capture_t quiet;
        m_context.SetLinuxPathsMapping("\\\\srv\\share", "/mnt/m", '\\', false);
        m_context.SetLinuxPathsMapping("\\\\srv\\a", "/mnt/a", '\\', false);
        m_context.SetLinuxPathsMapping("\\\\srv\\a\\b", "/mnt/ab", '\\', false);
        m_context.SetLinuxPathsMapping("nfs3://host/export", "/mnt/n", '/', true);
    }
    CCommonLibCtx m_context;
};

std::string Outcome(const std::function<std::string()>& f) {
    std::string result;
    const std::string failure = iotest::FailureOf([&] { result = f(); });
    return failure == "(no failure)" ? result : "fails: " + failure;
}

TEST_F(SharePathsTest, ToLocalAndBack) {
    const std::string noMount = "fails: Failed to find native Linux mount point for share path: ";
    const std::string noShare = "fails: Failed to find share path for absolute path: ";
    const struct {
        std::string path;
        std::string expected;
    } toLocal[] = {
        {"\\\\srv\\share\\dir\\f", "/mnt/m//dir/f"},
        {"\\\\srv\\share", "/mnt/m"},
        {"\\\\SRV\\Share\\x", "/mnt/m//x"},
        {"\\\\srv\\shared\\x", noMount + "[\\\\srv\\shared\\x]"},
        {"\\\\srv\\a\\b\\c", "/mnt/ab//c"},
        {"\\\\srv\\a\\c", "/mnt/a//c"},
        {"nfs3://host/export/x/y", "/mnt/n//x/y"},
        {"nfs3://host/other", noMount + "[nfs3://host/other]"},
        {"NFS41://host/export", noMount + "[NFS41://host/export]"},
        {"/local/file", "/local/file"},
    };
    for (const auto& c : toLocal) {
        EXPECT_EQ(Outcome([&] { return m_context.GetNativeLinuxMountPoint(c.path); }), c.expected) << c.path;
        EXPECT_EQ(Outcome([&] { return m_context.ResolvePath(c.path); }), c.expected) << c.path;
    }
    const struct {
        std::string path;
        std::string expected;
    } toShare[] = {
        {"/mnt/m/dir/f", "\\\\srv\\share\\\\dir\\f"},
        {"/mnt/m", "\\\\srv\\share"},
        {"/mnt/mx", "/mnt/mx"},
        {"/mnt/ab/c", "\\\\srv\\a\\b\\\\c"},
        {"/mnt/n/x/y", "nfs3://host/export//x/y"},
        {"/mnt/Orsel/vol/x", noShare + "[/mnt/Orsel/vol/x]"},
        {"/local/file", "/local/file"},
    };
    for (const auto& c : toShare)
        EXPECT_EQ(Outcome([&] { return m_context.GetSharePathForAbsolutePath(c.path); }), c.expected)
            << c.path;

    EXPECT_EQ(m_context.GetNativeLinuxMountPoint(L"\\\\srv\\share\\é\\ü"), L"/mnt/m//é/ü");
    EXPECT_EQ(m_context.GetSharePathForAbsolutePath(L"/mnt/m/é"), L"\\\\srv\\share\\\\é");
}

TEST_F(SharePathsTest, PrefixThenShare) {
    logging::log_capture_t capture;
    m_context.SetPathForPrefix("n://", "nfs3://host/export");
    EXPECT_EQ(Resolve(m_context, "n://x"), "/mnt/n//x (resolved)");
    // The mapping logs each path it maps when asked to.
    EXPECT_EQ(iotest::LinesWith(capture, "Share path [nfs3://host/export/x] is mapped to [/mnt/n//x]").size(),
              1u)
        << capture.GetText();
    EXPECT_TRUE(iotest::LinesWith(capture, "Share path [\\\\srv").empty());
    m_context.GetNativeLinuxMountPoint("\\\\srv\\share\\f");
    EXPECT_TRUE(iotest::LinesWith(capture, "Share path [\\\\srv").empty());
}

TEST(SharePathsNoMappingTest, NothingMappedLeavesPathsAlone) {
    CCommonLibCtx context;
    EXPECT_FALSE(context.IsLinuxPathsMappingSet());
    for (const char* path : {"nfs3://host/export/x", "\\\\srv\\share\\x", "/mnt/Orsel/x"}) {
        EXPECT_EQ(context.GetNativeLinuxMountPoint(path), path);
        EXPECT_EQ(context.GetSharePathForAbsolutePath(path), path);
        EXPECT_EQ(Resolve(context, path), path);
    }
    logging::log_capture_t capture;
    context.SetLinuxPathsMapping("\\\\srv\\share", "/mnt/m", '\\', true);
    EXPECT_TRUE(context.IsLinuxPathsMappingSet());
    EXPECT_EQ(iotest::LinesWith(capture,
                                "Setting Linux paths mapping. Share path: [\\\\srv\\share], Mount point: "
                                "[/mnt/m], Share path delimiter: [\\], Enable log: [true]")
                  .size(),
              1u)
        << capture.GetText();
}

TEST(RebasePathTest, Table) {
    const struct {
        std::string path, head;
        char from;
        std::string target;
        char to;
        std::string expected;
    } cases[] = {
        {"\\\\s\\x\\d\\f", "\\\\s\\x", '\\', "/m", '/', "/m//d/f"},
        {"\\\\s\\x", "\\\\s\\x", '\\', "/m", '/', "/m"},
        {"/m/d", "/m", '/', "/t/", '/', "/t//d"},
        {"/m/d/e", "/m", '/', "\\\\s\\x", '\\', "\\\\s\\x\\\\d\\e"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CCommonLibCtx::RebasePath(c.path, c.head, c.from, c.target, c.to), c.expected) << c.path;
}

// Readers resolve while a writer registers prefixes and mappings: the tables stay consistent and
// the two locks are always taken prefix first.
TEST(PathTablesConcurrencyTest, ResolveWhileRegistering) {
    CCommonLibCtx context;
    logging::log_capture_t quiet;
    context.SetPathForPrefix("p://", "nfs3://host/export");
    context.SetLinuxPathsMapping("nfs3://host/export", "/mnt/n", '/', false);
    constexpr int kRegistrations = 200;
    std::atomic<bool> done{false};
    std::atomic<int> resolvedCount{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 8; ++r) {
        readers.emplace_back([&, r] {
            do {
                const std::string path = "p://r" + std::to_string(r);
                if (context.ResolvePath(path) == "/mnt/n//r" + std::to_string(r)) resolvedCount.fetch_add(1);
                context.GetSharePathForAbsolutePath("/mnt/n/x");
                context.IsPathAllowed(path);
            } while (!done.load());
        });
    }
    for (int i = 0; i < kRegistrations; ++i) {
        context.SetPathForPrefix("q" + std::to_string(i) + "://", "/q/" + std::to_string(i));
        context.SetLinuxPathsMapping("\\\\srv\\s" + std::to_string(i), "/mnt/s" + std::to_string(i), '\\',
                                     false);
    }
    done.store(true);
    for (auto& t : readers)
        t.join();
    EXPECT_GE(resolvedCount.load(), 8);
    EXPECT_EQ(context.ResolvePath("q7://f"), "/q/7/f");
    EXPECT_EQ(context.GetNativeLinuxMountPoint("\\\\srv\\s199\\f"), "/mnt/s199//f");
}

}  // namespace
