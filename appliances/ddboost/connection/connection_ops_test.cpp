#include "appliances/ddboost/connection/connection_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appliances/ddboost/connection/ddboost_connection.h"
#include "appliances/ddboost/errors/ddboost_exc.h"
#include "appliances/ddboost/path/ddboost_path_ref.h"
#include "appliances/ddboost/testing/context_env.h"
#include "appliances/ddboost/testing/log_tails.h"
#include "logging/log_capture.h"
#include "tests/support/failure_lines.h"
#include "tests/support/failure_of.h"

namespace ddboost::connection {
namespace {

using testsupport::FailureOf;

class DDBoostConnectionOpsTest : public ::testing::Test {
protected:
    DDBoostConnectionOpsTest() {
        m_connection = m_env.context->CreateConnection(L"dd01", L"su1");
        // Creating the connection makes library calls of its own; clearing them lets the tests
        // count from their first operation.
        m_env.standIn.reset_calls();
    }

    static CDDBoostPath::ptr_t P(const std::wstring& path) {
        return CDDBoostPath::Create(L"dd01", L"su1", path);
    }

    testing::context_env_t m_env;
    boost::shared_ptr<CDDBoostConnection> m_connection;
};

TEST_F(DDBoostConnectionOpsTest, PathRecordsDropOneLeadingSlash) {
    // Exactly one slash is dropped: "//a" keeps its second one, "a" has none to lose, and "/" and
    // "" both become the empty path.
    for (const auto& [path, inUnit] : std::vector<std::pair<std::wstring, std::string>>{
             {L"/a/b", "a/b"}, {L"/", ""}, {L"", ""}, {L"//a", "/a"}, {L"a", "a"}}) {
        const auto ref = CDDBoostPathRef::Create(P(path));
        EXPECT_STREQ(ref->GetDdpPath()->unit, "su1");
        EXPECT_EQ(std::string(ref->GetDdpPath()->path), inUnit);
    }
}

TEST_F(DDBoostConnectionOpsTest, CreatingMissingDirectoriesFromTheHighestDown) {
    m_env.standIn.add_dir("dd01", "su1", "/a", 0755);
    CreateDirectoryRecursive(m_connection, P(L"/a/b/c"));
    // Three checks climb from /a/b/c to the existing /a, then two calls create /a/b and /a/b/c.
    // The order of the names proves that all checks come before the first creation.
    EXPECT_EQ(m_env.standIn.CallNames(), "ddp_access\nddp_access\nddp_access\nddp_mkdir\nddp_mkdir\n");
    // In these tests kind 2 is a directory, 1 a file and 0 an item that does not exist.
    EXPECT_EQ(m_env.standIn.item_kind("dd01", "su1", "/a/b"), 2);
    EXPECT_EQ(m_env.standIn.item_kind("dd01", "su1", "/a/b/c"), 2);
    EXPECT_EQ(m_env.standIn.item_mode("dd01", "su1", "/a/b/c") & 07777, 0775u);
    // Call 3, counted from zero, is the first ddp_mkdir, and its argument 2 is the mode: octal
    // 0775 is 7*64 + 7*8 + 5 = 509.
    EXPECT_EQ(m_env.standIn.call_arg(3, 2), 509u);

    // An ancestor that is a file ends the walk, and the next directory cannot be made under it.
    m_env.standIn.add_file("dd01", "su1", "/f", "x", 1, 0644);
    try {
        CreateDirectoryRecursive(m_connection, P(L"/f/g/h"));
        ADD_FAILURE() << "made";
    } catch (const ddboost_exc_t& e) {
        EXPECT_EQ(e.GetErrorCode(), DDPSI_NOT_A_DIRECTORY);
        // Only the first line is compared, since the user text goes on with further lines. It
        // names /f/g, which shows that /f/g/h was not tried.
        const std::string text = e.GetUserText();
        EXPECT_EQ(text.substr(0, text.find('\n')), "Failed to create directory '[dd01] su1:/f/g'.");
    }
    EXPECT_EQ(FailureOf([&] {
                  CreateDirectoryRecursive(m_connection, CDDBoostPath::Create(L"dd01", L"su9", L"/x"));
              }),
              "Storage unit su9 on storage dd01 was not found");
    // Units match without regard to case at the root.
    CreateDirectoryRecursive(m_connection, CDDBoostPath::Create(L"dd01", L"SU1", L"/"));
}

TEST_F(DDBoostConnectionOpsTest, ItemsAndTheirTypes) {
    m_env.standIn.add_file("dd01", "su1", "/f.bin", "0123456789", 10, 0644);
    // Three different times, given as access, modification and creation, so that a mix-up of the
    // record's slots shows in the checks below.
    m_env.standIn.set_item_times("dd01", "su1", "/f.bin", 111, 333, 222);
    // 0xA1FF has type bits that are neither a directory's nor a file's, to reach the unknown-type
    // branch.
    m_env.standIn.add_file("dd01", "su1", "/link", "", 0, 0xA1FF);
    m_env.standIn.add_dir("dd01", "su1", "/d", 0755);
    logging::log_capture_t capture;
    EXPECT_FALSE(IsFileExist(m_connection, P(L"/missing")));
    EXPECT_TRUE(IsFileExist(m_connection, P(L"/f.bin")));
    EXPECT_TRUE(testing::LogTails(capture, "WARN|").empty());

    const CFsItemInfo::ptr_t info = GetItemInfo(m_connection, P(L"/f.bin"));
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->IsDirectory());
    EXPECT_EQ(info->GetTotalSize(), 10u);
    EXPECT_EQ(info->GetAccessTime(), 111u);
    EXPECT_EQ(info->GetModificationTime(), 333u);
    EXPECT_EQ(info->GetCreationTime(), 222u);
    EXPECT_FALSE(GetItemInfo(m_connection, P(L"/missing")));
    EXPECT_TRUE(IsDirectory(m_connection, P(L"/d")));
    EXPECT_EQ(FailureOf([&] { IsDirectory(m_connection, P(L"/missing")); }),
              "File or Directory was not found. Path: '[dd01] su1:/missing'.");

