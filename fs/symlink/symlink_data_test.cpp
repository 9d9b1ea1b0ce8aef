#include "fs/symlink/symlink_data.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/codec/base64.h"
#include "core/exc/internal_error.h"
#include "io/devices/mem_stream.h"
#include "io/testing/failure_of.h"
#include "io/testing/scripted_device.h"
#include "logging/log_capture.h"
#include "tests/support/run_command.h"

namespace {

using fslib::CSymlinkData;
using stream_t = io::mem_stream_tt<cnt::byte_array_t>;

std::vector<char> Bytes(const std::string& text) {
    return std::vector<char>(text.begin(), text.end());
}

std::string Serialized(const CSymlinkData& link) {
    stream_t stream;
    link.Serialize(stream);
    const auto buffer = stream.GetBuffer();
    return std::string(buffer->begin(), buffer->end());
}

CSymlinkData Deserialized(const std::string& bytes) {
    stream_t stream(boost::make_shared<cnt::byte_array_t>(bytes.data(), bytes.size()));
    return CSymlinkData(stream);
}

// The first message part of the internal error f throws (the later parts are the stack).
template <class F>
std::string InternalErrorOf(F&& f) {
    try {
        f();
    } catch (const exc::COrselInternalError& e) {
        return e.GetMessageParts().at(0).text;
    }
    return "(no internal error)";
}

TEST(SymlinkData, DefaultRecordIsNotValid) {
    const CSymlinkData link;
    EXPECT_EQ(link.GetType(), 0);
    EXPECT_EQ(link.GetFlags(), 0u);
    EXPECT_TRUE(link.GetData().empty());
    EXPECT_FALSE(link.IsValid());
    EXPECT_EQ(link.ToString(), "[UNKNOWN SYMLINK TYPE 0, 0 bytes]");
}

TEST(SymlinkData, KindsAndTextsByType) {
    struct Row {
        int32_t type;
        bool valid, posix, reparse;
        std::string text;
    } rows[] = {
        {0, false, false, false, "[UNKNOWN SYMLINK TYPE 0, 4 bytes]"},
        {1, true, true, false, "[FILELINK->'x/yz']"},
        {2, true, true, false, "[DIRLINK->'x/yz']"},
        {3, true, false, true, "[REPARSEPOINT_FILE 4 bytes]"},
        {4, true, false, true, "[REPARSEPOINT_DIR 4 bytes]"},
        {5, true, false, false, "[UNKNOWN SYMLINK TYPE 5, 4 bytes]"},
        {-1, true, false, false, "[UNKNOWN SYMLINK TYPE -1, 4 bytes]"},
    };
    for (const Row& row : rows) {
        const CSymlinkData link(row.type, 9u, Bytes("x/yz"));
        EXPECT_EQ(link.GetType(), row.type);
        EXPECT_EQ(link.GetFlags(), 9u);
        EXPECT_EQ(link.IsValid(), row.valid) << row.type;
        EXPECT_EQ(link.IsPosix(), row.posix) << row.type;
        EXPECT_EQ(link.IsReparsePoint(), row.reparse) << row.type;
        EXPECT_EQ(link.ToString(), row.text);
    }
}

TEST(SymlinkData, PosixTargetOnlyForPosixTypes) {
    logging::log_capture_t log;  // internal errors write themselves to the log
    const std::string setText = "Symlink target can be set only for POSIX-type symlinks";
    for (const int32_t type : {0, 3, 4, 5}) {
        EXPECT_EQ(InternalErrorOf([&] { CSymlinkData(type, "/t"); }), setText) << type;
        CSymlinkData link(type, 0u, Bytes("raw"));
        EXPECT_EQ(InternalErrorOf([&] { link.SetPosixTarget("/t"); }), setText) << type;
        EXPECT_EQ(link.GetData(), Bytes("raw")) << type;
        EXPECT_EQ(InternalErrorOf([&] { link.GetPosixTarget(); }), "Symlink is empty or not posix-compatible")
            << type;
    }
    EXPECT_NE(log.GetText().find("Symlink is empty or not posix-compatible"), std::string::npos);

    CSymlinkData link(2, "../dir");
    EXPECT_EQ(link.GetFlags(), 0u);
    EXPECT_EQ(link.GetPosixTarget(), "../dir");
    link.SetPosixTarget("/abs");
    EXPECT_EQ(link.GetPosixTarget(), "/abs");
    EXPECT_EQ(link.GetData(), Bytes("/abs"));
    link.SetPosixTarget("");
    EXPECT_EQ(link.ToString(), "[DIRLINK->'']");
}

TEST(SymlinkData, RawDataIsAFreshCopy) {
    const CSymlinkData link(3, 0u, std::vector<char>{'\0', 'a', '\xff'});
    const cnt::byte_array_ptr first = link.GetRawData();
    ASSERT_EQ(first->size(), 3u);
    (*first)[0] = 'Z';
    EXPECT_EQ(link.GetData()[0], '\0');
    EXPECT_NE(link.GetRawData(), first);
    EXPECT_EQ(*link.GetRawData(), cnt::byte_array_t(link.GetData().data(), 3));
    EXPECT_TRUE(CSymlinkData().GetRawData()->empty());
}

TEST(SymlinkData, SerializedBytesOfADirectoryLink) {
    const std::string bytes = Serialized(CSymlinkData(2, "/a"));
    EXPECT_EQ(bytes, std::string("\x02\0\0\0\x02\0\0\0\x2f\x61", 10));
    const CSymlinkData back = Deserialized(bytes);
    EXPECT_EQ(back.GetType(), 2);
    EXPECT_EQ(back.GetPosixTarget(), "/a");
    EXPECT_EQ(back.GetFlags(), 0u);
}

// Python's struct module writes and reads the same form: "<iI" then the data.
TEST(SymlinkData, BinaryFormMatchesPythonStruct) {
    const std::vector<CSymlinkData> records = {
        CSymlinkData(1, "relative/target"),
        CSymlinkData(2, std::string(300, 'd')),
        CSymlinkData(3, 0u, std::vector<char>{'\0', '\x01', '\xfe', '\xff'}),
        CSymlinkData(4, 0u, {}),
        CSymlinkData(0, 0u, {}),
        CSymlinkData(-7, 0u, Bytes("neg")),
    };
    const std::string script = R"(
import base64, struct, sys
for arg in sys.argv[1:]:
    raw = base64.b64decode(arg)
    t, n = struct.unpack_from('<iI', raw)
    data = raw[8:]
    assert len(data) == n, (n, len(data))
    print(t, base64.b64encode(struct.pack('<iI', t, len(data)) + data).decode(), data.hex())
)";
    std::vector<std::string> args;
    for (const CSymlinkData& record : records) {
        const std::string bytes = Serialized(record);
        args.push_back(Base64Encode(bytes.data(), bytes.size()));
    }
    const testsupport::CommandResult result = testsupport::RunPython(script, args);
    ASSERT_EQ(result.exitCode, 0) << result.err;

