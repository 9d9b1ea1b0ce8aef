#include "appliances/ddboost/fs/ddboostfs_media.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "appliances/ddboost/storage/storage_operations.h"
#include "appliances/ddboost/testing/context_env.h"
#include "appliances/ddboost/testing/log_tails.h"
#include "core/exc/internal_error.h"
#include "core/exc/runtime_exc.h"
#include "fs/ops/file_wstream.h"
#include "logging/log_capture.h"

namespace fslib::ddboostfs {
namespace {

using ddboost::testing::LogTails;

ddboost::CDDBoostPath::ptr_t MediaPath(const std::wstring& path) {
    return ddboost::CDDBoostPath::Create(L"dd01", L"su1", path);
}

uint32_t OpensOf(ddboost::testing::context_env_t& env) {
    uint32_t opens = 0;
    for (uint64_t i = 0; i < env.standIn.call_count(); ++i)
        if (std::string(env.standIn.call_name(i)) == "ddp_open_file") ++opens;
    return opens;
}

std::string MediaContent(ddboost::testing::context_env_t& env, const char* path) {
    // The first call passes no buffer and only learns the size; the second fills a string of
    // exactly that size. An empty file gives an empty string.
    std::string bytes(env.standIn.read_item("dd01", "su1", path, nullptr, 0), '\0');
    env.standIn.read_item("dd01", "su1", path, bytes.data(), bytes.size());
    return bytes;
}

TEST(DDBoostFsMedia, TruncateOpensNothingForTheSameSize) {
    ddboost::testing::context_env_t env;
    env.standIn.add_file("dd01", "su1", "/t.bin", "abcdef", 6, 0644);
    ddboostfs_backup_media_t media(false);
    const auto extents = media.GetExtentOperations();
    const std::string path = MediaPath(L"/t.bin")->ToString();
    logging::log_capture_t capture;
    // From here on only the opens made by Truncate are in the record.
    env.standIn.reset_calls();
    // The file already has 6 bytes, so neither an open nor a log line may follow.
    extents->Truncate(path, 6);
    EXPECT_EQ(OpensOf(env), 0u);
    EXPECT_TRUE(LogTails(capture, "truncate").empty());
    extents->Truncate(path, 2);
    // The size lookup of the second call is not an open, so the total is 1: the open that sets the
    // new length.
    EXPECT_EQ(OpensOf(env), 1u);
    EXPECT_EQ(extents->GetFileSize(path), 2u);
    EXPECT_EQ(LogTails(capture, "File [").at(0),
              "File [" + path + "] truncated. Current size: [6]. New size: [2].");

    // A new backup file: the stream writes the run that reaches its length.
    auto stream = extents->CreateFile(MediaPath(L"/n.bin")->ToString(), 4);
    // The stream was created with a length of 4, so this run of 4 zeroes reaches its end in one
    // step.
    stream->WriteZeroes(4);
    stream->Close();
    EXPECT_EQ(MediaContent(env, "/n.bin"), std::string(4, '\0'));
}

// Follows the position through the three write modes: 1 after the kept range, 1 + 2 = 3 after XY,
// and 3 + 5000 = 5003 after the zeroes, which is also the final size.
TEST(DDBoostFsMedia, FileItemWriteModes) {
    ddboost::testing::context_env_t env;
    env.standIn.add_file("dd01", "su1", "/i.bin", "abcdefgh", 8, 0644);
    const auto path = MediaPath(L"/i.bin");
    ddboostfs_file_item_t item(path, ddboost::OpenFileForReadWrite(path, false, {}), false);
    EXPECT_FALSE(item.IsReadOnly());
    EXPECT_EQ(item.GetPath(), path->ToString());

    item.SetPosition(1);
    EXPECT_EQ(item.Write({2, nullptr, 0, SWriteRequest::kKeepContent}), 2u);
    EXPECT_EQ(item.GetPosition(), 1u);  // kept content leaves the position
    EXPECT_EQ(item.Write({2, "XY", 0, SWriteRequest::kWriteData}), 2u);
    EXPECT_EQ(item.Write({5000, nullptr, 0, SWriteRequest::kWriteZeroes}), 5000u);
    // A run of 5000 zeroes leaves a buffer of 8192 bytes, so the buffer rounds up and is larger
    // than the run itself.
    EXPECT_EQ(item.GetZeroBufferSize(), 8192u);
    item.SetPosition(0);
    // Overwrites the first byte, the a that the writes from position 1 had left, so the stored
    // content begins with a zero.
    EXPECT_EQ(item.Write({1, nullptr, 0, SWriteRequest::kWriteZeroes}), 1u);
    EXPECT_EQ(item.GetZeroBufferSize(), 8192u);  // reused, not regrown
    try {
        // Mode 3 is none of the modes used above. It must raise an error and write nothing, or the
        // Z would show in the content check.
        item.Write({1, "Z", 0, 3});
        FAIL();
    } catch (const exc::runtime_exc_t& e) {
        EXPECT_NE(std::string(e.what()).find("Unsupported write mode '3'"), std::string::npos);
    }
    item.Flush();
    // Closing releases the item's handle before the stored bytes are examined.
    item.Close();
    const std::string content = MediaContent(env, "/i.bin");
    ASSERT_EQ(content.size(), 5003u);
    // The length is given because the text begins with a zero byte, at which a plain C string
    // would end.
    EXPECT_EQ(content.substr(0, 3), std::string("\0XY", 3));
    EXPECT_EQ(content.find_first_not_of('\0', 3), std::string::npos);
}

TEST(DDBoostFsMedia, CachedItemsCheckExistenceAndFreeTheirConnectionFirst) {
    ddboost::testing::context_env_t env;
    env.standIn.add_file("dd01", "su1", "/c.bin", "abc", 3, 0644);
    // With room for one connection, getting the same id at the end means the connection came back
    // and was handed out again.
    CDDBoostConnectionCache cache(1);
    auto tracker = cache.GetConnection(L"dd01", L"su1");
    const std::string id = tracker->GetConnectionId().ToString();
    const auto failure = [](const std::function<void()>& call) -> std::string {
        try {
            call();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    };
    const std::string exists =
        failure([&] { CreateNewCachedFileItem(MediaPath(L"/c.bin"), false, tracker); });
    EXPECT_NE(exists.find("DDBoost file already exist. Path: [" + MediaPath(L"/c.bin")->ToLogString() + "]"),
              std::string::npos);
    EXPECT_NE(exists.find("Failed to create file with cached connection. Path: [/c.bin]. ConnectionId: [" +
                          id + "]"),
              std::string::npos)
        << exists;
    const std::string missing =
        failure([&] { OpenCachedFileItem4Write(MediaPath(L"/m.bin"), false, tracker); });
    EXPECT_NE(missing.find("DDBoost file not found. Path: [" + MediaPath(L"/m.bin")->ToLogString() + "]"),
              std::string::npos);
    // The refusal has to come before the read-write open, which would have created the file.
    EXPECT_EQ(env.standIn.item_kind("dd01", "su1", "/m.bin"), 0);
    // A null tracker is a programming error and keeps its own type, because it is thrown before
    // the block that wraps failures.
    EXPECT_THROW(OpenCachedFileItem4Read(MediaPath(L"/c.bin"), nullptr), exc::COrselInternalError);

    auto item = OpenCachedFileItem4Read(MediaPath(L"/c.bin"), tracker);
    tracker.reset();  // the item's share is now the only one
    EXPECT_TRUE(item->IsReadOnly());
    char bytes[3] = {};
    EXPECT_EQ(item->Read(bytes, 3), 3u);
    // Dropping the item ends the last share of the tracker. Only then can the one connection serve
    // the next request.
    item.reset();
    EXPECT_EQ(cache.GetConnection(L"dd01", L"su1")->GetConnectionId().ToString(), id);
}

// A file that notes, as it closes, whether the connection's flag was still set.
class flag_watching_file_t : public ddboost::IDDBoostFile {
public:
    // Keeps a reference to the caller's bool, which must outlive the file because the destructor
    // writes to it.
    flag_watching_file_t(boost::shared_ptr<CDDBoostConnectionUsageFlag> flag, bool& setAtClose)
        : m_flag(std::move(flag)), m_setAtClose(setAtClose) {}
    // The destructor is the moment of closing: it runs when the last share of the file goes, and
    // it records whether the connection was still in use.
    ~flag_watching_file_t() override { m_setAtClose = m_flag->IsSet(); }
    uint64_t Write(uint64_t, const void*) override { return 0; }
    uint64_t WriteSynthetic(uint64_t, const boost::shared_ptr<io::stg::IStgDataSource>&, uint64_t,
                            uint64_t) override {
        return 0;
    }
    uint64_t Read(void*, uint64_t) override { return 0; }
    uint64_t SetPosition(uint64_t offset) override { return offset; }
    uint64_t MovePosition(uint64_t delta) override { return delta; }
    uint64_t SeekFromEnd(uint64_t) override { return 0; }
    uint64_t GetPosition() override { return 0; }
    void Flush() override {}
    uint64_t GetSize() override { return 0; }
    void SetSize(uint64_t) override {}
    std::string GetPath() override { return "watched"; }
    boost::shared_ptr<io::stg::IStgDataSource> GetDataSource(const std::string&) override { return nullptr; }
    void Touch() override {}

private:
    boost::shared_ptr<CDDBoostConnectionUsageFlag> m_flag;
    bool& m_setAtClose;
};

// The bool starts as true and is declared outside the inner block, so it survives the item. It can
// end as false only if the destructor of the file ran and found the flag already cleared.
TEST(DDBoostFsMedia, ACachedItemFreesItsConnectionBeforeItsFileCloses) {
    auto flag = boost::make_shared<CDDBoostConnectionUsageFlag>();
    bool setAtClose = true;
    {
        // File and tracker are passed as temporaries, so the item holds their only shares and its
        // destructor alone decides the order in which they go.
        ddboost_file_item_cached_t item(MediaPath(L"/w.bin"),
                                        boost::make_shared<flag_watching_file_t>(flag, setAtClose), false,
                                        boost::make_shared<CDDBoostConnectionTracker>(guid::guid_t(), flag));
        EXPECT_TRUE(flag->IsSet());
    }
    EXPECT_FALSE(setAtClose);
}

}  // namespace
}  // namespace fslib::ddboostfs
