/*
 * Runs the four SHA-2 variants through one table of closures and compares their hex digests with
 * independent answers: fixed digests of "abc", Python's hashlib for lengths around the padding
 * limits, and the coreutils checksum tools for a 600 MiB stream. In the first two tests each
 * algorithm hashes a message both in one call and one byte at a time, so buffering mistakes show
 * up against the one-shot path. The large stream uses the SHA-256 and SHA-512 contexts directly.
 * The last two tests start other programs, so they need a Python interpreter, and the last one
 * also a shell.
 */
#include "crypto/alglib/sha2.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/support/hex_text.h"
#include "tests/support/python_oracle.h"
#include "tests/support/run_command.h"

namespace {

using namespace alglib::sha2;

// One algorithm's functions, so a table can run them all alike.
struct algorithm_t {
    // Also spliced into the Python script as the function to call, so it must be a valid attribute
    // of hashlib.
    const char* name;  // hashlib's name
    size_t size;
    std::function<std::string(const std::string&)> oneShot;
    std::function<std::string(const std::string&)> byteByByte;
};

// Wraps the three context functions in a closure that hashes a whole string. The function pointers
// and the size are captured by value, so the closure stays valid after this call returns, and
// every run starts from a fresh context.
template <class Ctx>
std::function<std::string(const std::string&)> Incremental(void (*init)(Ctx*),
                                                           void (*update)(Ctx*, const void*, uint32_t),
                                                           void (*final)(Ctx*, uint8_t*), size_t size) {
    return [=](const std::string& data) {
        Ctx ctx;
        init(&ctx);
        // One byte per update makes the context carry a partial block across calls at every
        // position. For an empty message the loop does nothing and Final directly follows Init.
        for (const char c : data)
            update(&ctx, &c, 1);
        // Big enough for the longest digest, SHA-512; only the first size bytes become text, so
        // SHA-224 gives 28 bytes or 56 hex digits.
        uint8_t digest[64];
        final(&ctx, digest);
        return testsupport::HexText(digest, size);
    };
}

std::function<std::string(const std::string&)> OneShot(void (*oneShot)(const void*, uint32_t, uint8_t*),
                                                       size_t size) {
    return [=](const std::string& data) {
        uint8_t digest[64];
        oneShot(data.data(), static_cast<uint32_t>(data.size()), digest);
        return testsupport::HexText(digest, size);
    };
}

// The order matters: the "abc" test pairs its expected digests with these entries by index.
std::vector<algorithm_t> Algorithms() {
    return {
        {"sha224", kSha224DigestSize, OneShot(&Sha224OneShot, kSha224DigestSize),
         Incremental<sha224_ctx_t>(&Sha224Init, &Sha224Update, &Sha224Final, kSha224DigestSize)},
        {"sha256", kSha256DigestSize, OneShot(&Sha256OneShot, kSha256DigestSize),
         Incremental<sha256_ctx_t>(&Sha256Init, &Sha256Update, &Sha256Final, kSha256DigestSize)},
        {"sha384", kSha384DigestSize, OneShot(&Sha384OneShot, kSha384DigestSize),
         Incremental<sha384_ctx_t>(&Sha384Init, &Sha384Update, &Sha384Final, kSha384DigestSize)},
        {"sha512", kSha512DigestSize, OneShot(&Sha512OneShot, kSha512DigestSize),
         Incremental<sha512_ctx_t>(&Sha512Init, &Sha512Update, &Sha512Final, kSha512DigestSize)},
    };
}

TEST(Sha2, AbcExamplesOfTheStandard) {
    const std::string expected[] = {
        "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7",
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
        "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
        "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d"
        "4423643ce80e2a9ac94fa54ca49f",
    };
    const std::vector<algorithm_t> algorithms = Algorithms();
    for (size_t i = 0; i < algorithms.size(); ++i) {
        EXPECT_EQ(algorithms[i].oneShot("abc"), expected[i]) << algorithms[i].name;
        EXPECT_EQ(algorithms[i].byteByByte("abc"), expected[i]) << algorithms[i].name;
    }
}

TEST(Sha2, BlockEdgesAgreeWithHashlib) {
    // Around the one- and two-block endings of both families, and a few longer inputs.
    const size_t lengths[] = {0, 1, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 200, 1000};
    std::string input;
    std::vector<std::string> messages;
    // SHA-256 closes a message with one marker byte and an 8-byte length, so 55 + 1 + 8 fills a
    // 64-byte block exactly and 56 spills into a second. SHA-512 uses a 16-byte length, so the
    // same edge lies between 111 and 112.
    for (const size_t length : lengths) {
        std::string message(length, '\0');
        // The step 37 is odd, so the bytes take all 256 values before they repeat, and adding the
        // length gives each message a different first byte. Length 55 starts with 55, 92, 129.
        for (size_t i = 0; i < length; ++i)
            message[i] = static_cast<char>((i * 37 + length) & 0xff);
        messages.push_back(message);
        const std::string hex = testsupport::HexText(message);
        // An empty message would give a blank line, which the script's split() drops, shifting all
        // later digests by one. The dash keeps its place and is turned back into b''.
        input += (hex.empty() ? "-" : hex) + "\n";
    }
    const std::vector<algorithm_t> algorithms = Algorithms();
    for (const algorithm_t& algorithm : algorithms) {
        SCOPED_TRACE(algorithm.name);
        const auto expected = testsupport::PythonOracle(
            std::string("import hashlib, sys\nfor line in sys.stdin.read().split():\n"
                        "    d = b'' if line == '-' else bytes.fromhex(line)\n"
                        "    print(hashlib.") +
                algorithm.name + "(d).hexdigest())\n",
            input, messages.size());
        // The script prints one digest per input word in input order, so expected[i] belongs to
        // messages[i].
        for (size_t i = 0; i < messages.size(); ++i) {
            EXPECT_EQ(algorithm.oneShot(messages[i]), expected[i]) << messages[i].size();
            EXPECT_EQ(algorithm.byteByByte(messages[i]), expected[i]) << messages[i].size();
        }
    }
}

// 600 MiB of a generated stream in 1 MiB updates: past the point where a 32-bit byte count wraps
// (512 MiB of bits). sha256sum and sha512sum digest the same stream, which python writes.
TEST(Sha2, SixHundredMebibytesAgreeWithCoreutils) {
    constexpr size_t kChunk = 1 << 20;
    constexpr size_t kChunks = 600;
    // The extra 256 bytes leave room for the shifted start: the largest offset is 255, and 255 + 1
    // MiB still ends inside the array.
    std::vector<uint8_t> pattern(kChunk + 256);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<uint8_t>(i);
    sha256_ctx_t ctx256;
    sha512_ctx_t ctx512;
    Sha256Init(&ctx256);
    Sha512Init(&ctx512);
    // 600 MiB is 629145600 bytes or 5033164800 bits, more than the 4294967296 that 32 bits can
    // count.
    for (size_t k = 0; k < kChunks; ++k) {
        // Chunk k is the byte counter shifted by k: byte j is (j + k) mod 256.
        Sha256Update(&ctx256, pattern.data() + k % 256, kChunk);
        Sha512Update(&ctx512, pattern.data() + k % 256, kChunk);
    }
    uint8_t digest256[32];
    uint8_t digest512[64];
    Sha256Final(&ctx256, digest256);
    Sha512Final(&ctx512, digest512);

    // Must produce the same bytes as the loop above: 256 * 4097 is 1 MiB + 256, the size of
    // pattern, and the 600 and 1 << 20 repeat kChunks and kChunk.
    const std::string generator =
        "import sys\nb = bytes(range(256)) * 4097\nfor k in range(600):\n"
        "    sys.stdout.buffer.write(b[k % 256:k % 256 + (1 << 20)])\n";
    for (const auto& [tool, ours] :
         {std::pair<std::string, std::string>{"sha256sum", testsupport::HexText(digest256, 32)},
          std::pair<std::string, std::string>{"sha512sum", testsupport::HexText(digest512, 64)}}) {
        // The arguments after the script text become $0 and $1, so the interpreter path and the
        // generator need no quoting of their own. The exit code of a pipeline is that of its last
        // command, here the checksum tool.
        const testsupport::CommandResult result =
            testsupport::RunCommand({"sh", "-c", "\"$0\" -c \"$1\" | " + tool, ZU_PYTHON, generator});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // The tool prints the digest, then blanks and a file name, so the text before the first
        // space is the digest.
        EXPECT_EQ(result.out.substr(0, result.out.find(' ')), ours) << tool;
    }
}

}  // namespace
