/*
 * Checks the block compressors and inflaters against outside references, Python's zlib module and
 * the gzip command, and pins the exact text of their failures. Data goes from the generated
 * samples through a compressor, then to the outside tool by way of files or a pipe, and the
 * decoded bytes are compared with the original. Other tests probe the growth of the output vector:
 * its limits, the reuse of a longer vector and a stated size that does not match. The gzip tests
 * decode into a sink that records each write, so both the content and the way it is cut into
 * pieces can be checked.
 */
#include "xml/zlib_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "io/testing/failure_of.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "xml/zlib_util.h"

namespace util {
namespace {

using bytes_t = std::vector<unsigned char>;
using iotest::FailureOf;

bytes_t Bytes(const std::string& text) {
    return bytes_t(text.begin(), text.end());
}

// Takes only the first size bytes, because the functions under test leave a longer vector at its
// length and report the valid part in outSize. The size must not exceed bytes.size().
std::string Text(const bytes_t& bytes, size_t size) {
    return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated. Such data hardly
// shrinks, which exercises compressed output about as long as the source.
std::string RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// Bytes that shrink far more than twofold, so the inflaters must grow their output.
std::string Repetitive(size_t size) {
    // Each entry is 15 bytes long and 15 % 7 is 1, so the digit goes 0, 1, 2 up to 6 and starts
    // again: the text repeats every 105 bytes. The loop may overshoot, and the resize below cuts
    // the last entry to reach the exact size.
    std::string bytes;
    while (bytes.size() < size)
        bytes += "oplog entry " + std::to_string(bytes.size() % 7) + "; ";
    bytes.resize(size);
    return bytes;
}

// The name also becomes the stem of the files exchanged with Python, so it has to be unique among
// the samples and valid in a file name.
struct sample_t {
    const char* name;
    std::string data;
};

// Built once, on the first call, and shared by the tests that loop over it. The sizes range from
// no data at all to a little over 3 MiB, so both the empty case and repeated doubling of the
// output are met.
const std::vector<sample_t>& Samples() {
    static const std::vector<sample_t> samples = {
        {"empty", ""},
        {"small", "MongoDB oplog chunk"},
        {"incompressible", RandomBytes(200000, 7)},
        {"compressible", Repetitive(3 * 1024 * 1024 + 17)},
    };
    return samples;
}

// A copy of the bytes on the heap with nothing after them, so a read past the end is a sanitizer
// report.
struct exact_copy_t {
    // An empty source still gets an allocation of one byte, while size stays 0, so callers pass a
    // real address together with a length of zero.
    explicit exact_copy_t(const std::string& bytes)
        : size(bytes.size()), data(new char[size == 0 ? 1 : size]) {
        std::copy(bytes.begin(), bytes.end(), data.get());
    }
    // Must stay declared before data: members are initialised in declaration order, and the
    // allocation for data reads this size.
    size_t size;
    std::unique_ptr<char[]> data;
};

// What Python's zlib makes of files below the folder: each input file "<name>.<kind>" is
// decompressed by the kind's wbits into "<name>.<kind>.out", and each "<name>.plain" is
// compressed into "<name>.zlib-py" and "<name>.raw-py".
const char* const kPythonZlib = R"(
import sys, zlib, pathlib
folder = pathlib.Path(sys.argv[1])
for path in sorted(folder.iterdir()):
    kind = path.suffix
    if kind == '.plain':
        data = path.read_bytes()
        path.with_suffix('.zlib-py').write_bytes(zlib.compress(data))
        c = zlib.compressobj(wbits=-15)
        path.with_suffix('.raw-py').write_bytes(c.compress(data) + c.flush())
    elif kind in ('.zlib', '.raw'):
        wbits = 15 if kind == '.zlib' else -15
        path.with_name(path.name + '.out').write_bytes(zlib.decompress(path.read_bytes(), wbits))
)";

// Works in three steps whose order matters: write the files of all samples, run Python once over
// the folder, then read back what it produced. The folder object has to live through all three.
TEST(ZlibBlocksTest, PythonReadsWhatWeWriteAndWeReadWhatPythonWrites) {
    const testsupport::TempDir dir("zlib");
    for (const sample_t& sample : Samples()) {
        const std::string name = sample.name;
        dir.WriteFile(name + ".plain", sample.data);

        bytes_t raw5;
        CZlibUtil::DeflateBlock(Bytes(sample.data), &raw5);
        // An empty block deflates to nothing at all, which is no raw stream for Python.
        if (sample.data.empty()) {
            EXPECT_TRUE(raw5.empty());
        } else {
            // The last suffix selects how the script decodes the file: ".raw" means raw deflate
            // data and ".zlib" the zlib format. The part before it only keeps the writers apart.
            dir.WriteFile(name + "-czlib.raw", Text(raw5, raw5.size()));
        }

        // One vector serves the three compressions below. It may still hold the longer result of
        // an earlier call, which is why each result is cut to outSize before it is written.
        const auto out = boost::make_shared<bytes_t>();
        size_t outSize = 0;
        // Unlike CZlibUtil::DeflateBlock, this yields a complete stream even for no data, so the
        // empty sample needs no exception here and Python must decode it to nothing.
        RawDeflateBlock(sample.data.data(), sample.data.size(), out, outSize);
        dir.WriteFile(name + "-util.raw", Text(*out, outSize));

        DeflateBlock(sample.data.data(), sample.data.size(), out, outSize);
        // An assertion that stops the test, since the next lines index the first two bytes.
        ASSERT_GE(outSize, 2u);
        // The zlib header names the level class: 0xDA is "maximum compression".
        EXPECT_EQ((*out)[0], 0x78);
        EXPECT_EQ((*out)[1], 0xDA) << name;
        dir.WriteFile(name + "-level9.zlib", Text(*out, outSize));

        DeflateBlockLevel5(sample.data.data(), sample.data.size(), out, outSize);
        EXPECT_EQ((*out)[1], 0x5E) << name;  // levels 2 to 5
        dir.WriteFile(name + "-level5.zlib", Text(*out, outSize));
    }
    const auto python = testsupport::RunPython(kPythonZlib, {dir.Path().string()});
    // Nothing below can be judged without the script's files, so a failed run ends the test and
    // shows Python's error output.
    ASSERT_EQ(python.exitCode, 0) << python.err;

    for (const sample_t& sample : Samples()) {
        SCOPED_TRACE(sample.name);
        const std::string name = sample.name;
        if (!sample.data.empty()) {
            EXPECT_TRUE(testsupport::ReadFile(dir / (name + "-czlib.raw.out")) == sample.data);
        }
        // The script appends ".out" to the whole file name, so "small-util.raw" comes back as
        // "small-util.raw.out".
        for (const char* kind : {"-util.raw.out", "-level9.zlib.out", "-level5.zlib.out"})
            EXPECT_TRUE(testsupport::ReadFile(dir / (name + kind)) == sample.data) << kind;

        const exact_copy_t zlibData(testsupport::ReadFile(dir / (name + ".zlib-py")));
        const exact_copy_t rawData(testsupport::ReadFile(dir / (name + ".raw-py")));
        // The output vector starts empty and is grown as often as needed.
        const auto out = boost::make_shared<bytes_t>();
        size_t outSize = 0;
        InflateBlock(zlibData.data.get(), zlibData.size, out, outSize);
        EXPECT_TRUE(Text(*out, outSize) == sample.data);
        EXPECT_GE(out->size(), outSize);

        // A fresh vector makes the raw inflater grow from nothing as well, instead of profiting
        // from the room the zlib call has already made.
        const auto rawOut = boost::make_shared<bytes_t>();
        RawInflateBlock(rawData.data.get(), rawData.size, rawOut, outSize);
        EXPECT_TRUE(Text(*rawOut, outSize) == sample.data);

        // CZlibUtil::InflateBlock wants a sized output; for no data it has nothing to size.
        if (!sample.data.empty()) {
            // CZlibUtil::InflateBlock is given the length through the size of the vector, whereas
            // the functions above find it by growing.
            bytes_t exact(sample.data.size());
            CZlibUtil::InflateBlock(bytes_t(rawData.data.get(), rawData.data.get() + rawData.size), &exact);
            EXPECT_TRUE(Text(exact, exact.size()) == sample.data);
        }
    }
}

TEST(ZlibBlocksTest, CZlibUtilRoundTripsIntoAnExactlySizedBlock) {
    // RawDeflateBlock and the zlib format compressors size their output by this bound and make a
    // single attempt, so a bound that is too small would turn into a compression error.
    EXPECT_EQ(CZlibUtil::DeflateBound(100), 142u);
    EXPECT_EQ(CZlibUtil::DeflateBound(0), 12u);
    for (const sample_t& sample : Samples()) {
        SCOPED_TRACE(sample.name);
        bytes_t packed;
        CZlibUtil::DeflateBlock(Bytes(sample.data), &packed);
        EXPECT_LE(packed.size(), CZlibUtil::DeflateBound(sample.data.size()));
        bytes_t unpacked(sample.data.size());
        CZlibUtil::InflateBlock(packed, &unpacked);
        EXPECT_TRUE(Text(unpacked, unpacked.size()) == sample.data);
        // A longer block is cut to the data.
        bytes_t roomy(sample.data.size() + 100, 'x');
        CZlibUtil::InflateBlock(packed, &roomy);
        EXPECT_EQ(roomy.size(), sample.data.size());
    }
    // An empty source empties the output, also one that was never sized.
    bytes_t empty;
    // Starts with three bytes so that emptying it is visible. The inflate call further down then
    // gets an output of size 0, which is accepted only because the source is empty too; with real
    // data the same output is a failure, as the Failures test shows.
    bytes_t out = {1, 2, 3};
    CZlibUtil::DeflateBlock(empty, &out);
    EXPECT_TRUE(out.empty());
    CZlibUtil::InflateBlock(empty, &out);
    EXPECT_TRUE(out.empty());
}

// Compares whole messages, trace included, so a change to any wording or error code shows up here.
TEST(ZlibBlocksTest, Failures) {
    const std::string data = Repetitive(5000);
    bytes_t raw;
    CZlibUtil::DeflateBlock(Bytes(data), &raw);
    const auto zlibOut = boost::make_shared<bytes_t>();
    size_t zlibSize = 0;
    DeflateBlock(data.data(), data.size(), zlibOut, zlibSize);
    const bytes_t zlibData(zlibOut->begin(), zlibOut->begin() + static_cast<std::ptrdiff_t>(zlibSize));
    const bytes_t truncatedRaw(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(raw.size() / 2));
    // Six bytes remove the 4-byte Adler-32 trailer and the last 2 bytes of the deflate data, so
    // the stream ends early inside its data.
    const bytes_t truncatedZlib(zlibData.begin(), zlibData.end() - 6);
    // Only the beginning of the trace; each case appends its own source length and the closing
    // quote and full stop.
    const std::string zipTrace =
        "\n--tr:Failed to decompress zip compressed buffer. Length of the source buffer: '";
    const std::string rawTrace =
        "\n--tr:Failed to decompress deflate compressed buffer. Length of the source buffer: '";
    const auto sizeOf = [](const bytes_t& bytes) { return std::to_string(bytes.size()); };

    // The result is thrown away, since these helpers are run only for the exception. Each call
    // gets a new, empty output so that no case depends on the one before.
    const auto utilInflate = [](const bytes_t& in) {
        size_t outSize = 0;
        InflateBlock(in.data(), in.size(), boost::make_shared<bytes_t>(), outSize);
    };
    const auto utilRawInflate = [](const bytes_t& in) {
        size_t outSize = 0;
        RawInflateBlock(in.data(), in.size(), boost::make_shared<bytes_t>(), outSize);
    };
    // The room is the size the output has on entry, which CZlibUtil::InflateBlock takes as the
    // space available.
    const auto czlibInflate = [](const bytes_t& in, size_t room) {
        bytes_t out(room);
        CZlibUtil::InflateBlock(in, &out);
    };

    // The actions capture local variables by reference, so they may run only while this test's
    // locals are alive. The expected text is put together when the table is built.
    struct failure_case_t {
        const char* what;
        std::function<void()> action;
        std::string failure;
    };
    // The same truncated raw stream gives -5 through CZlibUtil but -3 through RawInflateBlock,
    // because RawInflateInto turns zlib's buffer error into a data error when output room is left.
    // An empty source takes that path too: twice 0 is raised to a room of 1 byte, which stays
    // unfilled, so the result is -3.
    const std::vector<failure_case_t> cases = {
        {"deflate without output", [&] { CZlibUtil::DeflateBlock(Bytes(data), nullptr); },
         "CZlibUtil::DeflateBlock(): Incorrect parameter <outBlock: {null}>"},
        {"inflate without output", [&] { CZlibUtil::InflateBlock(raw, nullptr); },
         "CZlibUtil::InflateBlock(): Incorrect parameter <outBlock: {null}>"},
        {"inflate into an unsized block", [&] { czlibInflate(raw, 0); },
         "CZlibUtil::InflateBlock(): Output block must be resized to contain enough decompressed data."},
        {"inflate one byte short", [&] { czlibInflate(raw, data.size() - 1); },
         "Failed to inflate data. Output buffer too small."},
        {"inflate zlib data as raw", [&] { czlibInflate(zlibData, data.size()); },
         "Failed to inflate data. Error code = (zlib:-3)"},
        {"inflate a truncated raw stream", [&] { czlibInflate(truncatedRaw, data.size()); },
         "Failed to inflate data. Error code = (zlib:-5)"},
        {"util inflate of raw data", [&] { utilInflate(raw); },
         "Zlib decompression error: '-3'." + zipTrace + sizeOf(raw) + "'."},
        {"util inflate of a truncated zlib stream", [&] { utilInflate(truncatedZlib); },
         "Zlib decompression error: '-3'." + zipTrace + sizeOf(truncatedZlib) + "'."},
        {"util inflate of nothing", [&] { utilInflate({}); },
         "Zlib decompression error: '-3'." + zipTrace + "0'."},
        {"raw inflate of zlib data", [&] { utilRawInflate(zlibData); },
         "Zlib decompression error: '-3'." + rawTrace + sizeOf(zlibData) + "'."},
        {"raw inflate of a truncated raw stream", [&] { utilRawInflate(truncatedRaw); },
         "Zlib decompression error: '-3'." + rawTrace + sizeOf(truncatedRaw) + "'."},
        {"raw inflate of nothing", [&] { utilRawInflate({}); },
         "Zlib decompression error: '-3'." + rawTrace + "0'."},
        {"util inflate without output",
         [&] {
             size_t outSize = 0;
             // The null output is found inside the try block of InflateBlockWithin, so this
             // message carries the trace as well, although zlib was never called.
             InflateBlock(zlibData.data(), zlibData.size(), nullptr, outSize);
         },
         "The output block is not specified." + zipTrace + sizeOf(zlibData) + "'."},
    };
    for (const failure_case_t& c : cases)
        EXPECT_EQ(FailureOf(c.action), c.failure) << c.what;
}

// Uses the detail functions with small limits, so the path where growth ends can be reached
// without allocating gigabytes.
TEST(ZlibBlocksTest, TheInflatersStopAtTheirOutputLimitInsteadOfGrowingOn) {
    const std::string data = Repetitive(4000);
    const auto packed = boost::make_shared<bytes_t>();
    size_t packedSize = 0;
    DeflateBlock(data.data(), data.size(), packed, packedSize);
    const auto raw = boost::make_shared<bytes_t>();
    size_t rawSize = 0;
    RawDeflateBlock(data.data(), data.size(), raw, rawSize);

    struct limit_case_t {
        size_t limit;
        bool fits;
    };
    // The data is 4000 bytes long: a limit of 4000 just fits, 3999 is one byte short, and 1000 is
    // passed well before the end.
    for (const limit_case_t& c :
         {limit_case_t{4000, true}, limit_case_t{3999, false}, limit_case_t{1000, false}}) {
        SCOPED_TRACE(c.limit);
        // Both inflaters use this vector in turn, so the raw one starts with the room the zlib one
        // left. OfferRoom still caps what it hands to zlib at the limit.
        const auto out = boost::make_shared<bytes_t>();
        size_t outSize = 0;
        const std::string zlibFailure =
            FailureOf([&] { detail::InflateBlockWithin(packed->data(), packedSize, out, outSize, c.limit); });
        const std::string rawFailure =
            FailureOf([&] { detail::RawInflateBlockWithin(raw->data(), rawSize, out, outSize, c.limit); });
        if (c.fits) {
            EXPECT_EQ(zlibFailure, "(no failure)");
            EXPECT_EQ(rawFailure, "(no failure)");
            EXPECT_TRUE(Text(*out, outSize) == data);
        } else {
            EXPECT_EQ(zlibFailure,
                      "Zlib decompression error: '-5'.\n--tr:Failed to decompress zip compressed "
                      "buffer. Length of the source buffer: '" +
                          std::to_string(packedSize) + "'.");
            EXPECT_EQ(rawFailure,
                      "Zlib decompression error: '-5'.\n--tr:Failed to decompress deflate compressed "
                      "buffer. Length of the source buffer: '" +
                          std::to_string(rawSize) + "'.");
            // Holds because doubling is clamped: with a limit of 1000, a full room of 600 is
            // followed by 1000 and not 1200. Once the whole limit has been offered and filled, the
            // call fails with -5.
            EXPECT_LE(out->size(), c.limit);
        }
    }
}

// A stated size is checked, never trusted for the allocation: the output stops one byte past it.
TEST(ZlibBlocksTest, TheExactInflaterTellsMoreAndFewerBytesFromTheStatedSize) {
    const std::string data = Repetitive(4000);
    const auto packed = boost::make_shared<bytes_t>();
    size_t packedSize = 0;
    DeflateBlock(data.data(), data.size(), packed, packedSize);
    const auto emptyPacked = boost::make_shared<bytes_t>();
    size_t emptySize = 0;
    DeflateBlock("", 0, emptyPacked, emptySize);

    // The field largestOutput bounds the vector's size after the call, which shows how much was
    // allocated for a stated size that may be wrong.
    struct exact_case_t {
        const char* name;
        const bytes_t* source;
        size_t sourceSize;
        size_t expected;
        bool equal;
        size_t largestOutput;
    };
    // A stated 3999 gives a limit of 4000, so the stream decodes fully and only the length
    // comparison rejects it; a stated 10 stops at 11 bytes. For the huge size, a room is doubled
    // only after the output filled it, so from below 4000 it cannot pass 8000. An exact match is
    // trimmed to the expected length, hence 4000 and not 4001.
    const std::vector<exact_case_t> cases = {
        {"exact", packed.get(), packedSize, 4000, true, 4000},
        {"more than stated", packed.get(), packedSize, 3999, false, 4000},
        {"far more than stated", packed.get(), packedSize, 10, false, 11},
        {"fewer than stated", packed.get(), packedSize, 4001, false, 4002},
        {"a huge stated size grows only as the output does", packed.get(), packedSize, size_t{1} << 40, false,
         2 * data.size()},
        {"empty stream, 0 stated", emptyPacked.get(), emptySize, 0, true, 1},
        {"empty stream, 1 stated", emptyPacked.get(), emptySize, 1, false, 2},
    };
    for (const exact_case_t& c : cases) {
        const auto out = boost::make_shared<bytes_t>();
        EXPECT_EQ(c.equal, InflateBlockExact(c.source->data(), c.sourceSize, c.expected, out)) << c.name;
        EXPECT_LE(out->size(), c.largestOutput) << c.name;
        if (c.equal) {
            EXPECT_EQ(std::string(out->begin(), out->end()), data.substr(0, c.expected)) << c.name;
        }
    }
    // Corrupt data has to throw, not return false. The text begins with "op", which read as a
    // two-byte zlib header is 28528; that is not a multiple of 31, so zlib rejects it with -3.
    const auto out = boost::make_shared<bytes_t>();
    EXPECT_EQ(
        FailureOf([&] { InflateBlockExact(data.data(), 100, 100, out); }),
        "Zlib decompression error: '-3'.\n--tr:Failed to decompress zip compressed buffer. Length of the "
        "source buffer: '100'.");
}

TEST(ZlibBlocksTest, AnOutputVectorLongerThanNeededIsKeptAndOnlyOutSizeBytesAreValid) {
    const std::string data = "short text, short text, short text";
    // Far more room than the 34 bytes of text need, filled with a marker value, so neither call
    // has a reason to resize.
    const auto out = boost::make_shared<bytes_t>(4096, 0xAB);
    size_t outSize = 0;
    DeflateBlock(data.data(), data.size(), out, outSize);
    EXPECT_EQ(out->size(), 4096u);
    // The compressed bytes are copied out first because the next call inflates into the same
    // vector and would otherwise overwrite its own source.
    const bytes_t packed(out->begin(), out->begin() + static_cast<std::ptrdiff_t>(outSize));
    InflateBlock(packed.data(), packed.size(), out, outSize);
    EXPECT_EQ(out->size(), 4096u);
    EXPECT_EQ(Text(*out, outSize), data);
}

// Collects what the gzip decoder writes, piece by piece.
class recording_sink_t : public cnt::IBufferSink {
public:
    void Write(const void* buffer, uint32_t size) override {
        pieces.push_back(size);
        content.append(static_cast<const char*>(buffer), size);
    }
    // One length for each Write call, so tests can check where the decoder cuts its output and not
    // just the joined content.
    std::vector<uint32_t> pieces;
    std::string content;
};

// Throws on the first write, to show how an exception from the sink passes through the decoder.
class failing_sink_t : public cnt::IBufferSink {
public:
    void Write(const void*, uint32_t) override { throw exc::runtime_exc_t("The disk is full."); }
};

// Pipes the content through the gzip command, so the decoder is tested on data from another
// program. A failed run is only recorded and does not stop the test, because the fatal assertions
// cannot be used in a function that returns a value.
std::string Gzip(const std::string& content) {
    const auto result = testsupport::RunCommand({"gzip", "-c"}, content);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

std::string Gunzip(const std::string& gz) {
    const auto result = testsupport::RunCommand({"gzip", "-dc"}, gz);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

// The exact heap copy matters most for cut sources, where a decoder that runs on would read past
// the end.
std::string GzipFailure(const std::string& source) {
    const exact_copy_t copy(source);
    return FailureOf(
        [&] { GzipInflateToSink(copy.data.get(), copy.size, boost::make_shared<recording_sink_t>()); });
}

TEST(ZlibBlocksTest, GzipDecodesIntoTheSinkInFullPiecesOfOneMebibyte) {
    // The content is 3 MiB and 5 bytes, so the work buffer fills three times and the final flush
    // writes the remaining 5. The mix of text and random bytes makes the decoder meet both high
    // and low compression in one stream.
    const std::string content = Repetitive(2 * 1024 * 1024) + RandomBytes(1024 * 1024 + 5, 3);
    const exact_copy_t gz(Gzip(content));
    const auto sink = boost::make_shared<recording_sink_t>();
    GzipInflateToSink(gz.data.get(), gz.size, sink);
    EXPECT_TRUE(sink->content == content);
    EXPECT_EQ(sink->pieces, (std::vector<uint32_t>{1048576, 1048576, 1048576, 5}));
}

// The work buffer is carried over from one member to the next, so a member boundary does not cut a
// piece short: 1500000 and 70000 bytes arrive as 1048576 and 521424.
TEST(ZlibBlocksTest, GzipReadsEveryMemberOfConcatenatedFiles) {
    const std::string first = Repetitive(1500000);
    const std::string second = RandomBytes(70000, 11);
    struct member_case_t {
        const char* what;
        std::string source;
    };
    const std::vector<member_case_t> cases = {
        {"two members", Gzip(first) + Gzip(second)},
        {"an empty member between", Gzip(first) + Gzip("") + Gzip(second)},
        {"one empty member", Gzip("")},
    };
    for (const member_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        const exact_copy_t gz(c.source);
        const auto sink = boost::make_shared<recording_sink_t>();
        GzipInflateToSink(gz.data.get(), gz.size, sink);
        EXPECT_TRUE(sink->content == Gunzip(c.source));
        // Leaves out the last piece, which may be shorter. Writing i + 1 on the left also covers
        // the single empty member, where nothing is written: size() - 1 would wrap around for an
        // empty list.
        for (size_t i = 0; i + 1 < sink->pieces.size(); ++i)
            EXPECT_EQ(sink->pieces[i], 1048576u);
    }
}

TEST(ZlibBlocksTest, GzipFailures) {
    // The 350000 bytes of content fit in the 1 MiB work buffer, so the broken sources below fail
    // before anything reaches the sink, and for the intact source the only write is the final
    // flush.
    const std::string gz = Gzip(Repetitive(300000) + RandomBytes(50000, 5));
    // The length reported is that of the whole source, not the position where decoding stopped.
    const auto trace = [](size_t size) {
        return "\n--tr:Failed to decompress deflate compressed buffer to file. Length of the source buffer: "
               "'" +
               std::to_string(size) + "'.";
    };
    const auto zlibOut = boost::make_shared<bytes_t>();
    size_t zlibSize = 0;
    DeflateBlock("abc", 3, zlibOut, zlibSize);
    const std::string zlibData = Text(*zlibOut, zlibSize);

    struct gzip_case_t {
        const char* what;
        std::string source;
        std::string failure;
    };
    // A source that simply ends gives -5, since zlib can make no progress without input, while
    // bytes that are not gzip data give -3. After a finished member the decoder expects another
    // header, so 7 bytes of garbage fail as bad data and a second member cut to 30 bytes fails as
    // a short one.
    const std::vector<gzip_case_t> cases = {
        {"nothing", "", "Error during stream inflate: -5" + trace(0)},
        {"zlib format", zlibData, "Error during stream inflate: -3" + trace(zlibData.size())},
        {"cut in the header", gz.substr(0, 5), "Error during stream inflate: -5" + trace(5)},
        {"cut in the data", gz.substr(0, gz.size() / 2),
         "Error during stream inflate: -5" + trace(gz.size() / 2)},
        {"cut in the trailer", gz.substr(0, gz.size() - 3),
         "Error during stream inflate: -5" + trace(gz.size() - 3)},
        {"garbage after the member", gz + "garbage",
         "Error during stream inflate: -3" + trace(gz.size() + 7)},
        {"a cut member after a whole one", gz + gz.substr(0, 30),
         "Error during stream inflate: -5" + trace(gz.size() + 30)},
    };
    for (const gzip_case_t& c : cases)
        EXPECT_EQ(GzipFailure(c.source), c.failure) << c.what;

    // The sink's failure gets the same trace; what was written before stays written.
    EXPECT_EQ(
        FailureOf([&] { GzipInflateToSink(gz.data(), gz.size(), boost::make_shared<failing_sink_t>()); }),
        "The disk is full." + trace(gz.size()));
}

}  // namespace
}  // namespace util
