#include "io/containers/props_dictionary.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cnt/buf_reader.h"
#include "io/devices/mem_stream.h"
#include "io/testing/failure_of.h"
#include "io/testing/log_lines.h"
#include "io/testing/scripted_device.h"
#include "logging/log_capture.h"
#include "tests/support/run_command.h"

namespace {

using cnt::CPropsDictionary;
using iotest::FailureOf;
using bytes_t = std::vector<unsigned char>;

bytes_t BytesOf(const CPropsDictionary& d) {
    const auto form = d.Serialize();
    return bytes_t(form->begin(), form->end());
}

cnt::byte_array_ptr ArrayOf(const bytes_t& bytes) {
    return cnt::MakeSharedArray(bytes.data(), bytes.size());
}

CPropsDictionary::bin_ptr_t Bin(const std::string& bytes) {
    return cnt::MakeSharedArray(bytes.data(), bytes.size());
}

// Every kind of value, names in mixed case so that the key order is the case-blind one.
CPropsDictionary Sample() {
    CPropsDictionary d;
    d.SetBool("on", true);
    d.SetBool("Off", false);
    d.SetInt("b", -7);
    d.SetInt("A", 5);
    d.SetUInt64("big", 1099511627779ull);
    d.SetMbs(CPropsDictionary::ItemTypeTag(), "vhdx");
    d.SetMbs("DiskScheme", "gpt");
    d.SetWcs("label", L"caf\u00e9");
    d.SetBin("blob", Bin("\x0a\xff\x10"));
    d.SetBin("empty", Bin(""));
    return d;
}

// A reader of the binary form written from the record table, independent of ours: one line per
// record, "type|name|value", values of texts in UTF-8 and of binary values in hexadecimal.
const char* const kPythonReader = R"(
import struct, sys
data = sys.stdin.buffer.read()
pos = 0
def take(n):
    global pos
    if pos + n > len(data): sys.exit('short at %d' % pos)
    chunk = data[pos:pos + n]; pos += n
    return chunk
def u32(): return struct.unpack('<I', take(4))[0]
lines = []
while True:
    t = u32()
    if t == 0xFFFFFFFF: break
    name = take(u32()).decode('utf-8')
    if t == 6: value = 'true' if u32() else 'false'
    elif t == 1: value = str(struct.unpack('<i', take(4))[0])
    elif t == 2: value = str(struct.unpack('<Q', take(8))[0])
    elif t in (3, 4): value = take(u32()).decode('utf-8')
    elif t == 5: value = take(u32()).hex()
    else: value = ''
    lines.append('%d|%s|%s' % (t, name, value))
if pos != len(data): sys.exit('trailing bytes')
print('\n'.join(lines))
)";

TEST(PropsDictionaryTest, BinaryFormReadByAnIndependentReader) {
    const auto form = Sample().Serialize();
    const auto result = testsupport::RunPython(kPythonReader, {}, std::string(form->begin(), form->end()));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              "6|Off|false\n6|on|true\n"
              "1|A|5\n1|b|-7\n"
              "2|big|1099511627779\n"
              "3|DiskScheme|gpt\n3|itemType|vhdx\n"
              "4|label|caf\u00e9\n"
              "5|blob|0aff10\n5|empty|\n");
}

TEST(PropsDictionaryTest, RecordsPackedByPythonStructAreRead) {
    // Bool 2, a record of unknown type 9 (its name only), a UTF-8 text, and a repeated name in other
    // case that replaces the value and keeps the first spelling.
    const auto packed = testsupport::RunPython(R"(
import struct, sys
def s(b): return struct.pack('<I', len(b)) + b
out = struct.pack('<I', 6) + s(b'flag') + struct.pack('<I', 2)
out += struct.pack('<I', 9) + s(b'odd')
out += struct.pack('<I', 4) + s(b'w') + s('\u00e9t\u00e9'.encode('utf-8'))
out += struct.pack('<I', 3) + s(b'Name') + s(b'x') + struct.pack('<I', 3) + s(b'NAME') + s(b'y')
out += struct.pack('<I', 0xFFFFFFFF)
sys.stdout.buffer.write(out)
)");
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    const auto d = CPropsDictionary::Deserialize(cnt::MakeSharedArray(packed.out.data(), packed.out.size()));
    EXPECT_TRUE(d->GetBoolValue("FLAG"));
    EXPECT_EQ(d->GetWcsValue("w"), L"\u00e9t\u00e9");
    EXPECT_EQ(d->GetMbsValue("name"), "y");
    std::map<std::string, int> types;
    d->GetTypes(types);
    EXPECT_EQ(types, (std::map<std::string, int>{{"Name", 3}, {"flag", 6}, {"w", 4}}));
}

