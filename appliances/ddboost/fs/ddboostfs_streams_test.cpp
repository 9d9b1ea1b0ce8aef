#include "appliances/ddboost/fs/ddboostfs_streams.h"

#include <gtest/gtest.h>

#include <vector>

#include "appliances/ddboost/testing/context_env.h"
#include "appliances/ddboost/testing/log_tails.h"
#include "core/exc/already_exists_exc.h"
#include "logging/log_capture.h"

namespace fslib::ddboostfs {
namespace {

using ddboost::testing::LogTails;

// A file that records the sizes of its transfers and moves its position, touching no buffer,
// so transfers of several GiB cost nothing.
class recording_file_t : public ddboost::IDDBoostFile {
public:
    uint64_t Write(uint64_t size, const void* data) override {
        writes.push_back(size);
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (uint64_t i = 0; i < size && allZero; ++i)
            allZero = bytes[i] == 0;
        position += size;
        return size;
    }
    uint64_t WriteSynthetic(uint64_t, const boost::shared_ptr<io::stg::IStgDataSource>&, uint64_t,
                            uint64_t) override {
        return 0;
    }
    uint64_t Read(void*, uint64_t size) override {
        reads.push_back(size);
        return size;
    }
    uint64_t SetPosition(uint64_t offset) override { return position = offset; }
    uint64_t MovePosition(uint64_t delta) override { return position += delta; }
    uint64_t SeekFromEnd(uint64_t) override { return position; }
    uint64_t GetPosition() override { return position; }
    void Flush() override { ++flushes; }
    uint64_t GetSize() override { return 0; }
    void SetSize(uint64_t) override {}
    std::string GetPath() override { return "recorded"; }
    boost::shared_ptr<io::stg::IStgDataSource> GetDataSource(const std::string&) override { return nullptr; }
    void Touch() override {}

