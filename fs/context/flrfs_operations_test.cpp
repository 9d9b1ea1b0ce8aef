/*
 * Checks flrfs_operations_t against an in-memory host, so that mapping, refusals and link
 * following can be tested without real mounts. The fixture puts one rule into the process-wide FLR
 * context and two files into FakeHost, whose opened list shows which real paths were reached and
 * whose links map plays the symbolic links. The tests call fs with mounted paths and compare the
 * bytes, the failure text or the opened list.
 */
#include "fs/context/flrfs_operations.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fs/context/fs_lib_context.h"
#include "fs/memfs/memfs_operations.h"
#include "fs/memfs/memory_slots.h"
#include "fs/ops/file_rstream.h"
#include "fs/ops/file_wstream.h"
#include "fs/symlink/symlink_data.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"

namespace flrfs_test {

using fslib::CSymlinkData;
using fslib::flrfs_operations_t;
using testsupport::FailureOf;

// Real paths served from in-memory files ("/r/a" is "MemFs:///r/a"), with links of its own; records
// what it opens.
class FakeHost : public fslib::memfs::memfs_operations_t {
public:
    FakeHost() : memfs_operations_t(false) {}
    fslib::file_rstream_ptr_t OpenFile4Read(const std::string& real) override {
        // Noted before the open, so even a failed attempt counts; an empty list therefore shows
        // that the host was not asked.
        opened.push_back(real);
        return memfs_operations_t::OpenFile4Read("MemFs://" + real);
    }
    bool IsObjectExist(const std::string& real) override {
        return memfs_operations_t::IsObjectExist("MemFs://" + real);
    }
    // The map is keyed by real path, the form in which flrfs_operations_t asks the host, so a test
    // registers "/restore/disk1/etc/link" and opens "/mnt/flr1/etc/link". The link argument stays
    // as it was when the key is missing.
    bool TryGetSymLinkInfo(const std::string& real, CSymlinkData& link) override {
        const auto it = links.find(real);
        if (it == links.end()) return false;
        link = it->second;
        return true;
    }
    void Put(const std::string& real, const std::string& bytes) {
        CreateNewFile("MemFs://" + real, 0, true)->Write(bytes.data(), bytes.size());
    }
    std::map<std::string, CSymlinkData> links;
    std::vector<std::string> opened;
};

std::string ReadAll(const fslib::file_rstream_ptr_t& stream) {
    std::string bytes(stream->GetFileSize(), '\0');
    if (!bytes.empty()) stream->Read(bytes.data(), bytes.size());
    return bytes;
}

class FlrFs : public ::testing::Test {
protected:
    void SetUp() override {
        // Memory slots and the FLR context outlive a test, so both are emptied here as well as in
        // TearDown; otherwise a rule or file left by another test could change the result.
        fslib::memfs::GetMemorySlots().Clear();
        flr->Clear();
        // The real folder comes first, the mounted one second: "/mnt/flr1/etc/passwd" maps to
        // "/restore/disk1/etc/passwd".
        flr->AddMapping("/restore/disk1", "/mnt/flr1");
        host->Put("/restore/disk1/etc/passwd", "root");
        host->Put("/restore/disk1/etc/hosts", "localhost");
    }
    void TearDown() override {
        flr->Clear();
        fslib::memfs::GetMemorySlots().Clear();
    }
    const boost::shared_ptr<fslib::CFLRContext> flr = fslib::CFsLibContext::Instance()->GetFLRContext();
    const boost::shared_ptr<FakeHost> host = boost::make_shared<FakeHost>();
    // Has to stay below host: members are initialised in order of declaration, and fs takes its
    // share of host here.
    flrfs_operations_t fs{host};
};

TEST_F(FlrFs, PathsAreMappedThroughTheContext) {
    EXPECT_EQ(flrfs_operations_t::GetScheme(), "FlrFS://");
    logging::log_capture_t capture;
    EXPECT_EQ(ReadAll(fs.OpenFile4Read("flrfs:///mnt/flr1/etc/passwd")), "root");
    EXPECT_EQ(host->opened, std::vector<std::string>{"/restore/disk1/etc/passwd"});
    EXPECT_GE(capture.CountLinesWith("Mapped file path {on real FS}: '/restore/disk1/etc/passwd'."), 1u);
    // The mounted folder is matched without regard to letter case. A missing file under a mapped
    // folder, as in the next line, gives false and not an exception.
    EXPECT_TRUE(fs.IsObjectExist("FlrFS:///MNT/Flr1/etc/hosts"));
    EXPECT_FALSE(fs.IsObjectExist("FlrFS:///mnt/flr1/etc/none"));
    EXPECT_EQ(FailureOf([&] { fs.IsObjectExist("/mnt/a"); }), "Path is not an FLR FS path.");
    // The scheme is checked before MapMountedPath starts its trace, so the refusal above leaves no
    // failed mapping in the log.
    EXPECT_EQ(capture.CountLinesWith("Using FLR context to map file path to real filesystem. Failed."), 0u);
}

TEST_F(FlrFs, RefusalsComeBeforeAnyMapping) {
    flr->Clear();  // nothing maps
    struct Case {
        const char* name;
        std::function<void()> action;
        std::string failure;
    };
    const std::string path = "FlrFS:///mnt/flr1/etc/passwd";
    // With the table empty, a call that tried to map would fail with the mapping text, so the
    // read-only text proves that no mapping came first. DeleteDir is not declared in
    // flrfs_operations_t; its case checks what the inherited method does.
    const std::vector<Case> cases = {
        {"open", [&] { fs.OpenFile4Read(path); }, "No suitable mapping rule was found for a given path."},
        {"exists", [&] { fs.IsObjectExist(path); }, "No suitable mapping rule was found for a given path."},
        {"other scheme", [&] { fs.IsObjectExist("MemFs://a"); }, "Path is not an FLR FS path."},
        {"disk", [&] { fs.OpenDisk4Read(path); }, "Disks are not supported by FLR FS platform."},
        {"write", [&] { fs.OpenFile4Write(path, 1); }, "FLR FS is read-only platform."},
        {"create", [&] { fs.CreateNewFile(path, 1, true); }, "FLR FS is read-only platform."},
        {"directory", [&] { fs.CreateDir(path); }, "FLR FS is read-only platform."},
        {"delete directory", [&] { fs.DeleteDir(path, true); }, "FLR FS is read-only platform."},
        {"rename", [&] { fs.RenameFile(path, path); }, "FLR FS is read-only platform."},
        {"metadata", [&] { fs.SetFileMetadata({}, path); }, "FLR FS is read-only platform."},
        {"link", [&] { fs.CreateSymLink(path, {}); }, "FLR FS is read-only platform."},
        {"media", [&] { fs.GetBackupMedia(); }, "Not supported."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FailureOf(c.action), c.failure);
    }
    EXPECT_FALSE(fs.IsRenameSupported());
}

TEST_F(FlrFs, LinksAreFollowedInsideTheMountedView) {
    // Relative targets start from "/mnt/flr1/etc". Four ".." against three folders are refused
    // while folding; "../../other/x" folds to "/mnt/other/x", which stays in the view but has no
    // rule.
    const struct {
        const char* name;
        std::string target;  // as stored in the link
        std::string opened;  // the real path opened; empty: refused
    } cases[] = {
        {"absolute", "/mnt/flr1/etc/hosts", "/restore/disk1/etc/hosts"},
        {"relative neighbour", "hosts", "/restore/disk1/etc/hosts"},
        {"relative through parents", "../etc/./hosts", "/restore/disk1/etc/hosts"},
        {"relative out of the view", "../../../../etc/shadow", ""},
        {"relative to an unmapped place", "../../other/x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host->opened.clear();
        host->links["/restore/disk1/etc/link"] = CSymlinkData(CSymlinkData::kPosixFileLink, c.target);
        const std::string failure = FailureOf([&] { fs.OpenFile4Read("FlrFS:///mnt/flr1/etc/link"); });
        if (c.opened.empty()) {
            EXPECT_NE(failure, testsupport::kNoFailure);
            EXPECT_TRUE(host->opened.empty());
        } else {
            EXPECT_EQ(failure, testsupport::kNoFailure);
            EXPECT_EQ(host->opened, std::vector<std::string>{c.opened});
        }
    }
    // The link information itself keeps a relative target and maps an absolute one.
    CSymlinkData link;
    host->links["/restore/disk1/etc/link"] = CSymlinkData(CSymlinkData::kPosixFileLink, "hosts");
    EXPECT_TRUE(fs.TryGetSymLinkInfo("FlrFS:///mnt/flr1/etc/link", link));
    EXPECT_EQ(link.GetPosixTarget(), "hosts");
    host->links["/restore/disk1/etc/link"] =
        CSymlinkData(CSymlinkData::kPosixFileLink, "/mnt/flr1/etc/hosts");
    EXPECT_TRUE(fs.TryGetSymLinkInfo("FlrFS:///mnt/flr1/etc/link", link));
    EXPECT_EQ(link.GetPosixTarget(), "/restore/disk1/etc/hosts");
    // A plain file has no entry in links, so the host's false is passed on.
    EXPECT_FALSE(fs.TryGetSymLinkInfo("FlrFS:///mnt/flr1/etc/hosts", link));
}

}  // namespace flrfs_test
