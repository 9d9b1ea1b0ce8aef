// The binary log cross-checked with a reader of its own in Python's standard library, written
// from the format (record header '<qIII', then tagged arguments), not from our code.

#include <gtest/gtest.h>

#include <filesystem>

#include "perf/perf_manager.h"
#include "perf/testing/agent_options_access.h"
#include "perf/testing/perf_test_support.h"
#include "posix/files/posix_file.h"
#include "tests/support/python_oracle.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

// One output line per record: "id|tag:value|tag:value...", then "end|<bytes left over>".
const char* const kPythonPerfReader = R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
at = 0
while len(data) - at >= 20:
    tick, ident, size, thread = struct.unpack_from('<qIII', data, at)
    if at + 20 + size > len(data):
        break
    payload = data[at + 20:at + 20 + size]
    at += 20 + size
    fields = [str(ident)]
    p = 0
    while p < len(payload):
        tag = payload[p]; p += 1
        if tag == 0:
            fields.append('i:%d' % struct.unpack_from('<i', payload, p)[0]); p += 4
        elif tag == 1:
            fields.append('u:%d' % struct.unpack_from('<Q', payload, p)[0]); p += 8
        elif tag == 2:
            fields.append('b:%d' % (struct.unpack_from('<i', payload, p)[0] != 0)); p += 4
        elif tag == 3:
            end = payload.index(b'\0', p)
            fields.append('s:' + payload[p:end].decode()); p = end + 1
        elif tag == 4:
            fields.append('t:%d' % struct.unpack_from('<Q', payload, p)[0]); p += 8
        else:
            raise SystemExit('unknown tag %d' % tag)
    print('|'.join(fields))
print('end|%d' % (len(data) - at))
)";

// Writes through the real file layer with the log enabled, then checks the records for event 257
// (0x0101, the seek) and 261 (0x0105, the write) against the values used here.
TEST(PerfLogPython, FileEventsOfRealWritesParseCompletely) {
    testsupport::TempDir dir;
    perftest::ScopedAgentTempFolder temp(dir.Path().string());
    CAgentOptions options;
    CAgentOptionsTestAccess::CollectFileStat(options);
    CAgentOptionsTestAccess::PerfBufSize(options, 4096);  // several flushes on the way
    perf::CPerfManager manager;
    manager.Enable(options);
    ASSERT_TRUE(manager.IsEnabled());
    const std::string logPath = manager.GetLogPath();

    // Declared outside the block because the descriptor number is needed for comparison after the
    // file object is gone.
    int fd = -1;
    {
        const posix::posix_file_ptr_t file = posix::posix_file_t::CreateOrOpenFile(dir / "data.bin");
        fd = file->GetFd();
        const std::string block(3000, 'x');
        for (int i = 0; i < 20; ++i) {
            // Steps of 5000 with blocks of 3000 leave a gap of 2000 bytes, so each round really
            // moves the position.
            file->SetPosition(static_cast<int64_t>(i) * 5000);
            file->Write(block.size(), block.data());
        }
    }
    // Must come before the log is parsed: records still held in the buffer would be missing from
    // the file.
    manager.CloseLog();

    const testsupport::CommandResult parsed = testsupport::RunPython(kPythonPerfReader, {logPath});
    // The script exits with an error on an unknown tag or a value that runs past its payload, so
    // this already checks the argument encoding.
    ASSERT_EQ(0, parsed.exitCode) << parsed.err;
    const std::vector<std::string> lines = testsupport::SplitLines(parsed.out);
    // Stops the test here, since front and back of an empty vector are undefined.
    ASSERT_FALSE(lines.empty());
    // A record cut short would end the script's loop early and leave its bytes in this count.
    EXPECT_EQ("end|0", lines.back()) << "the file is whole records";
    EXPECT_EQ("4611|i:2", lines.front()) << "starts with the log version";

    const std::string fdField = "i:" + std::to_string(fd);
    int seeks = 0;
    int writes = 0;
    for (const std::string& line : lines) {
        // rfind with position 0 tests for a prefix, and the bar keeps longer identifiers from
        // matching.
        if (line.rfind("257|", 0) == 0) {
            // The running count doubles as the loop index, so order is checked too: the third seek
            // must show 2 * 5000 = 10000. Positions are unsigned 64-bit arguments, while the write
            // size below is a signed 32-bit one.
            EXPECT_EQ("257|" + fdField + "|u:" + std::to_string(seeks * 5000), line);
            ++seeks;
        }
        if (line.rfind("261|", 0) == 0) {
            EXPECT_EQ("261|" + fdField + "|i:3000", line);
            ++writes;
        }
    }
    // Without these totals the loop would also pass on a log that holds no seek or write at all.
    EXPECT_EQ(20, seeks);
    EXPECT_EQ(20, writes);

    const testsupport::CommandResult mode = testsupport::RunCommand({"stat", "-c", "%a", logPath});
    EXPECT_EQ("600\n", mode.out) << "records carry paths: the log is for its owner only";
}

}  // namespace