    std::vector<uint64_t> reads, writes;
    uint64_t position = 0;
    uint32_t flushes = 0;
    bool allZero = true;
};

ddboost::CDDBoostPath::ptr_t PathOf(const std::wstring& path) {
    return ddboost::CDDBoostPath::Create(L"dd01", L"su1", path);
}

std::string Content(ddboost::testing::context_env_t& env, const char* path) {
    std::string bytes(env.standIn.read_item("dd01", "su1", path, nullptr, 0), '\0');
    env.standIn.read_item("dd01", "su1", path, bytes.data(), bytes.size());
    return bytes;
}

TEST(DDBoostFsStreams, TransfersAreCutIntoPiecesTheFileAccepts) {
    struct case_t {
        uint64_t size;
        std::vector<uint64_t> pieces;
    };
    const case_t cases[] = {{0, {}},
                            {2147483647, {2147483647}},
                            {2147483648, {2147483647, 1}},
                            {4294967295ull, {2147483647, 2147483647, 1}}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.size);
        auto file = boost::make_shared<recording_file_t>();
        ddboostfs_file_rstream_t reader(PathOf(L"/r"), file);
        EXPECT_EQ(reader.Read(nullptr, c.size), c.size);
        EXPECT_EQ(file->reads, c.pieces);
    }
}

TEST(DDBoostFsStreams, ZeroRunsInsideANewFileAreSkipped) {
    constexpr uint64_t kMiB = 1 << 20;
    auto file = boost::make_shared<recording_file_t>();
    {
        ddboostfs_file_wstream_t created(PathOf(L"/w"), file, 10 * kMiB);
        EXPECT_EQ(created.WriteZeroes(kMiB), kMiB);
        EXPECT_TRUE(file->writes.empty());
        EXPECT_EQ(file->position, kMiB);
        created.SeekTo(9 * kMiB);
        EXPECT_EQ(created.WriteZeroes(kMiB), kMiB);
        EXPECT_EQ(file->writes, std::vector<uint64_t>{kMiB});
        EXPECT_TRUE(file->allZero);
        created.Close();
        EXPECT_EQ(file->flushes, 1u);
        created.Flush();
    }
    EXPECT_EQ(file->flushes, 1u);  // Close then the destructor: one flush

    // A stream for update (limit 0) writes every run.
    auto updated = boost::make_shared<recording_file_t>();
    ddboostfs_file_wstream_t update(PathOf(L"/w"), updated, 0);
    update.WriteZeroes(10);
    EXPECT_EQ(updated->writes, std::vector<uint64_t>{10});
}

TEST(DDBoostFsStreams, CreateNewRefusesOrReplacesAnExistingFile) {
    ddboost::testing::context_env_t env;
    env.standIn.add_file("dd01", "su1", "/a.bin", "old", 3, 0644);
    logging::log_capture_t capture;
    EXPECT_THROW(ddboostfs_file_wstream_t::CreateNew(PathOf(L"/a.bin"), 5, false, false, false),
                 exc::CAlreadyExistsExc);
    EXPECT_EQ(Content(env, "/a.bin"), "old");

    auto stream = ddboostfs_file_wstream_t::CreateNew(PathOf(L"/a.bin"), 5, true, false, false);
    EXPECT_EQ(LogTails(capture, "There is DDBoost file").at(0),
              "There is DDBoost file [" + PathOf(L"/a.bin")->ToLogString() + "]. It will be removed.");
    EXPECT_EQ(stream->Write("hello", 5), 5u);
    stream->Close();
    EXPECT_EQ(Content(env, "/a.bin"), "hello");
    EXPECT_EQ(stream->GetPath(), PathOf(L"/a.bin")->ToString());

    ddboostfs_file_rstream_t reader(PathOf(L"/a.bin"));
    EXPECT_EQ(reader.GetFileSize(), 5u);
    reader.SeekTo(1);
    char buffer[4] = {};
    EXPECT_EQ(reader.Read(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "ello");
    reader.FinishRead();
    EXPECT_THROW(reader.GetFileSize(), exc::runtime_exc_t);
}

TEST(DDBoostFsStreams, OpenForUpdateSetsTheLengthOrNamesAMissingFile) {
    ddboost::testing::context_env_t env;
    logging::log_capture_t capture;
    const std::string shown = PathOf(L"/none")->ToLogString();
    try {
        ddboostfs_file_wstream_t::OpenForUpdate(PathOf(L"/none"), 4, false);
        FAIL();
    } catch (const std::exception& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("DDBoost file '" + shown + "' not found."), std::string::npos) << text;
        EXPECT_NE(text.find("Failed to open file [" + shown + "]."), std::string::npos) << text;
    }
    EXPECT_EQ(LogTails(capture, "Opening existing file").at(0),
              "Opening existing file [" + shown +
                  "] for update. Requested length of the file is [4] bytes. Failed.");
    EXPECT_EQ(env.standIn.item_kind("dd01", "su1", "/none"), 0);

    env.standIn.add_file("dd01", "su1", "/u.bin", "abcdef", 6, 0644);
    auto stream = ddboostfs_file_wstream_t::OpenForUpdate(PathOf(L"/u.bin"), 4, false);
    stream->SeekTo(1);
    EXPECT_EQ(stream->WriteZeroes(2), 2u);
    stream->Close();
    EXPECT_EQ(Content(env, "/u.bin"), std::string("a\0\0d", 4));
}

TEST(DDBoostFsStreams, OpenExistingComparesTheLength) {
    ddboost::testing::context_env_t env;
    env.standIn.add_file("dd01", "su1", "/e.bin", "abc", 3, 0644);
    EXPECT_NO_THROW(ddboostfs_file_wstream_t::OpenExisting(PathOf(L"/e.bin"), 3, std::nullopt, false));
    try {
        ddboostfs_file_wstream_t::OpenExisting(PathOf(L"/e.bin"), 4, std::nullopt, false);
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_NE(
            std::string(e.what()).find("The actual length [3] of the file [" +
                                       PathOf(L"/e.bin")->ToLogString() + "] differs from the expected [4]."),
            std::string::npos);
    }
}

}  // namespace
}  // namespace fslib::ddboostfs
