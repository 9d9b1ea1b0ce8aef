#include "io/message/message_data_items.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/cnt/array.h"
#include "io/devices/mem_stream.h"
#include "io/message/blob.h"
#include "io/message/testing/failure_text.h"
#include "io/message/testing/hex_bytes.h"
#include "io/testing/scripted_device.h"

namespace {

using namespace io::message;
using byte_stream_t = io::mem_stream_tt<cnt::byte_array_t>;

// The device form of an item, as bytes.
std::string DeviceForm(const IMessageData& item) {
    byte_stream_t stream;
    item.Write(stream);
    const auto buffer = stream.GetBuffer();
    return std::string(buffer->begin(), buffer->end());
}

// The stream form of an item, written into a frame buffer of exactly GetSize bytes.
std::string StreamForm(const IMessageData& item) {
    const auto blob = Blob::Create(item.GetSize(), Blob::kZeroFill);
    {
        CSerializationStream out(blob);
        item.Write(out);
        EXPECT_EQ(out.GetRemaining(), 0);
    }
    return std::string(static_cast<const char*>(blob->GetData()), blob->GetLength());
}

// A stream over the bytes.
boost::shared_ptr<byte_stream_t> StreamOver(const std::string& bytes) {
    return boost::make_shared<byte_stream_t>(
        boost::make_shared<cnt::byte_array_t>(bytes.data(), bytes.size()));
}

template <class T>
boost::shared_ptr<T> ReadDevice(const std::string& bytes) {
    auto item = boost::make_shared<T>();
    auto stream = StreamOver(bytes);
    item->Read(*stream);
    return item;
}

template <class T>
boost::shared_ptr<T> ReadFrame(const std::string& bytes) {
    auto item = boost::make_shared<T>();
    CSerializationStream in(Blob::Create(bytes.data(), bytes.size()));
    item->Read(in);
    return item;
}

TEST(MessageDataItemsTest, TextForms) {
    const guid::guid_t guid = guid::guid_t::Parse("{00112233-4455-6677-8899-aabbccddeeff}");
    const struct {
        boost::shared_ptr<IMessageData> item;
        std::string text;
    } cases[] = {
        {boost::make_shared<Int8>(-1), "(Int8) -1"},
        {boost::make_shared<UInt8>(255), "(UInt8) 255"},
        {boost::make_shared<Int16>(-32768), "(Int16) -32768"},
        {boost::make_shared<UInt16>(65535), "(UInt16) 65535"},
        {boost::make_shared<Int32>(-7), "(Int32) -7"},
        {boost::make_shared<UInt32>(4294967295u), "(UInt32) 4294967295"},
        {boost::make_shared<Int64>(std::numeric_limits<int64_t>::min()), "(Int64) -9223372036854775808"},
        {boost::make_shared<UInt64>(18446744073709551615ull), "(UInt64) 18446744073709551615"},
        {boost::make_shared<Float32>(1.5f), "(Float32) 1.500000"},
        {boost::make_shared<Float64>(1.5), "(Float64) 1.50000000000000"},
        {boost::make_shared<Time>(1), "(Time) 0000000000000001"},
        {boost::make_shared<Time>(0xABCDEF0123456789ull), "(Time) abcdef0123456789"},
        {boost::make_shared<Boolean>(true), "(Boolean) true"},
        {boost::make_shared<Boolean>(), "(Boolean) false"},
        {Guid::Create(guid), "(Guid) {00112233-4455-6677-8899-aabbccddeeff}"},
        {String::Create("a b"), "(String) \"a b\""},
        {WString::Create(L"Zü😀"), "(WString) \"Zü😀\""},
        {Blob::Create(), "(Blob) Length = 0, Capacity = 0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.item->ToString(), c.text);
}

TEST(MessageDataItemsTest, FixedForms) {
    const guid::guid_t guid = guid::guid_t::Parse("{00112233-4455-6677-8899-aabbccddeeff}");
    const struct {
        boost::shared_ptr<IMessageData> item;
        EMessageDataType type;
        std::string hex;
    } cases[] = {
        {boost::make_shared<Int8>(-2), enInt8, "fe"},
        {boost::make_shared<UInt16>(0x0102), enUInt16, "02 01"},
        {boost::make_shared<Int32>(7), enInt32, "07 00 00 00"},
        {boost::make_shared<UInt32>(0x0A0B0C0D), enUInt32, "0d 0c 0b 0a"},
        {boost::make_shared<Int64>(-1), enInt64, "ff ff ff ff ff ff ff ff"},
        {boost::make_shared<Float32>(1.5f), enFloat32, "00 00 c0 3f"},
        {boost::make_shared<Float64>(-2.0), enFloat64, "00 00 00 00 00 00 00 c0"},
        {boost::make_shared<Boolean>(true), enBoolean, "01"},
        {boost::make_shared<Time>(0x0102030405060708ull), enTime, "08 07 06 05 04 03 02 01"},
        {Guid::Create(guid), enGuid, "33 22 11 00 55 44 77 66 88 99 aa bb cc dd ee ff"},
        {String::Create(""), enString, "00 00 00 00"},
        {String::Create("ab"), enString, "02 00 00 00 61 62"},
        {WString::Create(L"aé€"), enWString, "03 00 00 00 61 00 e9 00 ac 20"},
        {WString::Create(L"😀"), enWString, "02 00 00 00 3d d8 00 de"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item->ToString());
        EXPECT_EQ(c.item->GetType(), c.type);
        EXPECT_EQ(msgtest::Hex(DeviceForm(*c.item)), c.hex);
        EXPECT_EQ(msgtest::Hex(StreamForm(*c.item)), c.hex);
        EXPECT_EQ(c.item->GetSize(), (c.hex.size() + 1) / 3);
    }
    EXPECT_EQ(WString(L"abc").GetSize(), 10u);
}

TEST(MessageDataItemsTest, ReadsBackWhatWasWritten) {
    const guid::guid_t guid = guid::guid_t::Create();
    EXPECT_EQ(ReadDevice<Guid>(DeviceForm(Guid(guid)))->GetValue(), guid);
    EXPECT_EQ(ReadFrame<Guid>(StreamForm(Guid(guid)))->GetValue(), guid);
    EXPECT_EQ(static_cast<uint8_t>(DeviceForm(Guid(guid))[0]), guid.GetBytes()[3]);  // lowest byte of field 1
    const std::wstring wide = L"a😀é\U0010FFFF";
    EXPECT_EQ(ReadDevice<WString>(DeviceForm(WString(wide)))->GetValue(), wide);
    EXPECT_EQ(ReadFrame<WString>(StreamForm(WString(wide)))->GetValue(), wide);
    EXPECT_EQ(ReadDevice<String>(DeviceForm(String("x\0y")))->GetValue(), "x");
    EXPECT_EQ(ReadDevice<String>(msgtest::Bytes("03 00 00 00 78 00 79"))->GetValue(), std::string("x\0y", 3));
    EXPECT_TRUE(std::isnan(ReadDevice<Float64>(DeviceForm(Float64(NAN)))->GetValue()));
    EXPECT_EQ(ReadFrame<Int64>(msgtest::Bytes("fe ff ff ff ff ff ff ff"))->GetValue(), -2);

    // Any byte other than 0 is true, and true is written back as 1.
    const auto boolean = ReadDevice<Boolean>(msgtest::Bytes("02"));
    EXPECT_TRUE(boolean->GetValue());
    EXPECT_EQ(msgtest::Hex(DeviceForm(*boolean)), "01");
    EXPECT_TRUE(ReadFrame<Boolean>(msgtest::Bytes("80"))->GetValue());
    // A lone surrogate stays as it came.
    EXPECT_EQ(ReadDevice<WString>(msgtest::Bytes("01 00 00 00 3d d8"))->GetValue(),
              std::wstring(1, wchar_t(0xD83D)));
}

TEST(MessageDataItemsTest, ReadFailures) {
    const std::string shortText = "Failed to retrieve value from the binary stream: received less bytes";
    const struct {
        const char* what;
        std::function<void()> read;
        std::string failure;
    } cases[] = {
        {"string, negative, device", [] { ReadDevice<String>(msgtest::Bytes("ff ff ff ff")); },
         "String::Read(): Failed to read string with negative length"},
        {"string, negative, frame", [] { ReadFrame<String>(msgtest::Bytes("ff ff ff ff")); },
         "String::Read(): Failed to read string with negative length"},
        {"wstring, negative, device", [] { ReadDevice<WString>(msgtest::Bytes("ff ff ff ff")); },
         "WString::Read(): Failed to read string with negative length"},
        {"wstring, negative, frame", [] { ReadFrame<WString>(msgtest::Bytes("ff ff ff ff")); },
         "WString::Read(): Failed to read string with negative length"},
        {"int32, short", [] { ReadDevice<Int32>(msgtest::Bytes("01 02 03")); },
         shortText + " (3) than expected (4)."},
        {"guid, short", [] { ReadDevice<Guid>(msgtest::Bytes("01 02")); },
         shortText + " (2) than expected (16)."},
        {"bool, empty", [] { ReadDevice<Boolean>(""); }, shortText + " (0) than expected (1)."},
        {"string length, short", [] { ReadDevice<String>(msgtest::Bytes("01 00")); },
         shortText + " (2) than expected (4)."},
        // Over memory a length beyond the bytes left fails before anything is allocated for it.
        {"string bytes, memory", [] { ReadDevice<String>(msgtest::Bytes("ff ff ff 7f 61")); },
         shortText + " (1) than expected (2147483647)."},
        {"wstring units, memory", [] { ReadDevice<WString>(msgtest::Bytes("00 00 00 40 61 00")); },
         shortText + " (2) than expected (2147483648)."},
        {"string bytes, frame", [] { ReadFrame<String>(msgtest::Bytes("05 00 00 00 61")); },
         "CSerializationStream::Read(): Failed to read from buffer, not enough data"},
        {"wstring units, frame", [] { ReadFrame<WString>(msgtest::Bytes("01 00 00 00 61")); },
         "CSerializationStream::Read(): Failed to read from buffer, not enough data"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(msgtest::FailureText(c.read), c.failure) << c.what;
}

TEST(MessageDataItemsTest, OtherDevicesGrowAsBytesArrive) {
    // A device that claims nothing about its end, delivering three bytes at a time: a huge length
    // fails when the bytes run out, with the counts over the whole length.
    auto device = boost::make_shared<iotest::ScriptedDevice>(msgtest::Bytes("f0 ff ff 7f 61 62 63 64 65"));
    device->readCap = 3;
    io::binary_stream_tt stream(device);
    String item;
    EXPECT_EQ(msgtest::FailureText([&] { item.Read(stream); }),
              "Failed to retrieve value from the binary stream: received less bytes (3) than expected (4).");

    auto whole = boost::make_shared<iotest::ScriptedDevice>(msgtest::Bytes("f0 ff ff 7f 61 62 63 64 65"));
    io::binary_stream_tt wholeStream(whole);
    EXPECT_EQ(msgtest::FailureText([&] { item.Read(wholeStream); }),
              "Failed to retrieve value from the binary stream: received less bytes (5) than expected "
              "(2147483632).");
    auto units = boost::make_shared<iotest::ScriptedDevice>(msgtest::Bytes("02 00 00 00 61 00 62 00"));
    io::binary_stream_tt unitStream(units);
    WString wide;
    wide.Read(unitStream);
    EXPECT_EQ(wide.GetValue(), L"ab");
}

}  // namespace