    EXPECT_FALSE(IsDirectory(m_connection, P(L"/link")));
    const CFsItemInfo::ptr_t link = GetItemInfo(m_connection, P(L"/link"));
    ASSERT_TRUE(link);
    EXPECT_FALSE(link->IsDirectory());
    // Two entries, one from IsDirectory and one from GetItemInfo, since each judges the mode
    // itself. 41471 is 0xA1FF in decimal.
    EXPECT_EQ(testing::LogTails(capture, "Unknown type"),
              std::vector<std::string>(2, "Unknown type '41471' of file '[dd01] su1:/link'."));

    // The file does exist, so the failure comes only from the queued status. It shows that a
    // status other than "not found" throws and does not turn into false.
    m_env.standIn.push_status("ddp_access", 5010, 1);
    EXPECT_EQ(
        testsupport::FailureLines([&] { IsFileExist(m_connection, P(L"/f.bin")); }, "-"),
        "Failed to get information about file or directory '[dd01] su1:/f.bin'.\nError 5010. Err: 5010");

    Rename(m_connection, P(L"/f.bin"), P(L"/d/g.bin"));
    EXPECT_EQ(m_env.standIn.item_kind("dd01", "su1", "/d/g.bin"), 1);
    // Larger than 32 bits can hold (4294967296 and up), so a time cut short on the way in or out
    // would fail the checks.
    SetImmutability(m_connection, P(L"/d/g.bin"), 5000000000ULL);
    EXPECT_EQ(m_env.standIn.item_retention("dd01", "su1", "/d/g.bin"), 5000000000ULL);
    EXPECT_EQ(GetImmutability(m_connection, P(L"/d/g.bin")), 5000000000ULL);
}

TEST_F(DDBoostConnectionOpsTest, Removals) {
    m_env.standIn.add_file("dd01", "su1", "/f", "x", 1, 0644);
    m_env.standIn.add_dir("dd01", "su1", "/d", 0755);
    m_env.standIn.add_dir("dd01", "su1", "/t", 0755);
    m_env.standIn.add_file("dd01", "su1", "/t/x", "x", 1, 0644);
    logging::log_capture_t capture;
    RemoveFile(m_connection, P(L"/f"));
    // The second removal of each item finds nothing and must not throw. The single log entry
    // expected below comes from that second call.
    RemoveFile(m_connection, P(L"/f"));
    RemoveDirectory(m_connection, P(L"/d"));
    RemoveDirectory(m_connection, P(L"/d"));
    EXPECT_EQ(testing::LogTails(capture, "File '[dd01] su1:/f'"),
              std::vector<std::string>{"File '[dd01] su1:/f' was not found"});
    EXPECT_EQ(testing::LogTails(capture, "Directory '[dd01] su1:/d'"),
              std::vector<std::string>{"Directory '[dd01] su1:/d' was not found"});

    m_env.standIn.reset_calls();
    // 2^32 + 5 is 4294967301, whose low 32 bits are 5. The library must receive 5 while the trace
    // text shows the full number.
    const uint64_t longTimeout = (1ULL << 32) + 5;
    RemoveDirectoryRecursively(m_connection, P(L"/t"), longTimeout);
    EXPECT_EQ(m_env.standIn.item_kind("dd01", "su1", "/t/x"), 0);
    // Call 1 is ddp_rmdir_rf_status, after the start call at 0, and argument 3 is its time-out.
    EXPECT_EQ(m_env.standIn.call_arg(1, 3), 5u);
    EXPECT_EQ(testing::LogTails(capture, "Removing directory '[dd01] su1:/t' recursively"),
              std::vector<std::string>{
                  "Removing directory '[dd01] su1:/t' recursively. Timeout: '4294967301 sec'"});

    m_env.standIn.reset_calls();
    // The tree is already gone, so the operation ends at the start call: no status call is made,
    // one error is logged and nothing is thrown.
    RemoveDirectoryRecursively(m_connection, P(L"/t"), 60);
    EXPECT_EQ(m_env.standIn.CallNames().find("ddp_rmdir_rf_status"), std::string::npos);
    EXPECT_EQ(testing::LogTails(capture, "Directory '[dd01] su1:/t' was not found").size(), 1u);

    m_env.standIn.add_dir("dd01", "su1", "/slow", 0755);
    // With this setting the status call succeeds without reporting the removal as done, which
    // leads to the time-out failure.
    m_env.standIn.set_removals_finish(0);
    EXPECT_EQ(FailureOf([&] { RemoveDirectoryRecursively(m_connection, P(L"/slow"), 30); }),
              "Failed to delete directory '[dd01] su1:/slow'. Timeout '30 sec' expired.");
}

}  // namespace
}  // namespace ddboost::connection