TEST(PropsDictionaryTest, FixedBytesOfSmallDictionaries) {
    struct Case {
        const char* name;
        std::function<void(CPropsDictionary&)> fill;
        bytes_t bytes;
    };
    const std::vector<Case> cases = {
        {"empty", [](auto&) {}, {0xff, 0xff, 0xff, 0xff}},
        {"integer a = 5",
         [](auto& d) { d.SetInt("a", 5); },
         {1, 0, 0, 0, 1, 0, 0, 0, 0x61, 5, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}},
        {"U+00E9 as two UTF-8 bytes",
         [](auto& d) { d.SetWcs("u", L"\u00e9"); },
         {4, 0, 0, 0, 1, 0, 0, 0, 'u', 2, 0, 0, 0, 0xc3, 0xa9, 0xff, 0xff, 0xff, 0xff}},
        {"boolean true",
         [](auto& d) { d.SetBool("t", true); },
         {6, 0, 0, 0, 1, 0, 0, 0, 't', 1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}},
        {"Name then NAME is one property spelled Name",
         [](auto& d) {
             d.SetMbs("Name", "x");
             d.SetMbs("NAME", "y");
         },
         {3, 0, 0, 0, 4, 0, 0, 0, 'N', 'a', 'm', 'e', 1, 0, 0, 0, 'y', 0xff, 0xff, 0xff, 0xff}},
    };
    for (const auto& c : cases) {
        CPropsDictionary d;
        c.fill(d);
        EXPECT_EQ(BytesOf(d), c.bytes) << c.name;
        const auto back = CPropsDictionary::Deserialize(ArrayOf(c.bytes));
        EXPECT_EQ(BytesOf(*back), c.bytes) << c.name;
    }
}

TEST(PropsDictionaryTest, ReadingEdgeCases) {
    // An empty array is an empty dictionary; a stored boolean 2 is true; a record of type 9 has only
    // its name and the next four bytes are the next type code.
    EXPECT_TRUE(CPropsDictionary::Deserialize(boost::make_shared<cnt::byte_array_t>())->IsEmpty());
    const auto d =
        CPropsDictionary::Deserialize(ArrayOf({6,    0,    0,    0,   1, 0, 0, 0, 'b', 2, 0, 0, 0,  //
                                               9,    0,    0,    0,   1, 0, 0, 0, 'p',              //
                                               1,    0,    0,    0,   1, 0, 0, 0, 'i', 7, 0, 0, 0,  //
                                               0xff, 0xff, 0xff, 0xff}));
    EXPECT_TRUE(d->GetBoolValue("b"));
    EXPECT_EQ(d->GetIntValue("i"), 7);
    std::map<std::string, int> types;
    d->GetTypes(types);
    EXPECT_EQ(types.count("p"), 0u);

    // The same from a stream, which the array form must not be the only reader of.
    auto stream = io::mem_stream_tt<cnt::byte_array_t>(
        ArrayOf({1, 0, 0, 0, 1, 0, 0, 0, 'a', 5, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 'z'}));
    EXPECT_EQ(CPropsDictionary::Deserialize(stream)->GetIntValue("a"), 5);
    EXPECT_EQ(stream.GetRemaining(), 1u);  // nothing read past the end mark
}

