/*
 * Compares the module's results with separate programs that read the same bytes from files in a
 * temporary directory. The digest overloads for plain, secure and pooled buffers all get the same
 * input, so one that treats it differently stands out. The fixture uses the shared module instance
 * and afterwards resets the OpenSSL state that outlives a test; the signature tests inherit both.
 * The thread test builds its own module, because its subject is the very first use.
 */
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/provider.h>

#include <latch>
#include <random>
#include <thread>
#include <vector>

#include "crypto/openssl/openssl_exc.h"
#include "crypto/openssl/openssl_handles.h"
#include "crypto/openssl/openssl_module.h"
#include "io/buffers/pooled_buf.h"
#include "tests/support/failure_of.h"
#include "tests/support/hex_text.h"
#include "tests/support/python_oracle.h"
#include "tests/support/temp_dir.h"

namespace {

using crypto::openssl::COpenSslModule;

// The sequence of mt19937 is fixed by the C++ standard, so a given seed yields the same bytes in
// every run and a failure can be repeated.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}

// This helper and the next pass pointer and length, so zero bytes inside the random inputs are
// kept.
cnt::byte_array_t Plain(const std::string& s) {
    return cnt::byte_array_t(s.data(), s.size());
}
cnt::sec_byte_array_t Secure(const std::string& s) {
    return cnt::sec_byte_array_t(s.data(), s.size());
}
io::block::CPooledBuf Pooled(const std::string& s) {
    io::block::CPooledBuf buffer;
    buffer.Resize(s.size());
    // An empty buffer may have no storage, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!s.empty()) std::memcpy(buffer.GetData(), s.data(), s.size());
    return buffer;
}

// The hexadecimal digest that `openssl dgst` prints for a file.
std::string OpenSslDigest(const std::string& algorithm, const std::string& file) {
    // With -r the command prints the digest, a space and then the file name, so the text before
    // the first space is the digest.
    const auto result = testsupport::RunCommand({"openssl", "dgst", "-" + algorithm, "-r", file});
    // EXPECT and not ASSERT: the fatal form returns without a value, which a function returning a
    // string does not allow.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out.substr(0, result.out.find(' '));
}

// Digests and HMACs of the empty input and of random inputs, with the openssl command and python as
// oracles.
class OpenSslDigests : public ::testing::Test {
protected:
    // The FIPS default is process-wide and the error queue lives as long as its thread, so either
    // could change the outcome of a later test. Resetting them here also covers a test that an
    // ASSERT ended early.
    void TearDown() override {
        EVP_default_properties_enable_fips(nullptr, 0);
        ERR_clear_error();
    }

