/*
 * Checks the record builders, the JSON block, the time conversion and the error factory, mostly at
 * the edges of their limits. Expected values often come from outside the tested code: a Python
 * script parses the JSON and works out a date, and fixed literals pin the exact bytes and ticks.
 * Failures are compared as text through testsupport::FailureOf. The tests share no data, but one
 * of them changes the process locale for its last part and sets it to "C" afterwards.
 */
#include "appliances/storeonce/catalyst_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

#include "core/text/encoding.h"
#include "tests/support/failure_of.h"
#include "tests/support/python_oracle.h"

namespace {

using namespace storeonce;
using testing::HasSubstr;

// Spells out the message of CheckCopyFits a second time, so a change of wording there has to be
// made here too. For (257, 256, "Key") it ends in "Source size: [257], Destination maximum: [256],
// Object: [Key]".
std::string FitsFailure(std::size_t size, std::size_t maximum, const std::string& name) {
    return "Internal error: failed to copy object because source size exceeds the destination's maximum "
           "allowed "
           "size. Source size: [" +
           std::to_string(size) + "], Destination maximum: [" + std::to_string(maximum) + "], Object: [" +
           name + "]";
}

// Looks at raw bytes, so given a whole record it covers the padding as well as the fields.
bool AllZero(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// The locale's multibyte form is UTF-8 while it lives.
class ScopedUtf8Locale {
public:
    // setlocale returns null and changes nothing where the system lacks this locale, so a test has
    // to ask Ok() before it relies on two-byte characters.
    ScopedUtf8Locale() : m_ok(std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr) {}
    // Sets "C", the locale a program starts in, not whatever was active before. It also runs when
    // GTEST_SKIP leaves the test early.
    ~ScopedUtf8Locale() { std::setlocale(LC_CTYPE, "C"); }
    bool Ok() const { return m_ok; }

private:
    bool m_ok;
};

TEST(CatalystRecords, KeysAndFiltersCheckTheirLimits) {
    // Exactly at the limit: all 256 bytes are text and no NUL follows. One character more is the
    // first size that fails.
    const auto key = MakeKey(std::wstring(256, L'k'));
    EXPECT_EQ(key->length, 256u);
    EXPECT_EQ(key->key[255], 'k');
    EXPECT_THAT(testsupport::FailureOf([] { MakeKey(std::wstring(257, L'k')); }),
                HasSubstr(FitsFailure(257, 256, "Key")));
    EXPECT_EQ(MakeKey(L"")->length, 0u);

    // The flag is passed as true on purpose: with an empty name it must still come out as 0.
    const SStoreListFilter all = MakeStoreFilter(L"", true);
    EXPECT_TRUE(AllZero(&all, sizeof(all)));
    const SStoreListFilter one = MakeStoreFilter(L"Store1", true);
    EXPECT_EQ(one.exactMatch, 1);
    EXPECT_EQ(one.length, 6u);
    EXPECT_EQ(std::string(one.name, 6), "Store1");
    EXPECT_TRUE(AllZero(one.name + 6, sizeof(one.name) - 6));
    EXPECT_EQ(DescribeStoreFilter(one), "Key: [Store1], Exact match: true");
    EXPECT_EQ(DescribeStoreFilter(MakeStoreFilter(L"s", false)), "Key: [s], Exact match: false");

    const auto none = MakeObjectListFilter(L"", true);
    EXPECT_TRUE(AllZero(none.get(), sizeof(*none)));
    const auto prefix = MakeObjectListFilter(L"|dir|", true);
    EXPECT_EQ(prefix->matchOnly, 1);
    EXPECT_EQ(prefix->length, 5u);
    EXPECT_TRUE(AllZero(prefix->otherCriteria, sizeof(prefix->otherCriteria)));
    EXPECT_THAT(testsupport::FailureOf([] { MakeObjectListFilter(std::wstring(300, L'k'), false); }),
                HasSubstr(FitsFailure(300, 256, "Object List Key Filter")));

    // Kept at the end because a skip leaves the test body at once; the checks above run on systems
    // without the locale too.
    ScopedUtf8Locale utf8;
    if (!utf8.Ok()) GTEST_SKIP() << "no C.UTF-8 locale";
    // 129 characters, 258 bytes
    EXPECT_THAT(testsupport::FailureOf([] { MakeStoreFilter(std::wstring(129, L'\u00e9'), true); }),
                HasSubstr(FitsFailure(258, 256, "Object Store list key filter")));
    // 128 characters of two bytes each fill the 256 bytes exactly. A limit that counted characters
    // would have let the 129 above pass as well.
    EXPECT_EQ(MakeStoreFilter(std::wstring(128, L'\u00e9'), true).length, 256u);
}

TEST(CatalystRecords, CredentialsNameTheClientAndNeverTheSecret) {
    struct SCase {
        std::wstring path;
        std::string clientName;
    };
    // The upper-case row shows that the extension is matched without regard to case; the last row
    // covers a path with no extension at all.
    for (const SCase& c : std::vector<SCase>{{L"|j|x.zindex", "OrselNAS"},
                                             {L"|j|x.ZINDEX", "OrselNAS"},
                                             {L"|j|x.zbk", "Orsel"},
                                             {L"", "Orsel"}}) {
        const auto creds = MakeCredentials(L"backup", L"pa55", c.path);
        // Read as a C string, so this also proves that a NUL follows the name; user and password
        // are read by their lengths instead.
        EXPECT_EQ(std::string(creds->clientName), c.clientName) << WideToUtf8(c.path);
        EXPECT_EQ(creds->clientNameLength, c.clientName.size());
        EXPECT_EQ(std::string(creds->user, creds->userLength), "backup");
        EXPECT_EQ(std::string(creds->password, creds->passwordLength), "pa55");
    }
    const std::wstring longSecret(257, L's');
    const std::string failure = testsupport::FailureOf([&] { MakeCredentials(L"u", longSecret, L""); });
    EXPECT_THAT(failure, HasSubstr(FitsFailure(257, 256, "Password")));
    // The message has words with a double s of its own, such as "Password", so the check looks for
    // a run of eight, which only the secret could supply.
    EXPECT_THAT(failure, testing::Not(HasSubstr("ssssssss")));
    EXPECT_THAT(testsupport::FailureOf([] { MakeCredentials(std::wstring(257, L'u'), L"p", L""); }),
                HasSubstr(FitsFailure(257, 256, "Identifier")));
}

TEST(CatalystRecords, CountedTextsHoldAtMost255Bytes) {
    OSCMN_sAddressType address;
    // Filled with a non-zero pattern so that the NUL expected at index 255 must come from the copy
    // and not from memory that happened to be zero.
    std::memset(&address, 0x55, sizeof(address));
    CopyCountedText(std::wstring(255, L'h'), address);
    EXPECT_EQ(address.length, 255u);
    EXPECT_EQ(address.text[254], 'h');
    EXPECT_EQ(address.text[255], '\0');
    OSCMN_sStringType text;
    EXPECT_EQ(testsupport::FailureOf([&] { CopyCountedText(std::wstring(256, L'h'), text); }),
              "Failed to copy string");
    EXPECT_EQ(testsupport::FailureOf([&] { CopyCountedText(std::wstring(256, L'h'), address); }),
              "Failed to copy string");
}

TEST(CatalystRecords, ClientInformationIsValidJsonWhateverTheValues) {
    // Between them the values hold quotes, backslashes, a tab, a control byte and a newline, so
    // both escape branches of AppendJsonString are taken.
    SClientInfoValues values{"4.3.9 \"q\" \\b", "1.2.3.4",      "Linux",
                             "6.1\t\x01",       "#1 SMP \"x\"", "agent\\\"bin\n"};
    const std::string json = BuildClientInfoJson(values);
    EXPECT_EQ(json.find('\n'), std::string::npos);
    const std::string oracle = R"(
import json, sys
doc = json.loads(sys.stdin.read())
print(json.dumps([doc["Common"]["ClientSoftwareVersion"], doc["Common"]["ISVInfo"]["Version"],
                  doc["Common"]["ISVInfo"]["Platform"], doc["ISV"]["Client"], doc["Common"]["ISVInfo"]["Name"],
                  doc["ISV"]["Data"], doc["Common"]["FormatVersion"], doc["ISV"]["FormatVersion"]]))
)";
    const auto lines = testsupport::PythonOracle(oracle, json, 1);
    const std::string expected =
        R"x(["4.3.9 \"q\" \\b", "1.2.3.4", "Linux 6.1\t\u0001 (#1 SMP \"x\")", "agent\\\"bin\n 1.2.3.4", )x"
        R"x("Orsel Tarn", {}, 0, 0])x";
    EXPECT_EQ(lines[0], expected);

