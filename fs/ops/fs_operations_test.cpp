#include "fs/ops/fs_operations.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <functional>
#include <string>
#include <vector>

#include "core/exc/not_impl_exc.h"
#include "core/exc/runtime_exc.h"
#include "fs/ops/backup_media.h"
#include "fs/ops/file_enum.h"
#include "fs/ops/file_item.h"
#include "fs/ops/file_rstream.h"
#include "fs/ops/file_wstream.h"
#include "fs/ops/fs_operations_factory.h"
#include "io/testing/failure_of.h"

namespace {

using fslib::fs_operations_t;

// A back-end that supplies only the operations without a default body, recording the calls that
// the defaults make.
class CBareOperations : public fs_operations_t {
public:
    explicit CBareOperations(fslib::SFsOperationsParams params = {}) : params(std::move(params)) {}

    fslib::file_rstream_ptr_t OpenFile4Read(const std::string&) override { return {}; }
    fslib::file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string&) override { return {}; }
    fslib::file_rstream_ptr_t OpenDisk4Read(const std::string&) override { return {}; }
    fslib::file_wstream_ptr_t OpenFile4Write(const std::string&, fslib::stream_size_t) override { return {}; }
    fslib::file_wstream_ptr_t CreateNewFile(const std::string&, fslib::stream_size_t, bool) override {
        return {};
    }
    void CreateDir(const std::string&) override {}
    bool IsObjectExist(const std::string&) override { return false; }
    void DeleteFile(const std::string& path) override {
        calls.push_back("DeleteFile " + path);
        if (failDelete) throw exc::runtime_exc_t("Failed to delete [%1].", path);
    }
    bool IsRenameSupported() override { return false; }
    void RenameFile(const std::string&, const std::string&) override {}
    fslib::backup_media_ptr_t GetBackupMedia() override { return {}; }
    util::CFileInfo GetFileMetadata(const std::string&, uint32_t) override { return {}; }
    void SetFileMetadata(const util::CFileInfo&, const std::string&) override {}
    bool TryGetSymLinkInfo(const std::string&, fslib::CSymlinkData&) override { return false; }
    void CreateSymLink(const std::string&, const fslib::CSymlinkData&) override {}

    fslib::SFsOperationsParams params;
    std::vector<std::string> calls;
    bool failDelete = false;
};

TEST(FsOperationsDefaults, AsynchronousReadsAreNotSupported) {
    CBareOperations bare;
    fs_operations_t& ops = bare;
    EXPECT_FALSE(ops.IsAsyncIoSupported());
    EXPECT_FALSE(ops.IsFileAsyncReadSupported("/any/file"));
}

TEST(FsOperationsDefaults, UnsupportedOperationsNameThemselves) {
    CBareOperations bare;
    fs_operations_t& ops = bare;
    const std::pair<const char*, std::function<void()>> rows[] = {
        {"OpenFile4ReadAsync", [&] { ops.OpenFile4ReadAsync("/f", {}); }},
        {"OpenFile4ReadAsyncWithoutWriteShare", [&] { ops.OpenFile4ReadAsyncWithoutWriteShare("/f", {}); }},
        {"RemoveDirRecursive", [&] { ops.RemoveDirRecursive("/d"); }},
        {"EnumerateDirectoryContent", [&] { ops.EnumerateDirectoryContent("/d"); }},
        {"MergePath", [&] { ops.MergePath("/base", "sub"); }},
        {"CreateNewFileItem", [&] { ops.CreateNewFileItem("/f"); }},
        {"CreateEmptyFileItem", [&] { ops.CreateEmptyFileItem("/f"); }},
        {"OpenFileItem4Read", [&] { ops.OpenFileItem4Read("/f"); }},
        {"OpenFileItem4Write", [&] { ops.OpenFileItem4Write("/f"); }},
    };
    for (const auto& [name, call] : rows) {
        try {
            call();
            ADD_FAILURE() << name << " did not throw";
        } catch (const exc::CNotImplExc& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Method fs_operations_t::" + std::string(name) + " is not implemented.");
        }
    }
    EXPECT_TRUE(bare.calls.empty());
}

TEST(FsOperationsDefaults, DeleteDirDeletesThePathAndIgnoresTheFlag) {
    for (const bool recursive : {false, true}) {
        CBareOperations bare;
        fs_operations_t& ops = bare;
        ops.DeleteDir("/data/dir", recursive);
        EXPECT_EQ(bare.calls, std::vector<std::string>{"DeleteFile /data/dir"}) << recursive;

        bare.failDelete = true;
        EXPECT_EQ(iotest::FailureOf([&] { ops.DeleteDir("/data/full", recursive); }),
                  "Failed to delete [/data/full].");
    }
}

TEST(FsOperationsDefaults, BackEndsReplaceDefaults) {
    struct CMerging : CBareOperations {
        std::string MergePath(const std::string& base, const std::string& sub) override {
            return base + "/" + sub;
        }
        bool IsAsyncIoSupported() override { return true; }
    } merging;
    fs_operations_t& ops = merging;
    EXPECT_EQ(ops.MergePath("/a", "b"), "/a/b");
    EXPECT_TRUE(ops.IsAsyncIoSupported());
    EXPECT_FALSE(ops.IsFileAsyncReadSupported("/a/b"));
    EXPECT_THROW(ops.OpenFileItem4Read("/a/b"), exc::CNotImplExc);
}

TEST(FsOperationsFactory, CreatesFromTheParameters) {
    struct CBareFactory : fslib::IFsOperationsFactory {
        fslib::fs_operations_ptr_t Create(const fslib::SFsOperationsParams& params) override {
            return boost::make_shared<CBareOperations>(params);
        }
    };
    const fslib::fs_operations_factory_ptr_t factory = boost::make_shared<CBareFactory>();
    fslib::SFsOperationsParams params = fslib::SFsOperationsParams::WithMode({}, true);
    params.path = params.pathCopy = "MemFs://slot";
    const fslib::fs_operations_ptr_t ops = factory->Create(params);
    const auto* bare = dynamic_cast<const CBareOperations*>(ops.get());
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->params.path, "MemFs://slot");
    EXPECT_EQ(bare->params.mode, 3);
    EXPECT_FALSE(ops->IsAsyncIoSupported());
}

}  // namespace
