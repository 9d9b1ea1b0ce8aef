// The queue commands through ZuDispatch inside this process, where the test can read every chunk
// through the queue's own file system: "StopOplogQueue" reports exactly the chunks that were read,
// and "GetOplogQueueLastTs" follows them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "plugin/filesys/oplog/oplog_file_enum.h"
#include "plugin/include/zu_plugin_api.h"
#include "plugin/instance/testing/instance_rig.h"
#include "plugin/mongo/backup/oplog_timestamp.h"
#include "tests/host/backup/host_command_args.h"
#include "tests/host/backup/oplog_commands.h"

namespace queue_commands_test {

using mongo::testing::EntryTs;
using testhost::host_args_t;
using testhost::HostArgsXml;

constexpr uint64_t kEntries = 10;
constexpr uint32_t kEntrySize = 300;

constexpr char kCreateXml[] = R"(<PQXCommandArgs>
    <Item key="connectionId" type="EGuid" value="{connection}"/>
    <Item key="endTSOrdinal" type="EUInt32" value="{endOrdinal}"/>
    <Item key="endTSSeconds" type="EUInt32" value="{endSecs}"/>
    <Item key="fileChunksMinSize" type="EUInt64" value="1000"/>
    <Item key="filesPathPrefix" type="EString" value="part-"/>
    <Item key="processingBufferSize" type="EUInt64" value="65536"/>
    <Item key="startTSOrdinal" type="EUInt32" value="1"/>
    <Item key="startTSSeconds" type="EUInt32" value="1700000000"/>
</PQXCommandArgs>)";
constexpr char kQueueXml[] =
    R"(<PQXCommandArgs><Item key="fileEnumId" type="EGuid" value="{queue}"/></PQXCommandArgs>)";

// A chunk as the host read it.
struct read_chunk_t {
    std::string name;
    std::string bytes;
};

class QueueCommandsInProcess : public ::testing::Test {
protected:
    QueueCommandsInProcess() : rig(mongo::testing::OplogServer(kEntries, kEntrySize)) {
        rig.RegisterCallbacks();
    }

    host_args_t Dispatch(const char* method, const std::string& xml) {
        ZuErrInfo* record = nullptr;
        char* out = nullptr;
        uint64_t size = 0;
        const int32_t result =
            ZuDispatch(rig.instance->ToHandle(), method, xml.c_str(), &out, &size, &record);
        if (result != 0) {
            ADD_FAILURE() << method << ": " << (record != nullptr ? record->message : "<no record>");
            ZuReleaseErrInfo(record);
            return {};
        }
        const std::string text(out, size);
        ZuReleaseString(out);
        return testhost::ParseHostArgs(text);
    }

    uint64_t LastTimestamp(const std::string& queue) {
        const host_args_t out = Dispatch("GetOplogQueueLastTs", HostArgsXml(kQueueXml, {{"queue", queue}}));
        return mongo::backup::MakeTimestamp(static_cast<uint32_t>(std::stoul(out.at("tLastSeconds").value)),
                                            static_cast<uint32_t>(std::stoul(out.at("tLastOrdinal").value)));
    }

    // The next chunk of the queue read to its end through the queue's file system, as the host's
    // file calls do; nullopt when the queue is finished.
    std::optional<read_chunk_t> ReadNextChunk(const std::string& queue) {
        ZuErrInfo* record = nullptr;
        uint64_t size = 0;
        char* text = ZuFEFindNextPath(rig.HandleOf(guid::guid_t::Parse(queue)), &size, &record);
        if (text == nullptr) {
            ADD_FAILURE() << (record != nullptr ? record->message : "<no record>");
            ZuReleaseErrInfo(record);
            return std::nullopt;
        }
        const std::string path(text, size);
        ZuReleaseString(text);
        if (path.empty()) return std::nullopt;
        std::string rest = path.substr(std::strlen("mongoFS://oplog/"));
        const auto stream = rig.instance->GetOplogQueueByPath(rest)->GetFsOperations()->OpenFile4Read(rest);
        read_chunk_t chunk{rest, {}};
        char buffer[700];
        for (std::size_t got; (got = stream->Read(buffer, sizeof(buffer))) != 0;)
            chunk.bytes.append(buffer, got);
        return chunk;
    }

    mongo::testing::instance_rig_t rig;
};

// The "ts" of each BSON document of a chunk, in order.
std::vector<uint64_t> DocumentTimestamps(const std::string& bytes) {
    std::vector<uint64_t> stamps;
    for (size_t at = 0; at + 4 <= bytes.size();) {
        uint32_t length = 0;
        std::memcpy(&length, bytes.data() + at, sizeof(length));
        if (length < 5 || at + length > bytes.size()) {
            ADD_FAILURE() << "a cut document at " << at;
            break;
        }
        stamps.push_back(mongo::backup::ReadOplogTimestamp(
            std::span(reinterpret_cast<const uint8_t*>(bytes.data()) + at, length)));
        at += length;
    }
    return stamps;
}

TEST_F(QueueCommandsInProcess, StatsAreTheChunksRead) {
    const host_args_t created =
        Dispatch("CreateOplogQueue",
                 HostArgsXml(kCreateXml, {{"connection", rig.connectionId.ToString()},
                                          {"endSecs", std::to_string(mongo::testing::kOplogStartSecs + 9)},
                                          {"endOrdinal", "1"}}));
    ASSERT_EQ(created.at("resultCode").value, "0") << created.at("errMsg").value;
    const std::string queue = created.at("fileEnumId").value;

    std::vector<read_chunk_t> chunks;
    std::string all;
    uint64_t lastEnd = 0;
    while (const std::optional<read_chunk_t> chunk = ReadNextChunk(queue)) {
        const std::vector<uint64_t> stamps = DocumentTimestamps(chunk->bytes);
        ASSERT_FALSE(stamps.empty());
        lastEnd = stamps.back();
        EXPECT_EQ(LastTimestamp(queue), lastEnd);
        chunks.push_back(*chunk);
        all += chunk->bytes;
    }
    // Four entries make a chunk of at least 1000 bytes: 4, 4 and the last 2.
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(all, rig.server.OplogBytes(0, kEntries));
    EXPECT_EQ(lastEnd, EntryTs(kEntries - 1));

    const host_args_t stopped = Dispatch("StopOplogQueue", HostArgsXml(kQueueXml, {{"queue", queue}}));
    const std::vector<std::string>& stats = stopped.at("Stats").values;
    ASSERT_EQ(stats.size(), chunks.size());
    for (size_t i = 0; i < stats.size(); ++i) {
        SCOPED_TRACE(stats[i]);
        const std::vector<uint64_t> stamps = DocumentTimestamps(chunks[i].bytes);
        EXPECT_EQ(testhost::ParseResultFileInfo(stats[i]),
                  (testhost::result_file_info_t{chunks[i].name, i, chunks[i].bytes.size(), stamps.front(),
                                                stamps.back()}));
        EXPECT_EQ(chunks[i].name, "part-" + std::to_string(i) + ".bson");
    }
}

}  // namespace queue_commands_test
