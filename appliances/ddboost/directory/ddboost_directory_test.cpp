#include "appliances/ddboost/directory/ddboost_directory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appliances/ddboost/connection/ddboost_connection.h"
#include "appliances/ddboost/directory/directory_walks.h"
#include "appliances/ddboost/errors/ddboost_exc.h"
#include "appliances/ddboost/testing/context_env.h"
#include "appliances/ddboost/testing/log_tails.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"

namespace ddboost {
namespace {

using testsupport::FailureOf;

CDDBoostPath::ptr_t P(const std::wstring& path) {
    return CDDBoostPath::Create(L"dd01", L"su1", path);
}

class DDBoostDirectoryTest : public ::testing::Test {
protected:
    DDBoostDirectoryTest() { m_connection = m_env.context->CreateConnection(L"dd01", L"su1"); }

    std::vector<std::string> ReadAll(CDDBoostDirectory& directory) {
        std::vector<std::string> names;
        std::string name;
        while (directory.ReadNext(name))
            names.push_back(name);
        return names;
    }

    testing::context_env_t m_env;
    boost::shared_ptr<CDDBoostConnection> m_connection;
};

TEST_F(DDBoostDirectoryTest, ListingAndPlaces) {
    m_env.standIn.add_dir("dd01", "su1", "/d", 0755);
    for (const char* name : {"/d/a", "/d/b", "/d/c"})
        m_env.standIn.add_file("dd01", "su1", name, "", 0, 0644);
    const auto directory = CDDBoostDirectory::Create(m_connection, P(L"/d"));
    std::string name;
    ASSERT_TRUE(directory->ReadNext(name));
    ASSERT_TRUE(directory->ReadNext(name));
    ASSERT_TRUE(directory->ReadNext(name));
    EXPECT_EQ(name, "a");
    const uint64_t place = directory->Tell();
    EXPECT_EQ(ReadAll(*directory), (std::vector<std::string>{"b", "c"}));
    std::wstring wide = L"unchanged";
    EXPECT_FALSE(directory->ReadNext(wide));
    EXPECT_EQ(wide, L"unchanged");
    directory->Seek(place);
    ASSERT_TRUE(directory->ReadNext(wide));
    EXPECT_EQ(wide, L"b");
}

TEST_F(DDBoostDirectoryTest, ANameThatFillsItsFieldIsReadWithinIt) {
    const std::string name(1022, 'z');
    m_env.standIn.add_dir("dd01", "su1", "/long", 0755);
    m_env.standIn.add_file("dd01", "su1", ("/long/" + name).c_str(), "", 0, 0644);
    const auto directory = CDDBoostDirectory::Create(m_connection, P(L"/long"));
    EXPECT_EQ(ReadAll(*directory), (std::vector<std::string>{".", "..", name}));
}

TEST_F(DDBoostDirectoryTest, EndsAndFailures) {
    m_env.standIn.add_dir("dd01", "su1", "/empty", 0755);
    for (const int32_t end : {5006, 5003}) {
        SCOPED_TRACE(end);
        m_env.standIn.set_end_of_directory_status(end);
        const auto directory = CDDBoostDirectory::Create(m_connection, P(L"/empty"));
        EXPECT_EQ(ReadAll(*directory), (std::vector<std::string>{".", ".."}));
        std::string name;
        EXPECT_FALSE(directory->ReadNext(name));
    }
    try {
        CDDBoostDirectory directory(m_connection, P(L"/missing"));
        ADD_FAILURE() << "opened";
    } catch (const ddboost_exc_t&) {
        ADD_FAILURE() << "a library error";
    } catch (const exc::runtime_exc_t& e) {
        EXPECT_EQ(e.GetUserText(), "Directory was not found. Path: [dd01] su1:/missing");
    }
    {
        const auto directory = CDDBoostDirectory::Create(m_connection, P(L"/empty"));
        m_env.standIn.push_status("ddp_readdir", 5010, 1);
        std::string name;
        EXPECT_EQ(FailureOf([&] { directory->ReadNext(name); }).substr(0, 71),
                  "Failed to call ddp_readdir procedure for directory '[dd01] su1:/empty'.");
        m_env.standIn.push_status("ddp_close_dir", 5010, 1);
    }
    // The refused close was only logged (the library keeps that handle).
    EXPECT_EQ(m_env.standIn.open_dirs(), 1u);
    logging::log_capture_t capture;
    {
        const auto directory = CDDBoostDirectory::Create(m_connection, P(L"/empty"));
        m_env.standIn.push_status("ddp_close_dir", 5010, 1);
    }
    EXPECT_EQ(testing::LogTails(capture, "Failed to close directory"),
              std::vector<std::string>{"Failed to close directory '[dd01] su1:/empty' handle."});
}

class DDBoostWalksTest : public DDBoostDirectoryTest {};

TEST_F(DDBoostWalksTest, EmptyDirectoriesAndPages) {
    m_env.standIn.add_dir("dd01", "su1", "/empty", 0755);
    const guid::guid_t none;
    std::vector<CFsItemInfo::ptr_t> items;
    EXPECT_TRUE(IsDirectoryEmpty(P(L"/empty"), none));
    EXPECT_EQ(GetDirectorySize(P(L"/empty"), none), 0);
    EXPECT_EQ(EnumerateDirectory(P(L"/empty"), 0, 100, items, none), 2u);
    EXPECT_TRUE(items.empty());

    m_env.standIn.add_dir("dd01", "su1", "/d", 0755);
    m_env.standIn.add_file("dd01", "su1", "/d/f1", "1", 1, 0644);
    m_env.standIn.add_file("dd01", "su1", "/d/f2", "22", 2, 0644);
    EXPECT_FALSE(IsDirectoryEmpty(P(L"/d"), none));
    // A page of two holds only "." and "..": no items, and the offset after them.
    EXPECT_EQ(EnumerateDirectory(P(L"/d"), 0, 2, items, none), 2u);
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(EnumerateDirectory(P(L"/d"), 2, 2, items, none), 4u);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1]->GetPath()->GetPath(), L"/d/f2");
    EXPECT_EQ(items[1]->GetTotalSize(), 2u);
    EXPECT_EQ(EnumerateDirectory(P(L"/d"), 3, 0, items, none), 3u);
    EXPECT_EQ(items.size(), 2u);
    EXPECT_EQ(FailureOf([&] { IsDirectoryEmpty(P(L"/missing"), none); }).substr(0, 49),
              "Directory was not found. Path: [dd01] su1:/missin");
}