TEST(PropsDictionaryTest, FailuresWhileReading) {
    const std::string shortValue =
        "Failed to retrieve value from the binary stream: received less bytes (2) than expected (3).";
    struct Case {
        const char* name;
        bytes_t bytes;
        std::vector<std::string> parts;  // in this order in what()
    };
    const std::vector<Case> cases = {
        {"binary value cut inside its bytes",
         {5, 0, 0, 0, 1, 0, 0, 0, 'v', 3, 0, 0, 0, 1, 2},
         {shortValue, "Failed to load property 'v'. Type: 'binary'.",
          "Failed to load properties bag from serialization stream."}},
        {"name cut",
         {3, 0, 0, 0, 5, 0, 0, 0, 'a', 'b'},
         {"Failed to retrieve string from the IO device: received less bytes (2) than expected (5).",
          "Failed to load properties bag from serialization stream."}},
        {"integer cut",
         {1, 0, 0, 0, 1, 0, 0, 0, 'i', 7, 0},
         {"received less bytes (2) than expected (4).", "Failed to load property 'i'. Type: 'int'."}},
        {"invalid UTF-8 in a unicode text",
         {4, 0, 0, 0, 1, 0, 0, 0, 'w', 1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff},
         {"Multibyte UTF8 string cannot be converted",
          "Failed to load property 'w'. Type: 'unicode string'."}},
        // A peer's length must not allocate: above the bound, or beyond the bytes that remain.
        {"binary length beyond the array",
         {5, 0, 0, 0, 1, 0, 0, 0, 'v', 0xff, 0xff, 0xff, 0x0f},
         {"received less bytes (0) than expected (268435455).", "Type: 'binary'."}},
        {"text length beyond the array",
         {3, 0, 0, 0, 1, 0, 0, 0, 'm', 0x00, 0x00, 0x00, 0x10, 'x'},
         {"Failed to retrieve string from the IO device: received less bytes (1) than expected (268435456).",
          "Type: 'multibyte string'."}},
        {"binary length above the bound",
         {5, 0, 0, 0, 1, 0, 0, 0, 'v', 0xff, 0xff, 0xff, 0xff},
         {"Invalid length of the binary data '4294967295'.", "Type: 'binary'."}},
        {"name length above the bound",
         {3, 0, 0, 0, 0xff, 0xff, 0xff, 0xff},
         {"Invalid length of the string '4294967295'."}},
    };
    for (const auto& c : cases) {
        logging::log_capture_t log;
        const std::string failure = FailureOf([&] { CPropsDictionary::Deserialize(ArrayOf(c.bytes)); });
        size_t at = 0;
        for (const auto& part : c.parts) {
            const size_t found = failure.find(part, at);
            EXPECT_NE(found, std::string::npos) << c.name << ": [" << part << "] in " << failure;
            if (found != std::string::npos) at = found + part.size();
        }
        // The array form logs its bytes with the failure and rethrows it unchanged.
        std::string hex = "Failed to de-serialize properties collection (";
        EXPECT_EQ(iotest::LinesWith(log, hex).size(), 1u) << c.name;
    }
    EXPECT_NE(FailureOf([] {
                  CPropsDictionary::Deserialize(ArrayOf({1, 0, 0}));
              }).find("(3) than expected (4)"),
              std::string::npos);
}

TEST(PropsDictionaryTest, LengthsFromAPlainStreamAreBoundedAndGrowAsTheyArrive) {
    // Under a small bound a claimed length above it is refused; one below it that the stream does not
    // deliver fails on the missing bytes.
    cnt::SetBufReaderMaxDataSizeSource([]() -> uint32_t { return 100; });
    struct Case {
        bytes_t bytes;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {{5, 0, 0, 0, 1, 0, 0, 0, 'v', 101, 0, 0, 0}, "Invalid length of the binary data '101'."},
        {{5, 0, 0, 0, 1, 0, 0, 0, 'v', 100, 0, 0, 0, 'x'},
         "Failed to retrieve value from the binary stream: received less bytes (1) than expected (100)."},
        {{3, 0, 0, 0, 101, 0, 0, 0}, "Invalid length of the string '101'."},
    };
    for (const auto& c : cases) {
        auto device = boost::make_shared<iotest::ScriptedDevice>(std::string(c.bytes.begin(), c.bytes.end()));
        io::binary_stream_tt stream(device);
        EXPECT_NE(FailureOf([&] { CPropsDictionary::Deserialize(stream); }).find(c.failure),
                  std::string::npos)
            << c.failure;
    }
    cnt::SetBufReaderMaxDataSizeSource(nullptr);
}

