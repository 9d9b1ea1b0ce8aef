/*
 * Checks the byte form of exceptions from both directions: the exact bytes of known objects, a
 * round trip through those bytes, and the refusal of cut, corrupt or randomly mutated blobs.
 * SerializeToBytes turns an exception into a byte vector and ReaderOver puts a reader over such a
 * vector, so the cases can edit the bytes between writing and reading. A refused blob must leave
 * its target as it was, so the failing cases start from a target with a known text and compare it
 * afterwards.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/cnt/buf_reader.h"
#include "core/cnt/buf_writer.h"
#include "core/exc/exc_base.h"
#include "core/exc/not_impl_exc.h"
#include "core/exc/runtime_exc.h"
#include "core/exc/runtime_exc_with_stack.h"

namespace exc {
namespace {

using bytes_t = std::vector<unsigned char>;

bytes_t SerializeToBytes(const exc_base_t& e) {
    cnt::CBufWriter writer;
    e.Serialize(writer);
    auto buffer = writer.GetBuffer();
    return bytes_t(buffer->begin(), buffer->end());
}

cnt::CBufReader ReaderOver(const bytes_t& bytes) {
    return cnt::CBufReader(cnt::MakeSharedArray(bytes.data(), bytes.size()));
}

// Returns the text of the failure, or a marker that matches no expected text, so a blob that is
// accepted by mistake shows up as a mismatch in the caller's comparison.
std::string DeserializeFailure(exc_base_t& target, const bytes_t& bytes) {
    cnt::CBufReader reader = ReaderOver(bytes);
    try {
        target.Deserialize(reader);
    } catch (const exc_base_t& e) {
        return e.what();
    }
    return "(no failure)";
}

// The bytes are spelled out by hand because a round trip alone would still pass if writer and
// reader changed together. The 33 bytes are 4 for the part count, 8 and 5 for the parts, 4 for the
// event count, 8 for the event and 4 for the code, each number with its lowest byte first.
TEST(ExcSerializeTest, TheLayoutIsPlainAndLengthPrefixed) {
    runtime_exc_t e(std::string("abc"), 5);
    e.AddTrace("");
    e.GetTraceData().AddEvent(4);
    EXPECT_EQ(SerializeToBytes(e), (bytes_t{
                                       2, 0, 0, 0,                    // two message parts
                                       0, 3, 0, 0, 0, 'a', 'b', 'c',  // plain "abc"
                                       1, 0, 0, 0, 0,                 // trace, empty text
                                       1, 0, 0, 0,                    // one trace event
                                       4, 0, 0, 0, 0, 0,   0,   0,    // id 4, empty text
                                       5, 0, 0, 0,                    // the error code
                                   }));
    // The base class has no error code, so an empty one is just its two zero counts, 8 bytes in
    // all.
    EXPECT_EQ(SerializeToBytes(exc_base_t()), (bytes_t{0, 0, 0, 0, 0, 0, 0, 0}));
}

// Each exception of the table is rebuilt from its bytes into a fresh object of its own type.
struct RoundTripCase {
    const char* name;
    std::function<boost::shared_ptr<exc_base_t>()> make;
    // Some of these targets start with a text of their own, which the read has to replace rather
    // than extend.
    std::function<boost::shared_ptr<exc_base_t>()> makeEmpty;
};

template <class T>
void ExpectThrownAs(const exc_base_t& e) {
    // A handler for T also takes subclasses of T, so this proves that T can be caught, not that
    // the type is exactly T. Any other exception is swallowed below and ends in the same failure
    // as a Throw that returns.
    try {
        e.Throw();
    } catch (const T& thrown) {
        EXPECT_STREQ(thrown.what(), e.what());
        return;
    } catch (...) {
    }
    ADD_FAILURE() << "not thrown as its own type: " << e.what();
}

TEST(ExcSerializeTest, ARoundTripKeepsTypeTextsTraceDataAndCode) {
    const std::vector<RoundTripCase> cases = {
        {"base with parts and events",
         [] {
             auto e = boost::make_shared<exc_base_t>("first line");
             e->AddTrace("Failed to do it.");
             // The length is passed because a constructor from a plain literal would stop at the
             // zero byte: 7 characters, the zero and 7 more make 15.
             e->AddMessage(std::string("binary \0 inside", 15));
             e->GetTraceData().AddEvent(-3, "ev");
             return e;
         },
         [] { return boost::make_shared<exc_base_t>(); }},
        {"runtime with code",
         [] {
             auto e = boost::make_shared<runtime_exc_t>(std::string("denied"), -13);
             e->AddTrace("CQueue: Failed to open.");
             return e;
         },
         [] { return boost::make_shared<runtime_exc_t>(); }},
        {"not implemented", [] { return boost::make_shared<CNotImplExc>("CDeviceFile", "Resize"); },
         [] { return boost::make_shared<CNotImplExc>("x"); }},
        {"with stack", [] { return boost::make_shared<CRuntimeExcWithStack>("deep failure"); },
         [] { return boost::make_shared<CRuntimeExcWithStack>(""); }},
        {"long text", [] { return boost::make_shared<runtime_exc_t>(std::string(100000, 'L')); },
         [] { return boost::make_shared<runtime_exc_t>(); }},
    };
    for (const auto& c : cases) {
        const auto original = c.make();
        const bytes_t bytes = SerializeToBytes(*original);  // dispatched on the dynamic type

        auto rebuilt = c.makeEmpty();
        cnt::CBufReader reader = ReaderOver(bytes);
        rebuilt->Deserialize(reader);
        // Leftover bytes would mean that the reader and the writer disagree about the layout even
        // where the texts happen to match.
        EXPECT_EQ(reader.GetRemaining(), 0u) << c.name;
        EXPECT_STREQ(rebuilt->what(), original->what()) << c.name;
        // The text comparison above stops at the first zero byte; comparing the parts covers what
        // follows it, and the trace flags too.
        EXPECT_EQ(rebuilt->GetMessageParts(), original->GetMessageParts()) << c.name;
        EXPECT_EQ(rebuilt->GetTraceData().GetEvents(), original->GetTraceData().GetEvents()) << c.name;
        EXPECT_EQ(typeid(*rebuilt), typeid(*original)) << c.name;
        // The base class case has no code and skips this. For the others the cast to a reference
        // throws if the rebuilt object is not a runtime_exc_t.
        if (auto* runtime = dynamic_cast<runtime_exc_t*>(original.get())) {
            EXPECT_EQ(dynamic_cast<runtime_exc_t&>(*rebuilt).GetErrorCode(), runtime->GetErrorCode())
                << c.name;
        }
        // A clone of the rebuilt object keeps its type too.
        EXPECT_EQ(typeid(*rebuilt->Clone()), typeid(*original)) << c.name;
    }
    // The table compares objects without throwing them; this part checks that a rebuilt one can
    // also be thrown and caught by type, with its code intact.
    runtime_exc_t rebuilt;
    cnt::CBufReader reader = ReaderOver(SerializeToBytes(runtime_exc_t(std::string("code kept"), 42)));
    rebuilt.Deserialize(reader);
    ExpectThrownAs<runtime_exc_t>(rebuilt);
    EXPECT_EQ(rebuilt.GetErrorCode(), 42);
}

TEST(ExcSerializeTest, TruncatedBlobsFailCleanlyAndChangeNothing) {
    runtime_exc_t original(std::string("message"), 7);
    original.AddTrace("trace line");
    original.GetTraceData().AddEvent(2, "event");
    const bytes_t bytes = SerializeToBytes(original);
    // The blob takes 52 bytes, so the cuts run from 0 to 51; the full length is left out because
    // it is valid. Cuts 48 to 51 lose only bytes of the error code, so the parts and events read
    // before it must not reach the target until the code has been read too.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        runtime_exc_t target(std::string("untouched"), 1);
        const std::string failure = DeserializeFailure(target, bytes_t(bytes.begin(), bytes.begin() + cut));
        // Which refusal comes depends on the cut: at 2 the part count itself is incomplete, while
        // at 4 the count of 2 is readable but no bytes are left for the parts.
        const bool refused = failure.find("Out of the buffer") != std::string::npos ||
                             failure.find("Exception blob is corrupt") != std::string::npos;
        EXPECT_TRUE(refused) << "cut at " << cut << ": " << failure;
        EXPECT_NE(failure.find("--tr:Failed to deserialize exception."), std::string::npos) << failure;
        EXPECT_STREQ(target.what(), "untouched") << "cut at " << cut;
        EXPECT_EQ(target.GetErrorCode(), 1);
    }
}

TEST(ExcSerializeTest, CorruptCountsAndLengthsAreRefused) {
    struct Case {
        const char* name;
        bytes_t bytes;
        const char* what;
    };
    // A part takes at least 5 bytes (flag and length) and an event at least 8 (id and length), and
    // a count is checked against the bytes left. In the second case 2 parts need 10 bytes and 6
    // are left. In the third, one part fits, so the refusal comes later, from its length. In the
    // fourth, the text would start at offset 9, where 9 bytes are asked for and 1 is left.
    const std::vector<Case> cases = {
        {"huge part count",
         {0xff, 0xff, 0xff, 0xff, 0, 1, 0, 0, 0, 'x'},
         "Exception blob is corrupt: 4294967295 message parts cannot fit into the 6 bytes left.\n"
         "--tr:Failed to deserialize exception."},
        {"part count one too many",
         {2, 0, 0, 0, 0, 1, 0, 0, 0, 'x'},
         "Exception blob is corrupt: 2 message parts cannot fit into the 6 bytes left.\n"
         "--tr:Failed to deserialize exception."},
        {"huge text length",
         {1, 0, 0, 0, 0, 0xf0, 0xff, 0xff, 0xff, 'x'},
         "Invalid length of the binary data '4294967280'.\n"
         "--tr:Failed to extract binary content from buffer.\n"
         "--tr:Failed to deserialize exception."},
        {"text longer than the blob",
         {1, 0, 0, 0, 0, 9, 0, 0, 0, 'x'},
         "Out of the buffer, buffer size '10', struct size '9', buffer pointer '9'.\n"
         "--tr:Failed to extract binary content from buffer.\n"
         "--tr:Failed to deserialize exception."},
        {"huge event count",
         {0, 0, 0, 0, 0x00, 0x00, 0x00, 0x10, 1, 2, 3, 4},
         "Exception blob is corrupt: 268435456 trace events cannot fit into the 4 bytes left.\n"
         "--tr:Failed to deserialize exception."},
    };
    for (const auto& c : cases) {
        exc_base_t target("untouched");
        EXPECT_EQ(DeserializeFailure(target, c.bytes), c.what) << c.name;
        EXPECT_STREQ(target.what(), "untouched") << c.name;
    }
}

// Random mutations of valid blobs must be read back or refused with one of our exceptions: never a
// crash, a hang, an over-read or a huge allocation (the sanitizer build checks the memory side).
// The suite runs a short, fixed-seed loop; a longer run is
//   ZU_FUZZ_ITERATIONS=3000000 ZU_FUZZ_SEED=$RANDOM build/asan/core/core_test --gtest_filter='*Fuzz*'
TEST(ExcSerializeFuzzTest, MutatedBlobsNeverCrash) {
    const char* iterationsText = std::getenv("ZU_FUZZ_ITERATIONS");
    const char* seedText = std::getenv("ZU_FUZZ_SEED");
    const uint64_t iterations = iterationsText ? std::strtoull(iterationsText, nullptr, 10) : 30000;
    const uint64_t seed = seedText ? std::strtoull(seedText, nullptr, 10) : 20261217;
    // The standard fixes the output of this engine, and the picks below use a plain remainder
    // instead of a library distribution, whose results may differ between libraries. The seed and
    // the iteration number are thus enough to repeat a failure.
    std::mt19937_64 random(seed);

    std::vector<bytes_t> seeds;
    {
        runtime_exc_t a(std::string("first"), -1);
        a.AddTrace("second");
        a.GetTraceData().AddEvent(3, "e");
        a.GetTraceData().AddEvent(4);
        seeds.push_back(SerializeToBytes(a));
        seeds.push_back(SerializeToBytes(runtime_exc_t()));
        seeds.push_back(SerializeToBytes(CNotImplExc("A", "B")));
        // This seed has 21 parts, with trace texts of 0 to 19 characters, and no error code at its
        // end. Read as a runtime_exc_t it runs out of bytes unless a mutation makes up for the
        // missing code.
        exc_base_t b("x");
        for (int i = 0; i < 20; ++i)
            b.AddTrace(std::string(static_cast<size_t>(i), 'y'));
        seeds.push_back(SerializeToBytes(b));
    }
    const uint32_t interesting[] = {0,          1,          4,         5,          0x7f,
                                    0x80,       0xff,       0xffff,    0x7fffffff, 0x80000000,
                                    0xfffffffe, 0xffffffff, 524288000, 524288001};

    // Gives an index from 0 to n - 1, and 0 for n = 0, where the remainder would be undefined. A
    // result for n = 0 is no valid index, so callers test for an empty blob first.
    auto pick = [&](uint64_t n) { return n == 0 ? 0 : static_cast<size_t>(random() % n); };
    uint64_t accepted = 0;
    for (uint64_t i = 0; i < iterations; ++i) {
        bytes_t blob = seeds[pick(seeds.size())];
        // One to four mutations are stacked on the same blob, so each of them must cope with what
        // the earlier ones left, even an empty blob after a cut.
        const size_t mutations = 1 + pick(4);
        for (size_t m = 0; m < mutations; ++m) {
            switch (pick(6)) {
                case 0:  // flip a bit
                    if (!blob.empty()) blob[pick(blob.size())] ^= static_cast<unsigned char>(1u << pick(8));
                    break;
                case 1:  // a random byte
                    if (!blob.empty()) blob[pick(blob.size())] = static_cast<unsigned char>(random());
                    break;
                case 2: {  // an interesting 32-bit value where a count or length may sit
                    if (blob.size() < 4) break;
                    const uint32_t v = interesting[pick(std::size(interesting))];
                    // The last start must leave room for 4 bytes: with 10 bytes the start is 0 to
                    // 6, and 6 + 3 is the last index. The size test above also keeps this unsigned
                    // subtraction from wrapping.
                    const size_t at = pick(blob.size() - 3);
                    for (int k = 0; k < 4; ++k)
                        blob[at + k] = static_cast<unsigned char>(v >> (8 * k));
                    break;
                }
                case 3:  // cut
                    // The new size runs from 0 to the present size, so the blob can end up empty
                    // or unchanged but does not grow.
                    blob.resize(pick(blob.size() + 1));
                    break;
                case 4: {  // insert random bytes
                    // One more than the size, so that the bytes can also be appended at the end.
                    const size_t at = pick(blob.size() + 1);
                    bytes_t extra(1 + pick(8));
                    for (auto& byte : extra)
                        byte = static_cast<unsigned char>(random());
                    blob.insert(blob.begin() + static_cast<ptrdiff_t>(at), extra.begin(), extra.end());
                    break;
                }
                case 5: {  // repeat a region
                    if (blob.empty()) break;
                    const size_t from = pick(blob.size());
                    // At least one byte and at most up to the end: with 10 bytes and from = 7 the
                    // length is 1 to 3.
                    const size_t length = 1 + pick(blob.size() - from);
                    // The region is copied out first because a vector must not insert a range of
                    // its own elements into itself.
                    const bytes_t region(blob.begin() + static_cast<ptrdiff_t>(from),
                                         blob.begin() + static_cast<ptrdiff_t>(from + length));
                    blob.insert(blob.begin() + static_cast<ptrdiff_t>(pick(blob.size() + 1)), region.begin(),
                                region.end());
                    break;
                }
            }
        }

        runtime_exc_t target(std::string("before"), 9);
        cnt::CBufReader reader = ReaderOver(blob);
        try {
            target.Deserialize(reader);
        } catch (const exc_base_t&) {
            // Only the library's own exceptions are caught here, so any other type fails the test.
            // The assertion leaves the test at the first changed object, with the iteration needed
            // to find it again.
            ASSERT_STREQ(target.what(), "before") << "a failed read changed the object, iteration " << i;
            continue;
        }
        // Whatever was accepted is a fixed point: written and read again it stays the same (flags
        // come back as 0 or 1, so the bytes need not match the mutated ones).
        ++accepted;
        runtime_exc_t again;
        cnt::CBufReader againReader = ReaderOver(SerializeToBytes(target));
        again.Deserialize(againReader);
        ASSERT_EQ(again.GetMessageParts(), target.GetMessageParts()) << "iteration " << i;
        ASSERT_EQ(again.GetTraceData().GetEvents(), target.GetTraceData().GetEvents()) << "iteration " << i;
        ASSERT_EQ(again.GetErrorCode(), target.GetErrorCode()) << "iteration " << i;
    }
    // Goes into the test report, where it shows how many blobs got past the refusals to the
    // fixed-point check.
    RecordProperty("accepted", static_cast<int>(accepted));
}

}  // namespace
}  // namespace exc
