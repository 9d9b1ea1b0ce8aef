/*
 * Runs the path-mapping wrapper over the in-memory file system, so that an effect made through the
 * wrapper can be looked up directly in the inner object at the mapped location. Every test
 * registers a fresh prefix with the process context, but all prefixes lead to the same folder, and
 * the files in it are shared by the process. The first test follows paths through the operations;
 * the second checks which operations add a line of their own to a failure.
 */
#include "fs/relative/relative_fs_operations.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <functional>
#include <string>
#include <vector>

#include "core/guid/guid.h"
#include "fs/memfs/memfs_operations.h"
#include "fs/memfs/memory_slots.h"
#include "fs/ops/file_rstream.h"
#include "fs/ops/file_wstream.h"
#include "options/context/common_lib_ctx.h"
#include "tests/support/failure_of.h"

namespace relative_test {

using fslib::relative::relative_fs_operations;
using testsupport::FailureOf;

// A prefix of its own per test, mapped to a folder of the in-memory file system: the process
// context keeps its prefixes for the life of the process.
struct MappedPrefix {
    // The prefix below is already set when this body runs, because member initialisers come before
    // the constructor's body.
    MappedPrefix() { CCommonLibCtx::Instance()->SetPathForPrefix(prefix, "MemFs://mapped"); }
    std::string prefix = "rel" + guid::guid_t::Create().ToUnbracedString() + "://";
};

// Takes the base interface, so the same helper reads through the wrapper and past it. An empty
// file gives an empty string without a Read call.
std::string Contents(fslib::fs_operations_t& fs, const std::string& path) {
    const auto stream = fs.OpenFile4Read(path);
    std::string bytes(stream->GetFileSize(), '\0');
    if (!bytes.empty()) stream->Read(bytes.data(), bytes.size());
    return bytes;
}

TEST(RelativeFsOperations, MappedPathsReachTheInnerObjectMapped) {
    fslib::memfs::GetMemorySlots().Clear();
    const MappedPrefix mapped;
    const std::string path = mapped.prefix + "file";
    const std::string target = CCommonLibCtx::Instance()->ResolvePath(path);
    // Stops the test if the mapping itself is not as expected, because the checks below name the
    // mapped location literally.
    ASSERT_EQ(target, "MemFs://mapped/file");
    const auto inner = boost::make_shared<fslib::memfs::memfs_operations_t>(false);
    relative_fs_operations fs(inner);

    // The stream is a temporary and is destroyed at the end of the statement, before the file is
    // opened for reading.
    fs.CreateNewFile(path, 0, false)->Write("mapped", 6);
    EXPECT_EQ(Contents(*inner, target), "mapped");
    EXPECT_EQ(Contents(fs, path), "mapped");
    EXPECT_TRUE(fs.IsObjectExist(path));
    // A path the context leaves alone reaches the inner object unchanged.
    fs.CreateNewFile("MemFs://plain", 0, false)->Write("plain", 5);
    EXPECT_EQ(Contents(*inner, "MemFs://plain"), "plain");
    // This one open is handed on unmapped.
    EXPECT_NE(FailureOf([&] {
                  // The inner failure quotes the path with its prefix, which shows that no mapping
                  // took place.
                  fs.OpenFile4ReadWithoutWriteShare(path);
              }).find("Invalid MemFS path: [" + path + "]"),
              std::string::npos);

    fs.RenameFile(path, mapped.prefix + "renamed");
    EXPECT_TRUE(inner->IsObjectExist("MemFs://mapped/renamed"));
    // The returned item is dropped at once: the point is that opening by the prefixed path finds
    // the renamed file and does not throw.
    fs.OpenFileItem4Write(mapped.prefix + "renamed");
    fs.CreateEmptyFileItem(mapped.prefix + "item");
    EXPECT_EQ(Contents(*inner, "MemFs://mapped/item"), "");
    fs.DeleteFile(mapped.prefix + "renamed");
    EXPECT_FALSE(inner->IsObjectExist("MemFs://mapped/renamed"));
    fs.DeleteDir(mapped.prefix + "item", true);
    EXPECT_FALSE(inner->IsObjectExist("MemFs://mapped/item"));

    EXPECT_TRUE(fs.IsRenameSupported());
    // The wrapper does not override this one, so the answer is the base class's and not the inner
    // object's.
    EXPECT_FALSE(fs.IsAsyncIoSupported());
    fslib::CSymlinkData link;
    EXPECT_FALSE(fs.TryGetSymLinkInfo(path, link));
    EXPECT_EQ(FailureOf([&] { fs.CreateSymLink(path, link); }), "Not supported.");
    fslib::memfs::GetMemorySlots().Clear();
}

TEST(RelativeFsOperations, OnlySomeOperationsAddTheirText) {
    const MappedPrefix mapped;
    const std::string path = mapped.prefix + "missing";
    // Nothing in these tests creates "missing" in the shared folder, so opening, updating and
    // renaming it have something to fail on.
    relative_fs_operations fs(boost::make_shared<fslib::memfs::memfs_operations_t>(false));
    struct Case {
        const char* name;
        std::function<void()> action;
        std::string added;  // the last line of the failure; empty: the inner failure as it was
    };
    const std::vector<Case> cases = {
        {"open", [&] { fs.OpenFile4Read(path); },
         "--tr:Failed to open file for read by relative path [" + path + "]."},
        {"disk", [&] { fs.OpenDisk4Read(path); },
         "--tr:Failed to open disk for read by relative path [" + path + "]."},
        {"update", [&] { fs.OpenFile4Write(path, 1); },
         "--tr:Failed to open file for write by relative path [" + path + "]."},
        {"rename", [&] { fs.RenameFile(path, mapped.prefix + "other"); },
         "--tr:Failed to rename file by relative path [" + path + "] to [" + mapped.prefix + "other]."},
        {"directory", [&] { fs.CreateDir(path); }, ""},
        {"item", [&] { fs.OpenFileItem4Read(path); }, ""},
        {"media", [&] { fs.GetBackupMedia(); }, ""},
        {"listing", [&] { fs.EnumerateDirectoryContent(path); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string failure = FailureOf(c.action);
        // Needed for the cases with no added line: they look only for the absence of a text, which
        // a call that did not fail could satisfy too.
        ASSERT_NE(failure, testsupport::kNoFailure);
        // Without a line break rfind gives npos, and npos + 1 wraps to 0, so a failure of one line
        // is taken whole.
        const std::string last = failure.substr(failure.rfind('\n') + 1);
        if (c.added.empty())
            EXPECT_EQ(failure.find("relative path"), std::string::npos) << failure;
        else
            EXPECT_EQ(last, c.added) << failure;
    }
}

}  // namespace relative_test