    std::istringstream lines(result.out);
    for (const CSymlinkData& record : records) {
        int type = 0;
        std::string packed, hex;
        ASSERT_TRUE(lines >> type >> packed) << result.out;
        if (!record.GetData().empty()) lines >> hex;
        EXPECT_EQ(type, record.GetType());
        const std::vector<char> fromPython = Base64Decode(packed);
        EXPECT_EQ(Deserialized(std::string(fromPython.begin(), fromPython.end())), record)
            << record.ToString();
        EXPECT_EQ(hex.size(), record.GetData().size() * 2);
    }
}

TEST(SymlinkData, DeserializeReplacesTypeAndDataButKeepsFlags) {
    CSymlinkData link(3, 0x55u, Bytes("old payload"));
    stream_t stream;
    CSymlinkData(1, "new").Serialize(stream);
    CSymlinkData(4, 0u, {}).Serialize(stream);
    stream.GetDevice()->Seek(0);
    link.Deserialize(stream);
    EXPECT_EQ(link, CSymlinkData(1, 0x55u, Bytes("new")));
    link.Deserialize(stream);
    EXPECT_EQ(link, CSymlinkData(4, 0x55u, {}));
    EXPECT_EQ(stream.GetRemaining(), 0u);
}

TEST(SymlinkData, ShortWritesFail) {
    const std::string trace = "\n--tr:Failed to serialize symlink data.";
    struct Row {
        size_t writeCap;
        std::string expected;
    } rows[] = {
        {2, "Failed to write value to the binary stream: written less bytes (2) than expected (4)." + trace},
        {5, "Failed to write value to the binary stream: written less bytes (5) than expected (10)." + trace},
    };
    for (const Row& row : rows) {
        auto device = boost::make_shared<iotest::ScriptedDevice>();
        device->writeCap = row.writeCap;
        io::binary_stream_tt stream(device);
        EXPECT_EQ(iotest::FailureOf([&] { CSymlinkData(1, "0123456789").Serialize(stream); }), row.expected);
    }
    auto failing = boost::make_shared<iotest::ScriptedDevice>();
    failing->writesBeforeFailure = 1;
    io::binary_stream_tt stream(failing);
    EXPECT_EQ(iotest::FailureOf([&] { CSymlinkData(1, "x").Serialize(stream); }),
              "inner write failed" + trace);
}

TEST(SymlinkData, ShortReadsFail) {
    const std::string trace = "\n--tr:Failed to deserialize symlink data.";
    const std::string head = "Failed to retrieve value from the binary stream: received less bytes ";
    struct Row {
        std::string bytes;
        std::string expected;
        int32_t typeAfter;  // the type is stored before the rest is read
    } rows[] = {
        {"", head + "(0) than expected (4)." + trace, 3},
        {std::string("\x01\0", 2), head + "(2) than expected (4)." + trace, 3},
        {std::string("\x01\0\0\0\x0a\0", 6), head + "(2) than expected (4)." + trace, 1},
        {std::string("\x02\0\0\0\x0a\0\0\0abc", 11), head + "(3) than expected (10)." + trace, 2},
        // A corrupt length fails on the missing bytes, without reserving 4 GiB first.
        {std::string("\x02\0\0\0\xf0\xff\xff\xff", 8) + std::string(3, 'x'),
         head + "(3) than expected (4294967280)." + trace, 2},
    };
    for (const Row& row : rows) {
        CSymlinkData link(3, 0u, Bytes("old"));
        stream_t stream(boost::make_shared<cnt::byte_array_t>(row.bytes.data(), row.bytes.size()));
        EXPECT_EQ(iotest::FailureOf([&] { link.Deserialize(stream); }), row.expected);
        EXPECT_EQ(link.GetType(), row.typeAfter);
        EXPECT_EQ(link.GetData(), Bytes("old"));
    }
}

TEST(SymlinkData, LongPayloadsReadInPieces) {
    const CSymlinkData big(4, 0u, std::vector<char>(3 * 1048576 + 17, '\x5a'));
    const std::string bytes = Serialized(big);
    EXPECT_EQ(bytes.size(), 8 + big.GetData().size());
    EXPECT_EQ(Deserialized(bytes), big);
}

}  // namespace
