/*
 * Tests owned documents and typed views together, with python3-bson as an independent second
 * implementation. Documents travel as hexadecimal text in both directions: FromPython reads what
 * Python encoded, and PythonRepr shows how Python decodes bytes built here. Further tests cover
 * the JSON text, ownership across copies and moves, and the exact failure messages.
 */
#include "plugin/mongo/driver/bson_document.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/run_command.h"

namespace mongo::driver {
namespace {

// Returns the message of the exception thrown by the action. The fixed text for "nothing thrown"
// makes a comparison with an expected message fail readably.
std::string FailureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no failure>";
}

std::string Hex(std::span<const uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : bytes) {
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 15]);
    }
    return hex;
}

std::vector<uint8_t> Unhex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    // Takes two digits at a time, so "0500" gives the bytes 5 and 0; a single digit left at the
    // end is ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// A document made by Debian's python3-bson.
CBsonDocument FromPython(const std::string& expression) {
    // The expression is pasted into the script as source code, so it may use Int64 and Timestamp,
    // which the script imports.
    const auto result = testsupport::RunPython(
        "import bson, sys\n"
        "from bson.int64 import Int64\n"
        "from bson.timestamp import Timestamp\n"
        "sys.stdout.write(bson.encode(" +
        expression + ").hex())\n");
    // EXPECT is used because gtest's ASSERT macros need a function that returns void.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::vector<uint8_t> bytes = Unhex(result.out);
    return CBsonDocument::FromBytes(bytes);
}