    const boost::shared_ptr<COpenSslModule> m_module = COpenSslModule::Instance();
    testsupport::TempDir m_dir{"digests"};
};

TEST_F(OpenSslDigests, DigestsAgreeWithTheOpensslCommandAndPython) {
    // Covers no data, a short text and two longer inputs; 70000 is above 65535, so a length cut to
    // 16 bits would show.
    const std::string inputs[] = {"", "abc", RandomBytes(1000, 1), RandomBytes(70000, 2)};
    for (size_t i = 0; i < std::size(inputs); ++i) {
        SCOPED_TRACE(i);
        const std::string& data = inputs[i];
        const std::string file = m_dir.WriteFile("in" + std::to_string(i), data);
        const std::string md5 = OpenSslDigest("md5", file);
        const std::string sha256 = OpenSslDigest("sha256", file);
        const auto python = testsupport::PythonOracle(
            "import hashlib, sys\nd = open(sys.argv[1], 'rb').read()\n"
            "print(hashlib.md5(d).hexdigest() + '|' + hashlib.sha256(d).hexdigest())\n",
            "", 1, {file});
        // The two oracles are compared with each other first, which tells a broken oracle from a
        // broken module.
        EXPECT_EQ(python[0], md5 + "|" + sha256);

        EXPECT_EQ(testsupport::HexText(*m_module->CalcMd5(Plain(data))), md5);
        EXPECT_EQ(testsupport::HexText(*m_module->CalcMd5(Secure(data))), md5);
        EXPECT_EQ(testsupport::HexText(*m_module->CalcMd5(Pooled(data))), md5);
        EXPECT_EQ(testsupport::HexText(*m_module->CalcSha256(Plain(data), Plain(""))), sha256);
        EXPECT_EQ(testsupport::HexText(*m_module->CalcSha256(Secure(data), Secure(""))), sha256);
        EXPECT_EQ(testsupport::HexText(*m_module->CalcSha256(Pooled(data), Pooled(""))), sha256);

        // With a salt: the digest of the data followed by the salt.
        const std::string salt = RandomBytes(17, 9);
        // The reference value hashes the joined bytes with an empty salt, a path already checked
        // above; the command confirms it at the end of the loop.
        const std::string salted = testsupport::HexText(*m_module->CalcSha256(Plain(data + salt), Plain("")));
        EXPECT_EQ(testsupport::HexText(*m_module->CalcSha256(Plain(data), Plain(salt))), salted);
        EXPECT_EQ(testsupport::HexText(*m_module->CalcSha256(Secure(data), Secure(salt))), salted);
        EXPECT_EQ(testsupport::HexText(*m_module->CalcSha256(Pooled(data), Pooled(salt))), salted);
        EXPECT_EQ(salted,
                  OpenSslDigest("sha256", m_dir.WriteFile("salted" + std::to_string(i), data + salt)));
    }
    EXPECT_EQ(testsupport::HexText(*m_module->CalcMd5(Plain(""))), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(OpenSslDigests, HmacAgreesWithTheOpensslCommandAndPython) {
    // SHA-256 works on 64-byte blocks, and HMAC treats keys on either side of that size
    // differently: 32 bytes are padded, 100 bytes are hashed first. The first two cases cover
    // empty data and an empty key.
    const std::pair<std::string, std::string> cases[] = {
        {"k", ""}, {"", "data"}, {RandomBytes(32, 3), RandomBytes(5000, 4)}, {RandomBytes(100, 5), "abc"}};
    for (const auto& [key, data] : cases) {
        SCOPED_TRACE(key.size());
        const std::string file = m_dir.WriteFile("hmac", data);
        const std::string hexKey = testsupport::HexText(Plain(key));
        const auto mac = testsupport::RunCommand(
            {"openssl", "mac", "-digest", "SHA256", "-macopt", "hexkey:" + hexKey, "-in", file, "HMAC"});
        // Stays empty for the empty key, where Python is the one oracle left.
        std::string expected;
        if (!key.empty()) {  // the command refuses an empty key
            ASSERT_EQ(mac.exitCode, 0) << mac.err;
            // A 32-byte MAC prints as 64 hex digits. The cut drops the line end, and the lower
            // case matches what Python prints.
            expected = mac.out.substr(0, 64);
            for (char& c : expected)
                c = static_cast<char>(std::tolower(c));
        }
        const auto python = testsupport::PythonOracle(
            "import hmac, hashlib, sys\nd = open(sys.argv[2], 'rb').read()\n"
            "print(hmac.new(bytes.fromhex(sys.argv[1]), d, hashlib.sha256).hexdigest())\n",
            "", 1, {hexKey.empty() ? "" : hexKey, file});
        if (!key.empty()) {
            EXPECT_EQ(python[0], expected);
        }
        // For the empty key, BytesOf hands HMAC a null pointer with length 0, which has to work
        // like any other key.
        const cnt::byte_array_ptr ours = m_module->CalcHmacSha256(Plain(key), Plain(data));
        EXPECT_EQ(ours->size(), 32u);
        EXPECT_EQ(testsupport::HexText(*ours), python[0]);
        EXPECT_EQ(testsupport::HexText(*m_module->CalcHmacSha256(Secure(key), Secure(data))), python[0]);
    }
}

TEST_F(OpenSslDigests, FipsPropertyWithoutTheProvider) {
    // With a FIPS provider present the HMAC could find its digest after all, and the failure
    // expected below would not happen.
    if (OSSL_PROVIDER_available(nullptr, "fips") != 0) GTEST_SKIP() << "a FIPS provider is configured here";
    // From here on, fetches that say nothing about FIPS themselves ask for a FIPS implementation,
    // until TearDown switches the default off.
    ASSERT_EQ(EVP_default_properties_enable_fips(nullptr, 1), 1);
    // Digests ask for a non-FIPS provider themselves.
    EXPECT_EQ(testsupport::HexText(*m_module->CalcMd5(Plain(""))), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(testsupport::HexText(*m_module->CalcSha256(Plain("abc"), Plain(""))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The HMAC names its digest without a query: now it has none, and says so.
    const std::string failure =
        testsupport::FailureOf([&] { m_module->CalcHmacSha256(Plain("k"), Plain("d")); });
    // The first 35 characters are the quoted message (33) plus a space and an opening parenthesis;
    // the detail after them is left open.
    EXPECT_EQ(failure.substr(0, 35), "'Failed to calculate HMAC-SHA256' (") << failure;
    EXPECT_THROW(m_module->CalcHmacSha256(Plain("k"), Plain("d")), crypto::openssl::COpenSslExc);
}

// A new module's first digests race for its single fetch of each implementation: every thread
// gets the right digest, and a fetch that lost is freed (the leak check of the sanitizer build).
TEST_F(OpenSslDigests, FirstUseFromManyThreads) {
    constexpr size_t kThreads = 8;
    // A local module starts with nothing fetched, while the shared instance may have its digests
    // from earlier tests.
    COpenSslModule module;
    // Counts as many arrivals as there are threads, so none goes on before all are running and
    // their first calls overlap as far as possible.
    std::latch start(kThreads);
    // Sized in advance: each thread writes its own element, so no lock is needed and the vector
    // does not move its storage.
    std::vector<std::string> results(kThreads);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because all threads are joined before those objects go away.
    for (size_t i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            results[i] = testsupport::HexText(*module.CalcMd5(Plain("abc"))) + "|" +
                         testsupport::HexText(*module.CalcSha256(Plain("abc"), Plain("")));
        });
    for (auto& thread : threads)
        thread.join();
    for (const std::string& result : results)
        EXPECT_EQ(result,
                  "900150983cd24fb0d6963f7d28e17f72|"
                  "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Keys made by `openssl genpkey`; signatures checked both ways with `openssl dgst`.
class OpenSslSignatures : public OpenSslDigests,
                          public ::testing::WithParamInterface<std::vector<std::string>> {
protected:
    // Returns a null pointer when the PEM text can't be read, so the caller has to check the
    // result. The BIO is freed on return; the key does not depend on it.
    crypto::openssl::pkey_ptr_t ReadKey(const std::string& file, bool isPublic) {
        const crypto::openssl::bio_ptr_t bio(BIO_new_file(file.c_str(), "r"));
        EXPECT_TRUE(bio);
        return crypto::openssl::pkey_ptr_t(
            isPublic ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr)
                     : PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    }
};

TEST_P(OpenSslSignatures, VerifyBothWaysWithTheOpensslCommand) {
    const std::string privateFile = m_dir / "key.pem";
    const std::string publicFile = m_dir / "pub.pem";
    std::vector<std::string> genpkey = {"openssl", "genpkey", "-out", privateFile};
    // The parameter supplies the algorithm and its options, so one test body serves each key type.
    genpkey.insert(genpkey.end(), GetParam().begin(), GetParam().end());
    ASSERT_EQ(testsupport::RunCommand(genpkey).exitCode, 0);
    ASSERT_EQ(testsupport::RunCommand({"openssl", "pkey", "-in", privateFile, "-pubout", "-out", publicFile})
                  .exitCode,
              0);
    const auto privateKey = ReadKey(privateFile, false);
    const auto publicKey = ReadKey(publicFile, true);
    ASSERT_TRUE(privateKey && publicKey);

    const std::string message = RandomBytes(3000, 7);
    const std::string messageFile = m_dir.WriteFile("message", message);
    for (int round = 0; round < 4; ++round) {  // EC signatures vary in length
        // Signs with the private key and has the command verify with the public file, so the
        // format must be one that others accept.
        const cnt::byte_array_t ours = m_module->CreateSignature(message, privateKey.get());
        const std::string sigFile = m_dir.WriteFile("ours.sig", std::string(ours.begin(), ours.end()));
        const auto verified = testsupport::RunCommand(
            {"openssl", "dgst", "-sha256", "-verify", publicFile, "-signature", sigFile, messageFile});
        EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
        EXPECT_TRUE(m_module->VerifySignature(Plain(message), ours, publicKey.get()));
        EXPECT_TRUE(m_module->VerifySignature(Secure(message), ours, publicKey.get()));
        EXPECT_EQ(m_module->CreateSignature(Secure("x"), privateKey.get()).empty(), false);
        // One byte more must give false, not an exception.
        EXPECT_FALSE(m_module->VerifySignature(message + "!", ours, publicKey.get()));
    }
    const std::string theirsFile = m_dir / "theirs.sig";
    ASSERT_EQ(testsupport::RunCommand(
                  {"openssl", "dgst", "-sha256", "-sign", privateFile, "-out", theirsFile, messageFile})
                  .exitCode,
              0);
    // The opposite direction: the command signs and the module verifies.
    const cnt::byte_array_t theirs = Plain(testsupport::ReadFile(theirsFile));
    EXPECT_TRUE(m_module->VerifySignature(message, theirs, publicKey.get()));
    EXPECT_FALSE(m_module->VerifySignature(message.substr(1), theirs, publicKey.get()));
    // Five mismatches came before this point, four in the loop and one just above. The queue is
    // empty because Verify clears it after each.
    EXPECT_EQ(ERR_peek_error(), 0u);

    // A null key is refused before it reaches OpenSSL, with a plain message of the module's own.
    EXPECT_EQ(testsupport::FailureOf([&] { m_module->VerifySignature(message, theirs, nullptr); }),
              "Verification key cannot be null");
    EXPECT_EQ(testsupport::FailureOf([&] { m_module->CreateSignature(Plain(message), nullptr); }),
              "Signature key cannot be null");
}

// RSA signatures have a fixed length, 2048 / 8 = 256 bytes, while EC ones vary, so both outcomes
// of the final resize in signing occur. Element 1 of each list, "RSA" or "EC", names the test and
// so may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Keys, OpenSslSignatures,
    ::testing::Values(std::vector<std::string>{"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"},
                      std::vector<std::string>{"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"}),
    [](const auto& info) { return info.param[1]; });

}  // namespace
