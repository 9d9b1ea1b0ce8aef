// A random-mutation loop over the inflaters: whatever the bytes, they must fail cleanly, never
// crash, read past their source or trip a sanitizer. Set ZU_FUZZ_SECONDS for a longer run.
#include <gtest/gtest.h>
#include <zlib.h>

#include <boost/make_shared.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xml/testing/xml_mutator.h"
#include "xml/zlib_blocks.h"
#include "xml/zlib_util.h"

namespace util {
namespace {

// Discards the bytes and adds up their number, so inflated output of any length costs the test no
// memory.
class counting_sink_t : public cnt::IBufferSink {
public:
    void Write(const void*, uint32_t size) override { total += size; }
    uint64_t total = 0;
};

// Repeats one element until the text is long enough, then cuts it to exactly size bytes. For 40,
// two 26-byte elements make 52 and the cut falls inside the second; for 0 the loop never runs and
// the text is empty.
std::string SeedContent(size_t size) {
    std::string text;
    while (text.size() < size)
        text += "<Item key=\"k" + std::to_string(text.size() % 13) + "\" value=\"v\"/>";
    text.resize(size);
    return text;
}

std::string GzipMember(const std::string& content) {
    // A gzip member: fixed header, raw deflate data, CRC-32 and length.
    const auto out = boost::make_shared<std::vector<unsigned char>>();
    size_t outSize = 0;
    RawDeflateBlock(content.data(), content.size(), out, outSize);
    // The explicit length of 10 is needed because the header holds zero bytes; without it the
    // string would end after the first three.
    std::string member("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    member.append(reinterpret_cast<const char*>(out->data()), outSize);
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
    const uint32_t length = static_cast<uint32_t>(content.size());
    for (int i = 0; i < 4; ++i)
        member.push_back(static_cast<char>(crc >> (8 * i)));
    // Low byte first, as gzip requires: a length of 3000 (0x0BB8) is stored as B8 0B 00 00.
    for (int i = 0; i < 4; ++i)
        member.push_back(static_cast<char>(length >> (8 * i)));
    return member;
}

TEST(ZlibFuzzTest, MutatedBlocksFailCleanly) {
    std::vector<std::string> seeds;
    // Each size gives three seeds, one per format, so the loop starts from nine; size 0 covers
    // streams that hold no data.
    for (size_t size : {0, 40, 3000}) {
        const std::string content = SeedContent(size);
        const auto out = boost::make_shared<std::vector<unsigned char>>();
        size_t outSize = 0;
        DeflateBlock(content.data(), content.size(), out, outSize);
        seeds.emplace_back(reinterpret_cast<const char*>(out->data()), outSize);
        RawDeflateBlock(content.data(), content.size(), out, outSize);
        seeds.emplace_back(reinterpret_cast<const char*>(out->data()), outSize);
        seeds.push_back(GzipMember(content));
    }
    const uint64_t seed = xmlpp::xmltest::FuzzSeed();
    SCOPED_TRACE("ZU_FUZZ_SEED=" + std::to_string(seed));
    xmlpp::xmltest::xml_mutator_t mutator(seed);
    uint64_t successes = 0;
    const uint64_t iterations = xmlpp::xmltest::RunFuzzLoop([&](uint64_t) {
        const std::string bytes = mutator.Mutate(seeds[mutator.Below(static_cast<int>(seeds.size()))]);
        // Exactly as long as the source: a read past it is a sanitizer report.
        const std::unique_ptr<char[]> source(new char[bytes.size() + (bytes.empty() ? 1 : 0)]);
        // For empty input the buffer has one byte that is never filled, and the size passed on is
        // still 0.
        std::copy(bytes.begin(), bytes.end(), source.get());
        size_t outSize = 0;
        // Each inflater has its own try block, so a rejection by one doesn't keep the others from
        // seeing the same bytes. Only exceptions derived from std::exception count as a clean
        // failure; another type would escape the loop.
        try {
            InflateBlock(source.get(), bytes.size(), boost::make_shared<std::vector<unsigned char>>(),
                         outSize);
            ++successes;
        } catch (const std::exception&) {
        }
        try {
            RawInflateBlock(source.get(), bytes.size(), boost::make_shared<std::vector<unsigned char>>(),
                            outSize);
            ++successes;
        } catch (const std::exception&) {
        }
        try {
            GzipInflateToSink(source.get(), bytes.size(), boost::make_shared<counting_sink_t>());
            ++successes;
        } catch (const std::exception&) {
        }
        try {
            // This inflater takes its room from the vector's size. 4096 is enough for the largest
            // seed content of 3000 bytes, while a mutation that expands further has to end in an
            // exception.
            std::vector<unsigned char> out(4096);
            CZlibUtil::InflateBlock(std::vector<unsigned char>(bytes.begin(), bytes.end()), &out);
            ++successes;
        } catch (const std::exception&) {
        }
    });
    EXPECT_GT(iterations, 0u);
    // Recorded but not asserted, since how many mutated inputs still inflate depends on the seed
    // and the running time.
    RecordProperty("successes", std::to_string(successes));
}

}  // namespace
}  // namespace util
