// The host's whole read path through the exports, on a real queue over the wire-protocol test
// server: the next path, an fs handle, opening the chunk by its full path, its size and name,
// reads in pieces of random sizes, and releasing the file handle; then the bytes as Python's BSON
// reader sees them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "plugin/include/zu_plugin_api.h"
#include "plugin/instance/testing/instance_rig.h"
#include "plugin/mongo/backup/testing/queue_consumer.h"
#include "tests/support/run_command.h"

namespace mongo {
namespace {

using backup::testing::Bounded;
using testhost::log_line_t;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The record's text, released; empty when the slot holds none.
std::string TakeFsRecord(ZuErrInfo*& record) {
    std::string text = record != nullptr && record->message != nullptr ? record->message : "";
    ZuReleaseErrInfo(record);
    record = nullptr;
    return text;
}

class FsReadPathTest : public ::testing::Test {
protected:
    FsReadPathTest() {
        rig.RegisterCallbacks();
        const SCreateQueueResult result = rig.CreateQueue(0, 9, 1000, "oplog_");
        EXPECT_EQ(result.resultCode, 0) << result.errMsg;
        queueId = result.fileEnumId;
        hfe = rig.HandleOf(queueId);
        const int config = 0;  // the host's configuration: only its presence matters
        fs = ZuCreateFsOperations(rig.instance->ToHandle(), &config, &record);
        EXPECT_NE(fs, nullptr) << TakeFsRecord(record);
    }
    ~FsReadPathTest() override {
        ZuReleaseFsOperations(fs);
        ZuReleaseErrInfo(record);
    }

    std::string NextPath() {
        uint64_t size = 99;
        char* text = Bounded([&] { return ZuFEFindNextPath(hfe, &size, &record); });
        EXPECT_NE(text, nullptr) << TakeFsRecord(record);
        if (text == nullptr) return "";
        std::string path(text, size);
        ZuReleaseString(text);
        return path;
    }

    std::string PathOf(const std::string& fileName) const {
        return "mongoFS://oplog/" + queueId.ToUnbracedString() + "/" + fileName;
    }

    testing::instance_rig_t rig;
    guid::guid_t queueId;
    ZuFileEnumHandle hfe = nullptr;
    ZuFsHandle fs = nullptr;
    ZuErrInfo* record = nullptr;
};

TEST_F(FsReadPathTest, EveryChunkReadThroughTheExportsInRandomPieces) {
    std::mt19937 random(20);  // fixed: a failure repeats
    std::vector<std::string> names;
    std::string content;
    for (std::string path = NextPath(); !path.empty(); path = NextPath()) {
        ZuFileHandle file = ZuOpenFile4Read(fs, path.c_str(), &record);
        ASSERT_NE(file, nullptr) << TakeFsRecord(record);
        const uint64_t size = ZuFileGetSize(file, &record);
        uint64_t nameSize = 0;
        char* name = ZuFileGetPath(file, &nameSize, &record);
        ASSERT_NE(name, nullptr) << TakeFsRecord(record);
        names.emplace_back(name, nameSize);
        ZuReleaseString(name);

        std::string bytes;
        std::vector<char> buffer(2 * size + 1);
        for (;;) {
            // From a single byte to more than the whole chunk.
            const uint64_t piece = std::uniform_int_distribution<uint64_t>(1, buffer.size())(random);
            const uint64_t got = ZuFileReadBytes(file, buffer.data(), piece, &record);
            ASSERT_LE(got, piece);
            if (got == 0) break;
            bytes.append(buffer.data(), got);
        }
        EXPECT_EQ(bytes.size(), size);
        content += bytes;
        ZuFileFinishRead(file, &record);
        ZuReleaseFileHandle(file);
        EXPECT_EQ(record, nullptr) << TakeFsRecord(record);
    }
    EXPECT_THAT(names, ElementsAre("oplog_0.bson", "oplog_1.bson", "oplog_2.bson"));
    EXPECT_EQ(content, rig.server.OplogBytes(0, 10));
    EXPECT_THAT(rig.HostLog(), IsEmpty());

    // Python's BSON reader finds the ten entries, in order, in what the host read.
    const testsupport::CommandResult decoded = testsupport::RunPython(
        "import sys, bson\n"
        "docs = bson.decode_all(sys.stdin.buffer.read())\n"
        "print(len(docs), ' '.join(str(d['ts'].time) for d in docs))\n",
        {}, content);
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    std::string expected = "10";
    for (uint32_t i = 0; i < 10; ++i)
        expected += " " + std::to_string(testing::kOplogStartSecs + i);
    EXPECT_EQ(decoded.out, expected + "\n");
}

// Only the chunk named last opens; the stream cannot seek; the handle's release leaves the stream
// to the queue, so the same chunk opens again and goes on where reading stopped.
TEST_F(FsReadPathTest, OnlyTheCurrentChunkOpensAndTheStreamOutlivesItsHandle) {
    const std::string first = NextPath();
    ASSERT_EQ(first, PathOf("oplog_0.bson"));

    EXPECT_EQ(ZuOpenFile4Read(fs, PathOf("oplog_1.bson").c_str(), &record), nullptr);
    const std::string missing = TakeFsRecord(record);
    EXPECT_EQ(missing, "File not found on path: [oplog_1.bson]");

    ZuFileHandle file = ZuOpenFile4Read(fs, first.c_str(), &record);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ZuFileSeekTo(file, 0, 0, &record), 0u);
    const std::string seek = TakeFsRecord(record);
    EXPECT_THAT(seek, ::testing::HasSubstr("SeekTo"));

    std::string bytes(1200, '\0');
    ASSERT_EQ(ZuFileReadBytes(file, bytes.data(), 500, &record), 500u);
    ZuReleaseFileHandle(file);

    // A path given without its scheme names the same file.
    const std::string bare = first.substr(std::string("mongoFS://").size());
    file = ZuOpenFile4Read(fs, bare.c_str(), &record);
    ASSERT_NE(file, nullptr) << TakeFsRecord(record);
    ASSERT_EQ(ZuFileReadBytes(file, bytes.data() + 500, 1000, &record), 700u);
    ZuReleaseFileHandle(file);
    EXPECT_EQ(bytes, rig.server.OplogBytes(0, 4));
    EXPECT_EQ(NextPath(), PathOf("oplog_1.bson"));

    EXPECT_THAT(rig.HostLog(), ElementsAre(log_line_t{0, "ZuOpenFile4Read failed " + missing},
                                           log_line_t{0, "ZuFileSeekTo failed " + seek}));
}

// The oplog file system's other operations fail through the exports with its own texts, and
// "no link" is the quiet answer for any of its files.
TEST_F(FsReadPathTest, OtherOperationsOnAnOplogPathFail) {
    const std::string path = NextPath();
    ZuCreateDir(fs, path.c_str(), &record);
    EXPECT_THAT(TakeFsRecord(record), ::testing::HasSubstr("CreateDir"));
    EXPECT_EQ(ZuIsObjectExist(fs, path.c_str(), &record), 0);
    EXPECT_FALSE(TakeFsRecord(record).empty());
    testhost::host_log_recorder_t::Instance().Clear();
    EXPECT_EQ(ZuGetSymLinkInfo(fs, path.c_str(), &record), nullptr);
    EXPECT_EQ(TakeFsRecord(record), "ZuGetSymLinkInfo failed: couldn't get symlink info from " + path);
    EXPECT_THAT(rig.HostLog(), IsEmpty());
}

}  // namespace
}  // namespace mongo