    // Plain values give the text piece for piece.
    const SClientInfoValues plain{"4.3.9", "1.2.3.4", "Linux", "6.1", "#1 SMP", "agent"};
    // A parser would accept other spacing or key order; this comparison pins the text byte for
    // byte.
    EXPECT_EQ(
        BuildClientInfoJson(plain),
        R"({"Common": {"FormatVersion": 0,"ClientSoftwareVersion" : "4.3.9","ISVInfo" : {"Name": "Orsel Tarn",)"
        R"x("Version" : "1.2.3.4","Platform" : "Linux 6.1 (#1 SMP)"}},"ISV": {"FormatVersion": 0,)x"
        R"("Client" : "agent 1.2.3.4","Data" : {}}})");

    const SClientInfoMeta block = MakeClientInfoMeta(json);
    EXPECT_EQ(block.meta->length, json.size() + 1);
    // Fails if the address was taken before the NUL was appended and the buffer then moved.
    EXPECT_EQ(block.meta->data, block.buffer->data());
    EXPECT_EQ(std::string(static_cast<const char*>(block.meta->data)), json);
    EXPECT_EQ(static_cast<const char*>(block.meta->data)[json.size()], '\0');

    // From a client-properties record: the version field, this process's values.
    OSCLT_sClientPropertiesType properties;
    std::memset(&properties, 0, sizeof(properties));
    properties.versionLength = 5;
    std::memcpy(properties.version, "4.3.9", 5);
    EXPECT_THAT(BuildClientInfoJson(properties), HasSubstr(R"("ClientSoftwareVersion" : "4.3.9")"));
    properties.versionLength = 100000;  // a length beyond the field stops at the field
    // The text is cut at the field's end, not at the first NUL: five characters and 251 zero bytes
    // come back.
    EXPECT_EQ(GetClientVersionText(properties).size(), 256u);
}

TEST(CatalystRecords, CatalystTimesBecomeTicksSince1601) {
    // Second, minute, hour, day, month, an unread byte, then the year with its low byte first: 29
    // February 2024, 13:05:09.
    const uint8_t leapDay[8] = {9, 5, 13, 29, 2, 0, 2024 & 0xFF, 2024 >> 8};
    const auto oracle = testsupport::PythonOracle(
        "from datetime import datetime\n"
        "print((datetime(2024, 2, 29, 13, 5, 9) - datetime(1601, 1, 1)).total_seconds().__int__() * 10**7)\n",
        "", 1);
    EXPECT_EQ(std::to_string(CatalystTimeToFileTime(leapDay)), oracle[0]);
    EXPECT_EQ(CatalystTimeToFileTime(leapDay), 133536855090000000ull);
    // byte 5 is not read
    const uint8_t other[8] = {9, 5, 13, 29, 2, 0xFF, 2024 & 0xFF, 2024 >> 8};
    EXPECT_EQ(CatalystTimeToFileTime(other), 133536855090000000ull);
    // Zero Unix seconds, so the result is just the distance between the two epochs: 11644473600
    // seconds times 10^7 ticks.
    const uint8_t epoch[8] = {0, 0, 0, 1, 1, 0, 1970 & 0xFF, 1970 >> 8};
    EXPECT_EQ(CatalystTimeToFileTime(epoch), 116444736000000000ull);
}

TEST(CatalystRecords, ErrorsCarryTheNumberAndTheFormattedText) {
    const storeonce_exc_t e = MakeCatalystError(-1404, "Failed to delete Object %1 on Store %2", L"|a", "s1");
    EXPECT_EQ(e.GetErrorCode(), -1404);
    // The leading newline shows that the formatted text starts on a line of its own within the
    // user text. The arguments mix a wide and a narrow string.
    EXPECT_THAT(e.GetUserText(), HasSubstr("\nFailed to delete Object |a on Store s1"));
}

}  // namespace