TEST_F(DDBoostWalksTest, NamesWithUnusableBytes) {
    m_env.standIn.add_dir("dd01", "su1", "/d", 0755);
    m_env.standIn.add_file("dd01", "su1", "/d/line\nfeed", "", 0, 0644);
    m_env.standIn.add_file("dd01", "su1", "/d/caf\xc3\xa9", "", 0, 0644);
    m_env.standIn.add_file("dd01", "su1", "/d/plain name", "", 0, 0644);
    m_env.standIn.add_file("dd01", "su1", "/d/two?*", "", 0, 0644);
    const guid::guid_t none;
    {
        logging::log_capture_t capture;
        std::vector<std::string> names;
        EnumerateDirectoryNames(P(L"/d"), names, none);
        EXPECT_EQ(names, std::vector<std::string>{"plain name"});
        EXPECT_EQ(testing::LogTails(capture, "hexadecimal value"),
                  (std::vector<std::string>{"hexadecimal value: [0xc3]", "hexadecimal value: [0x0a]",
                                            "hexadecimal value: [0x3f]"}));
        EXPECT_EQ(testing::LogTails(capture, "was skipped").size(), 3u);
    }
}

TEST(DDBoostWalks, WithTheOptionOffEveryNameIsListed) {
    testing::context_env_t env("DDBoostSkipInvalidSymbolsEnable=0\n");
    env.standIn.add_dir("dd01", "su1", "/d", 0755);
    env.standIn.add_file("dd01", "su1", "/d/line\nfeed", "", 0, 0644);
    env.standIn.add_file("dd01", "su1", "/d/caf\xc3\xa9", "", 0, 0644);
    std::vector<std::string> names;
    EnumerateDirectoryNames(CDDBoostPath::Create(L"dd01", L"su1", L"/d"), names, guid::guid_t());
    EXPECT_EQ(names, (std::vector<std::string>{"caf\xc3\xa9", "line\nfeed"}));
    EXPECT_EQ(CharToHexString('\n'), "0x0a");
    EXPECT_EQ(CharToHexString('\xff'), "0xff");
}

TEST_F(DDBoostWalksTest, SizesOfATree) {
    m_env.standIn.add_dir("dd01", "su1", "/t", 0755);
    m_env.standIn.add_file("dd01", "su1", "/t/ten", "0123456789", 10, 0644);
    m_env.standIn.add_file("dd01", "su1", "/t/twenty", "01234567890123456789", 20, 0644);
    m_env.standIn.add_dir("dd01", "su1", "/t/sub", 0755);
    m_env.standIn.add_file("dd01", "su1", "/t/sub/five", "01234", 5, 0644);
    m_env.standIn.reset_calls();
    EXPECT_EQ(GetDirectorySize(P(L"/t"), guid::guid_t()), 35);
    // One connection for the walk and one more for the sub-directory, both closed again.
    EXPECT_EQ(m_env.standIn.calls_of("ddp_connect_with_user_pwd"), 2u);
    EXPECT_EQ(m_env.standIn.calls_of("ddp_disconnect"), 2u);
    EXPECT_EQ(m_env.standIn.open_connections("dd01"), 1u);  // the fixture's own
    EXPECT_EQ(m_env.standIn.open_dirs(), 0u);
}

}  // namespace
}  // namespace ddboost