TEST(PropsDictionaryTest, LookupsAndStrictGetters) {
    CPropsDictionary d = Sample();
    std::string text = "unchanged";
    EXPECT_FALSE(d.GetMbs("absent", text));
    EXPECT_EQ(text, "unchanged");
    EXPECT_TRUE(d.GetMbs("diskscheme", text));
    EXPECT_EQ(text, "gpt");
    int32_t i = 0;
    EXPECT_FALSE(d.GetInt("big", i));  // no conversion between types
    EXPECT_TRUE(d.GetInt("a", i));
    EXPECT_EQ(i, 5);
    cnt::byte_array_t copy;
    EXPECT_TRUE(d.GetBin("BLOB", copy));
    EXPECT_EQ(std::string(copy.begin(), copy.end()), "\x0a\xff\x10");
    EXPECT_EQ(d.GetBinValue("blob"), d.GetBinValue("Blob"));  // shared, not copied

    const std::vector<std::pair<std::function<void()>, std::string>> missing = {
        {[&] { d.GetBoolValue("x"); }, "Value of the boolean property 'x' is not defined."},
        {[&] { d.GetIntValue("x"); }, "Value of the integer property 'x' is not defined."},
        {[&] { d.GetUInt64Value("x"); }, "Value of the UInt64 property 'x' is not defined."},
        {[&] { d.GetMbsValue("x"); }, "Value of the string property 'x' is not defined."},
        {[&] { d.GetWcsValue("x"); }, "Value of the unicode string property 'x' is not defined."},
        {[&] { d.GetBinValue("x"); }, "Value of the binary property 'x' is not defined."},
        {[&] { d.SetBin("x", nullptr); }, "Value of the binary property 'x' is a null pointer."},
    };
    for (const auto& [call, failure] : missing)
        EXPECT_EQ(FailureOf(call), failure);
}

TEST(PropsDictionaryTest, TextForms) {
    CPropsDictionary d;
    d.SetMbs("itemType", "vhdx");
    d.SetBin("b", Bin("\x0a\xff\x10"));
    d.SetInt("a", 5);
    d.SetBool("A", true);
    d.SetWcs("w", L"\u4e2d");
    d.SetUInt64("a", 9);  // same name in a later map: its code wins in GetTypes

    EXPECT_EQ(d.ToString(),
              "         A: bool:true;         a:uint64:9;         b:  bin:0a ff 10;  itemType:  mbs:vhdx;"
              "         w:  wcs:UNICODE->ANSI failed;");  // the C locale has no form for U+4E2D
    EXPECT_EQ(d.ValueToString(9, "p"), "Value of the property 'p' is unknown (type: '9'). ");
    EXPECT_EQ(d.ValueToString(CPropsDictionary::EInt, "A"), "5");  // the name is case-blind
    EXPECT_EQ(FailureOf([&] { d.ValueToString(CPropsDictionary::EMbs, "a"); }),
              "Value of the string property 'a' is not defined.");
    EXPECT_EQ(CPropsDictionary::TypeName(0), "0");
    EXPECT_EQ(CPropsDictionary::TypeName(7), "7");
    EXPECT_EQ(CPropsDictionary().ToString(), "");

    logging::log_capture_t log;
    d.Dump();
    const auto lines = iotest::LinesWith(log, "cli      | ");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[2].find("cli      |          b:  bin:0a ff 10"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[2].back(), '0');  // no ";" in the dump
}

TEST(PropsDictionaryTest, EqualityIsThatOfTheBinaryForms) {
    const auto a = boost::make_shared<CPropsDictionary>(Sample());
    auto b = boost::make_shared<CPropsDictionary>(Sample());
    EXPECT_TRUE(a->IsEqual(b));
    EXPECT_TRUE(a->IsEqual(CPropsDictionary::Deserialize(a->Serialize())));
    EXPECT_FALSE(a->IsEqual(nullptr));
    EXPECT_FALSE(CPropsDictionary().IsEqual(nullptr));

    auto lower = boost::make_shared<CPropsDictionary>();
    auto upper = boost::make_shared<CPropsDictionary>();
    lower->SetInt("size", 1);
    upper->SetInt("Size", 1);
    EXPECT_FALSE(lower->IsEqual(upper));  // the stored spelling is written
    b->SetInt("A", 6);
    EXPECT_FALSE(a->IsEqual(b));
}

TEST(PropsDictionaryTest, AShortWriteFailsTheSerialization) {
    auto device = boost::make_shared<iotest::ScriptedDevice>();
    device->writeCap = 3;
    io::binary_stream_tt stream(device);
    const std::string failure = FailureOf([&] { Sample().Serialize(stream); });
    EXPECT_NE(
        failure.find("Failed to write value to the binary stream: written less bytes (3) than expected (4)."),
        std::string::npos);
    EXPECT_NE(failure.find("Failed to serialize collection of backup item properties."), std::string::npos);
}

}  // namespace