// What python3-bson reads from our bytes.
std::string PythonRepr(const CBsonDocument& doc) {
    const auto result = testsupport::RunPython(
        "import bson, sys\n"
        "print(repr(bson.decode(bytes.fromhex(sys.argv[1]))), end='')\n",
        {Hex(doc.View().Bytes())});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

TEST(BsonDocumentTest, TypedReadsOfAPythonDocument) {
    const CBsonDocument doc = FromPython(
        "{'ok': 1.0, 'n': 7, 'big': Int64(1 << 40), 's': '\\u00e9t\\u00e9', 'ts': Timestamp(1700000000, 3), "
        "'d': {'x': 1}, 'b': True}");
    const CBsonView view = doc.View();
    EXPECT_EQ(view.GetDouble("ok"), 1.0);
    EXPECT_EQ(view.GetInt32("n"), 7);
    EXPECT_EQ(view.GetInt64("big"), int64_t{1} << 40);
    EXPECT_EQ(view.GetString("s"), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(view.GetTimestamp("ts"), (uint64_t{1700000000} << 32) | 3);
    EXPECT_EQ(view.GetDocument("d").View().GetInt32("x"), 1);
    EXPECT_TRUE(view.GetBool("b"));
    EXPECT_TRUE(view.Has("ok"));
    // "o" is only the beginning of the existing key "ok", so this shows that whole keys are
    // compared.
    EXPECT_FALSE(view.Has("o"));

    struct Case {
        std::function<void()> read;
        std::string failure;
    };
    // Even a widening read, such as int32 "n" as a double, must fail rather than convert.
    const std::vector<Case> cases = {
        {[&] { view.GetDouble("missing"); }, "BSON element [missing] not found."},
        {[&] { view.GetDouble("n"); }, "BSON element [n] has type [int32], expected [double]."},
        {[&] { view.GetInt32("ok"); }, "BSON element [ok] has type [double], expected [int32]."},
        {[&] { view.GetInt32("big"); }, "BSON element [big] has type [int64], expected [int32]."},
        {[&] { view.GetString("ts"); }, "BSON element [ts] has type [timestamp], expected [string]."},
        {[&] { view.GetTimestamp("d"); }, "BSON element [d] has type [document], expected [timestamp]."},
        {[&] { view.GetDocument("b"); }, "BSON element [b] has type [bool], expected [document]."},
        {[&] { view.GetBool("s"); }, "BSON element [s] has type [string], expected [bool]."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FailureOf(c.read), c.failure);
}

TEST(BsonDocumentTest, BuiltDocumentsAsPythonReadsThem) {
    CBsonDocument range;
    // The second bound uses the largest 32-bit seconds value, which Python must read as 4294967295
    // and not as a negative number.
    range.AppendTimestamp("$gte", (uint64_t{5} << 32) | 7)
        .AppendTimestamp("$lte", (uint64_t{0xFFFFFFFF} << 32) | 1);
    CBsonDocument filter;
    filter.AppendDocument("ts", range);
    EXPECT_EQ(PythonRepr(filter), "{'ts': {'$gte': Timestamp(5, 7), '$lte': Timestamp(4294967295, 1)}}");

    CBsonDocument command;
    command.AppendInt32("hello", 1)
        .AppendInt64("n", -2)
        .AppendDouble("d", 0.5)
        .AppendBool("f", false)
        .AppendString("s", std::string("a\0b", 3));
    EXPECT_EQ(PythonRepr(command), "{'hello': 1, 'n': -2, 'd': 0.5, 'f': False, 's': 'a\\x00b'}");

    // AppendInt32 returns a reference to the temporary, so this initialisation copies the document
    // before the temporary is destroyed. Binding a reference here would leave it dangling.
    const CBsonDocument one = CBsonDocument().AppendInt32("id", 1);
    const CBsonDocument two = CBsonDocument().AppendInt32("id", 2);
    // The braces convert both documents to views that do not own them; `one` and `two` must live
    // until the call has copied their contents.
    const CBsonDocument kill = CBsonDocument().AppendDocumentArray("killSessions", {one, two});
    EXPECT_EQ(PythonRepr(kill), "{'killSessions': [{'id': 1}, {'id': 2}]}");
    EXPECT_EQ(PythonRepr(CBsonDocument().AppendDocumentArray("empty", {})), "{'empty': []}");
}

TEST(BsonDocumentTest, LegacyJson) {
    CBsonDocument doc;
    doc.AppendInt32("hello", 1).AppendDouble("ok", 0.0).AppendTimestamp("ts", (uint64_t{5} << 32) | 7);
    EXPECT_EQ(doc.ToJson(), R"({ "hello" : 1, "ok" : 0.0, "ts" : { "$timestamp" : { "t" : 5, "i" : 7 } } })");
    EXPECT_EQ(CBsonDocument().ToJson(), "{ }");
}

TEST(BsonDocumentTest, CopiesMovesAndBadInput) {
    CBsonDocument a = CBsonDocument::FromJson(R"({"x": {"$numberInt": "3"}})");
    CBsonDocument b(a);
    b.AppendInt32("y", 4);
    EXPECT_FALSE(a.View().Has("y"));
    CBsonDocument c(std::move(b));
    // Reading `b` after the move is deliberate: the move constructor leaves it with a fresh empty
    // document.
    EXPECT_TRUE(b.View().IsEmpty());
    EXPECT_EQ(c.View().GetInt32("y"), 4);
    a = c;
    EXPECT_EQ(a.View().GetInt32("y"), 4);
    b = std::move(a);
    EXPECT_EQ(b.View().GetInt32("x"), 3);

    bson_t stack = BSON_INITIALIZER;
    BSON_APPEND_INT32(&stack, "z", 9);
    // Take destroys `stack`, so the test has no bson_destroy call of its own.
    const CBsonDocument taken = CBsonDocument::Take(stack);
    EXPECT_EQ(taken.View().GetInt32("z"), 9);

    // The first byte announces 5 bytes, the size of the smallest BSON document (a four-byte length
    // and a terminator), but only 3 are present.
    const std::vector<uint8_t> truncated = {5, 0, 0};
    EXPECT_EQ(FailureOf([&] { CBsonDocument::FromBytes(truncated); }), "Invalid BSON document of 3 bytes.");
    // rfind with position 0 tests for a prefix, which leaves libbson's own wording after it open.
    EXPECT_EQ(FailureOf([] { CBsonDocument::FromJson("{not json"); }).rfind("Invalid JSON document: ", 0),
              0u);
}

}  // namespace
}  // namespace mongo::driver
