/*
 * Checks the timestamp's text, its ordering and its extraction from BSON, with libbson as the
 * reference for the fast path. The extraction tests build documents with libbson or
 * MakeOplogDocument, copy them into strings and pass those to ReadOplogTimestamp or
 * ScanOplogTimestamp. The scan may give up on a document at will, but an answer it does give has
 * to equal libbson's. The last test holds it to that over thousands of randomly damaged documents.
 */
#include "plugin/mongo/backup/oplog_timestamp.h"

#include <bson/bson.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "plugin/mongo/backup/testing/fake_oplog_source.h"

namespace mongo::backup {
namespace {

using ::testing::HasSubstr;

TEST(OplogTimestamp, TextHasSecondsAndIncrement) {
    EXPECT_EQ(TimestampToString(MakeTimestamp(5, 7)), "secs [5] inc [7]");
    // The largest value in both halves would print as -1 if either were formatted as signed.
    EXPECT_EQ(TimestampToString(MakeTimestamp(4294967295u, 4294967295u)),
              "secs [4294967295] inc [4294967295]");
    EXPECT_EQ(TimestampToString(0), "secs [0] inc [0]");
}

TEST(OplogTimestamp, OrdersAsTheServer) {
    // The largest increment still sorts before the next second, so the seconds decide first and
    // the increment only breaks ties.
    EXPECT_LT(MakeTimestamp(1000, 4294967295u), MakeTimestamp(1001, 0));
    EXPECT_LT(MakeTimestamp(1000, 1), MakeTimestamp(1000, 2));
    EXPECT_EQ(TimestampSeconds(MakeTimestamp(5, 7)), 5u);
    EXPECT_EQ(TimestampIncrement(MakeTimestamp(5, 7)), 7u);
}

// Copies by explicit length, as BSON is full of zero bytes; the copy stays usable after the
// document is destroyed.
std::string Bytes(const bson_t* doc) {
    return std::string(reinterpret_cast<const char*>(bson_get_data(doc)), doc->len);
}

oplog_ts_t Read(const std::string& bytes) {
    return ReadOplogTimestamp({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

TEST(OplogTimestamp, ReadsTheTopLevelTs) {
    EXPECT_EQ(Read(testing::MakeOplogDocument(MakeTimestamp(1700000000, 42), 80)),
              MakeTimestamp(1700000000, 42));
    // A "ts" inside a sub-document is not the entry's.
    bson_t doc = BSON_INITIALIZER;
    // The nested "ts" comes first and holds other numbers, so a search that went into
    // sub-documents would return (1, 1) instead of (9, 3).
    bson_t child;
    BSON_APPEND_DOCUMENT_BEGIN(&doc, "o", &child);
    BSON_APPEND_TIMESTAMP(&child, "ts", 1, 1);
    bson_append_document_end(&doc, &child);
    BSON_APPEND_TIMESTAMP(&doc, "ts", 9, 3);
    EXPECT_EQ(Read(Bytes(&doc)), MakeTimestamp(9, 3));
    bson_destroy(&doc);
}

TEST(OplogTimestamp, RefusesWhatIsNoOplogEntry) {
    bson_t noTs = BSON_INITIALIZER;
    // The key "t" is a prefix of "ts" and must not match it.
    BSON_APPEND_INT32(&noTs, "t", 1);
    bson_t wrongType = BSON_INITIALIZER;
    BSON_APPEND_UTF8(&wrongType, "ts", "now");
    const std::string good = testing::MakeOplogDocument(MakeTimestamp(1, 1), 60);
    // The last three entries break the framing in turn: a cut that leaves the length prefix too
    // large, no bytes at all, and a correct length whose closing zero is overwritten.
    const struct {
        std::string bytes;
        const char* text;
    } cases[] = {
        {Bytes(&noTs), "has no field [ts]."},
        {Bytes(&wrongType), "Field [ts] of an oplog entry is not a timestamp (BSON type [2])."},
        {good.substr(0, 40), "Oplog entry of [40] bytes is not a BSON document."},
        {std::string(), "Oplog entry of [0] bytes is not a BSON document."},
        {good.substr(0, good.size() - 1) + "x", "is not a BSON document."},
    };
    // The table already holds copies of the bytes, so both documents can go before the loop.
    bson_destroy(&noTs);
    bson_destroy(&wrongType);
    for (const auto& c : cases) {
        try {
            Read(c.bytes);
            // Reached only when Read returned instead of throwing; it records the failure and lets
            // the remaining cases run.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::exception& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.text));
        }
    }
}

// ---- The fast path against libbson's own iterator

std::span<const uint8_t> Span(const std::string& bytes) {
    // The span points into the string, which has to outlive it.
    return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

// libbson's answer: the top-level "ts" when it is a timestamp.
std::optional<oplog_ts_t> LibbsonTimestamp(const std::string& bytes) {
    bson_t view;
    bson_iter_t field;
    // The order matters: the iterator needs an initialized view, and the type test needs a found
    // field. Any failure gives the same empty answer, which makes the result comparable with the
    // scan's.
    if (!bson_init_static(&view, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) ||
        !bson_iter_init_find(&field, &view, "ts") || !BSON_ITER_HOLDS_TIMESTAMP(&field))
        return std::nullopt;
    uint32_t seconds = 0;
    uint32_t increment = 0;
    bson_iter_timestamp(&field, &seconds, &increment);
    return MakeTimestamp(seconds, increment);
}

// A document with one element of every kind the fast path skips, then "ts", then more.
std::string EveryKindThenTs() {
    bson_t doc = BSON_INITIALIZER;
    bson_oid_t oid;
    bson_oid_init_from_string(&oid, "0123456789abcdef01234567");
    bson_decimal128_t decimal;
    bson_decimal128_from_string("1.5", &decimal);
    const uint8_t blob[] = {1, 2, 3};
    bson_t child;
    BSON_APPEND_DOUBLE(&doc, "d", 1.5);
    BSON_APPEND_UTF8(&doc, "s", "text");
    BSON_APPEND_DOCUMENT_BEGIN(&doc, "o", &child);
    BSON_APPEND_TIMESTAMP(&child, "ts", 1, 1);  // not the entry's
    bson_append_document_end(&doc, &child);
    BSON_APPEND_ARRAY_BEGIN(&doc, "a", &child);
    // BSON arrays are documents keyed by decimal index, hence the key "0".
    BSON_APPEND_INT32(&child, "0", 7);
    bson_append_array_end(&doc, &child);
    BSON_APPEND_BINARY(&doc, "b", BSON_SUBTYPE_UUID, blob, sizeof blob);
    BSON_APPEND_UNDEFINED(&doc, "u");
    BSON_APPEND_OID(&doc, "id", &oid);
    BSON_APPEND_BOOL(&doc, "t", true);
    BSON_APPEND_DATE_TIME(&doc, "wall", 1700000000000);
    BSON_APPEND_NULL(&doc, "n");
    BSON_APPEND_INT32(&doc, "i", 3);
    BSON_APPEND_INT64(&doc, "l", 4);
    BSON_APPEND_DECIMAL128(&doc, "dec", &decimal);
    BSON_APPEND_MINKEY(&doc, "min");
    BSON_APPEND_MAXKEY(&doc, "max");
    BSON_APPEND_CODE(&doc, "c", "f()");
    BSON_APPEND_SYMBOL(&doc, "sym", "x");
    BSON_APPEND_TIMESTAMP(&doc, "tsx", 2, 2);  // a longer key that starts with "ts"
    BSON_APPEND_TIMESTAMP(&doc, "ts", 1700000000, 9);
    BSON_APPEND_TIMESTAMP(&doc, "ts", 5, 5);  // only the first counts
    const std::string bytes = Bytes(&doc);
    bson_destroy(&doc);
    return bytes;
}

TEST(OplogTimestampScan, FindsTheTimestampPastEveryKindItSkips) {
    const std::string typical = testing::MakeOplogDocument(MakeTimestamp(1700000000, 42), 300);
    EXPECT_EQ(ScanOplogTimestamp(Span(typical)), MakeTimestamp(1700000000, 42));
    const std::string every = EveryKindThenTs();
    EXPECT_EQ(ScanOplogTimestamp(Span(every)), MakeTimestamp(1700000000, 9));
    // Asking libbson too shows that the expected value, the first of the two top-level "ts"
    // fields, is its choice as well.
    EXPECT_EQ(LibbsonTimestamp(every), MakeTimestamp(1700000000, 9));
}

TEST(OplogTimestampScan, LeavesRareKindsAndEveryFailureToLibbson) {
    const uint8_t blob[] = {1, 2};
    bson_t scope = BSON_INITIALIZER;
    bson_oid_t oid;
    bson_oid_init_from_string(&oid, "0123456789abcdef01234567");
    // The lambdas capture nothing so that they convert to plain function pointers; the scope, id
    // and bytes they need come in as arguments, and each uses only its own.
    const struct {
        const char* name;
        void (*append)(bson_t*, const bson_t* scope, const bson_oid_t* oid, const uint8_t* blob);
    } rare[] = {
        {"regex", [](bson_t* d, const bson_t*, const bson_oid_t*,
                     const uint8_t*) { BSON_APPEND_REGEX(d, "r", "^a", "i"); }},
        {"db pointer", [](bson_t* d, const bson_t*, const bson_oid_t* id,
                          const uint8_t*) { BSON_APPEND_DBPOINTER(d, "p", "db.coll", id); }},
        {"code with scope", [](bson_t* d, const bson_t* s, const bson_oid_t*,
                               const uint8_t*) { BSON_APPEND_CODE_WITH_SCOPE(d, "c", "f()", s); }},
        {"old binary",
         [](bson_t* d, const bson_t*, const bson_oid_t*, const uint8_t* b) {
             BSON_APPEND_BINARY(d, "b", BSON_SUBTYPE_BINARY_DEPRECATED, b, 2);
         }},
    };
    for (const auto& kind : rare) {
        bson_t doc = BSON_INITIALIZER;
        kind.append(&doc, &scope, &oid, blob);
        // The timestamp follows the rare element, so the scan has to get past that element to see
        // it. It gives up there, while Read still finds (7, 8) through libbson.
        BSON_APPEND_TIMESTAMP(&doc, "ts", 7, 8);
        const std::string bytes = Bytes(&doc);
        bson_destroy(&doc);
        EXPECT_EQ(ScanOplogTimestamp(Span(bytes)), std::nullopt) << kind.name;
        EXPECT_EQ(Read(bytes), MakeTimestamp(7, 8)) << kind.name;
    }
    bson_destroy(&scope);

    bson_t wrongType = BSON_INITIALIZER;
    BSON_APPEND_INT64(&wrongType, "ts", 1);
    bson_t noTs = BSON_INITIALIZER;
    BSON_APPEND_INT32(&noTs, "t", 1);
    const std::string good = testing::MakeOplogDocument(MakeTimestamp(1, 1), 60);
    // These are the kinds of input ReadOplogTimestamp refuses. The scan must stay empty on them
    // without throwing, because the error texts are libbson's stage to produce.
    for (const std::string& bytes : {Bytes(&wrongType), Bytes(&noTs), good.substr(0, 40), std::string(),
                                     good.substr(0, good.size() - 1) + "x"})
        EXPECT_EQ(ScanOplogTimestamp(Span(bytes)), std::nullopt);
    bson_destroy(&wrongType);
    bson_destroy(&noTs);
}

// Damaged documents: whenever the fast path answers, libbson gives the same answer. A fixed seed
// keeps a failure repeatable.
TEST(OplogTimestampScan, NeverAnswersWhereLibbsonDiffers) {
    // Rounds alternate between the two: even ones damage the document with every kind, odd ones
    // the typical entry.
    const std::vector<std::string> originals = {
        EveryKindThenTs(), testing::MakeOplogDocument(MakeTimestamp(1700000000, 3), 200)};
    std::mt19937 random(20261217);
    int answered = 0;
    for (int round = 0; round < 40000; ++round) {
        // Each round starts from an undamaged copy, so damage does not build up and a reported
        // round number is enough to tell which document was hit.
        std::string bytes = originals[round % originals.size()];
        // One to three bytes are overwritten; positions may repeat and a new value may equal the
        // old, so some rounds change less or nothing.
        const int flips = 1 + static_cast<int>(random() % 3);
        for (int flip = 0; flip < flips; ++flip) {
            const std::size_t at = random() % bytes.size();
            // Small values hit lengths, type bytes and zeros more often than any byte would.
            bytes[at] = static_cast<char>(random() % 4 == 0 ? random() % 256 : random() % 24);
        }
        // Every seventh round also cuts the document to a random length from 0 to its full size.
        // As 7 is odd, the cuts fall on both originals: round 0 on the first, round 7 on the
        // second.
        if (round % 7 == 0) bytes.resize(random() % (bytes.size() + 1));
        const std::optional<oplog_ts_t> fast = ScanOplogTimestamp(Span(bytes));
        // An empty answer is allowed for any input, as libbson then decides; only answers are
        // compared.
        if (!fast) continue;
        ++answered;
        // Stops at the first difference. An empty libbson result counts as one, so the scan may
        // not accept a document that libbson rejects.
        ASSERT_EQ(fast, LibbsonTimestamp(bytes)) << "round " << round;
    }
    // The damage must leave enough documents readable for the comparison to mean something.
    EXPECT_GT(answered, 1000);
}

}  // namespace
}  // namespace mongo::backup
