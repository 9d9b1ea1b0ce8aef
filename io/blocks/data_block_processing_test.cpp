#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstring>
#include <functional>
#include <string>

#include "io/blocks/data_block.h"
#include "io/blocks/rehydration_errors.h"
#include "io/blocks/testing/block_bytes.h"
#include "io/blocks/testing/fake_source.h"
#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "tests/support/failure_lines.h"

namespace blocktest {
namespace {

using io::block::CContentBuf;
using io::block::CDataBlock;
using io::block::content_buf_ptr;
using io::block::data_block_ptr;

crypto::key_set_id_ptr Key(char digit) {
    return crypto::CKeySetId::Create(crypto::CKeySetId::FromString(std::string(32, digit)));
}

// "Encrypts" by flipping every byte with the key's first byte; decrypts when its key is null.
class CFakeCrypter : public io::ICrypter {
public:
    explicit CFakeCrypter(crypto::key_set_id_ptr key, bool fails = false)
        : m_key(std::move(key)), m_fails(fails) {}
    crypto::key_set_id_ptr GetKeySetId() override { return m_key; }
    content_buf_ptr Crypt(crypto::key_set_id_ptr source, const CContentBuf* content) override {
        return Crypt(source, content->GetData(), content->GetSize());
    }
    content_buf_ptr Crypt(crypto::key_set_id_ptr source, const void* data, size_t size) override {
        ++calls;
        if (m_fails) throw std::runtime_error("wrong key");
        std::string bytes(static_cast<const char*>(data), size);
        for (char& ch : bytes)
            ch = static_cast<char>(ch ^ (crypto::CKeySetId::RawOrNull(source).bytes[0] ^
                                         crypto::CKeySetId::RawOrNull(m_key).bytes[0]));
        return Content(bytes);
    }
    void Crypt(crypto::key_set_id_ptr, const buffers::IConstDataBuffer&, io::IDataBufferFactory&) override {
        throw std::runtime_error("not used");
    }
    int calls = 0;

private:
    crypto::key_set_id_ptr m_key;
    bool m_fails;
};

// Kind k holds "C<k>:" and the plain bytes; -1 holds the plain bytes. failSource: the source kind it
// cannot convert from (-2 for none).
class CFakeCompressor : public io::ICompressor {
public:
    CFakeCompressor(int8_t target, int failSource = -2) : m_target(target), m_failSource(failSource) {}
    int8_t GetTargetCompression() override { return m_target; }
    content_buf_ptr Convert(int8_t source, const CContentBuf* content) override {
        if (source == m_failSource) throw std::runtime_error("broken stream");
        std::string plain = Text(content);
        if (source != -1) plain = plain.substr(plain.find(':') + 1);
        return Content(m_target == -1 ? plain : "C" + std::to_string(m_target) + ":" + plain);
    }

private:
    int8_t m_target;
    int m_failSource;
};

// The digest is the first bytes of the content it was given, typed md5, with the kind it was told.
class CFakeCalculator : public io::IDigestCalculator {
public:
    digest::digest_t Calculate(int8_t compression, const CContentBuf* content) override {
        seen = std::to_string(compression) + ":" + Text(content);
        const std::string bytes = Text(content).substr(0, 4);
        return digest::digest_t(bytes.data(), bytes.size(), digest::kDigestMd5);
    }
    std::string seen;
};

bool g_ignore = false;
bool IgnoreSwitch() {
    return g_ignore;
}

class BlockProcessing : public ::testing::Test {
protected:
    void SetUp() override { m_previous = io::block::SetIgnoreRehydrationErrorsSource(&IgnoreSwitch); }
    void TearDown() override {
        io::block::SetIgnoreRehydrationErrorsSource(m_previous);
        g_ignore = false;
    }

    static std::string State(const CDataBlock& block) {
        return block.ToString() + " content=" + (block.IsLoaded() ? Text(block.GetBuffer()) : "<not loaded>");
    }

private:
    io::block::ignore_rehydration_errors_source_t m_previous = nullptr;
};

TEST_F(BlockProcessing, CompressionAndDigestsAsOneTable) {
    struct case_t {
        const char* name;
        bool ignore;
        std::function<data_block_ptr()> make;
        std::function<void(CDataBlock&)> run;
        std::string outcome;  // failure lines, or "ok: " and the block's state
        size_t loggedErrors;
    };
    const auto compressed = [] {
        return CDataBlock::Create(4, 3, Content("C3:data"), digest::digest_t(), nullptr);
    };
    const auto plain = [] { return CDataBlock::Create(4, -1, Content("data"), digest::digest_t(), nullptr); };
    const auto encrypted = [] {
        return CDataBlock::Create(4, -1, Content("DATA"), digest::digest_t(), Key('1'));
    };
    const std::string key1(32, '1');
    const case_t cases[] = {
        {"option off: a failing decompression fails", false, compressed,
         [](CDataBlock& b) { b.Compress(boost::make_shared<CFakeCompressor>(-1, 3)); },
         "broken stream\nFailed to compress data block [original size: 4, digest: n/a, key: n/a, "
         "compression: 3, "
         "buffer size: 7]. Target compression: [-1]",
         0},
        {"option on: a failing decompression gives zeros", true, compressed,
         [](CDataBlock& b) { b.Compress(boost::make_shared<CFakeCompressor>(-1, 3)); },
         "ok: original size: 4, digest: n/a, key: n/a, compression: -1, buffer size: 4 content=" +
             std::string(4, '\0'),
         1},
        {"option on: the zeros are compressed to another target", true, compressed,
         [](CDataBlock& b) { b.Compress(boost::make_shared<CFakeCompressor>(5, 3)); },
         "ok: original size: 4, digest: n/a, key: n/a, compression: 5, buffer size: 7 content=C5:" +
             std::string(4, '\0'),
         1},
        {"option on: compressing plain bytes still fails", true, plain,
         [](CDataBlock& b) { b.Compress(boost::make_shared<CFakeCompressor>(2, -1)); },
         "broken stream\nFailed to compress data block [original size: 4, digest: n/a, key: n/a, "
         "compression: -1, "
         "buffer size: 4]. Target compression: [2]",
         0},
        {"compression works", false, plain,
         [](CDataBlock& b) { b.Compress(boost::make_shared<CFakeCompressor>(2)); },
         "ok: original size: 4, digest: n/a, key: n/a, compression: 2, buffer size: 7 content=C2:data", 0},
        {"an encrypted block is not compressed", true, encrypted,
         [](CDataBlock& b) { b.Compress(boost::make_shared<CFakeCompressor>(2)); },
         "Attempted to compress encrypted data-block.\nFailed to compress data block [original size: 4, "
         "digest: n/a, "
         "key: " +
             key1 + ", compression: -1, buffer size: 4]. Target compression: [2]",
         0},
        {"an encrypted block already in the target kind is left alone", false, encrypted,
         [](CDataBlock& b) { b.Compress(boost::make_shared<CFakeCompressor>(-1)); },
         "ok: original size: 4, digest: n/a, key: " + key1 + ", compression: -1, buffer size: 4 content=DATA",
         0},
        {"no digest of encrypted bytes without a crypter", true, encrypted,
         [](CDataBlock& b) {
             boost::shared_ptr<io::ICrypter> none;
             b.CalcDigest(boost::make_shared<CFakeCalculator>(), none);
         },
         "Attempted to calc digest of encrypted data-block.\nFailed to calculate digest for data block "
         "[original "
         "size: 4, digest: n/a, key: " +
             key1 + ", compression: -1, buffer size: 4].",
         0},
        {"the digest of encrypted bytes is taken over their plain form", false, encrypted,
         [](CDataBlock& b) {
             boost::shared_ptr<io::ICrypter> decrypter = boost::make_shared<CFakeCrypter>(nullptr);
             b.CalcDigest(boost::make_shared<CFakeCalculator>(), decrypter);
         },
         "ok: original size: 4, digest: 55504550, key: " + key1 +
             ", compression: -1, buffer size: 4 content=DATA",
         0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        g_ignore = c.ignore;
        const data_block_ptr block = c.make();
        const std::string before = State(*block);
        logging::log_capture_t log;
        std::string outcome = testsupport::FailureLines([&] { c.run(*block); }, "Failed to c");
        if (outcome == testsupport::kNoFailure) outcome = "ok: " + State(*block);
        EXPECT_EQ(outcome, c.outcome);
        if (outcome.rfind("ok: ", 0) != 0) {
            EXPECT_EQ(State(*block), before);  // a failure changes nothing
        }
        EXPECT_EQ(iotest::LinesWith(log, "Ignoring: Failed to compress data block").size(), c.loggedErrors);
    }
}

TEST_F(BlockProcessing, CryptInstallsTheNewKeyOnlyWhenItIsAcceptable) {
    const data_block_ptr block = CDataBlock::Create(4, -1, Content("data"), digest::digest_t(), nullptr);
    boost::shared_ptr<io::ICrypter> refused =
        boost::make_shared<CFakeCrypter>(crypto::CKeySetId::CreateNull());
    const std::string before = State(*block);
    EXPECT_EQ(testsupport::FailureLines([&] { block->Crypt(refused); }, "Failed to crypt"),
              "CDataBlock::Crypt(): KeySetId object is allocated, but null\nFailed to crypt data block "
              "[original size: "
              "4, digest: n/a, key: n/a, compression: -1, buffer size: 4]. Target key: [" +
                  std::string(32, '0') + "]");
    EXPECT_EQ(State(*block), before);

    boost::shared_ptr<io::ICrypter> encrypter = boost::make_shared<CFakeCrypter>(Key('2'));
    const auto original = encrypter;
    block->Crypt(encrypter);
    EXPECT_EQ(encrypter, original);  // encrypting crypters are never wrapped
    EXPECT_TRUE(block->IsEncrypted());
    EXPECT_EQ(block->GetKeySetIdRef().ToString(), std::string(32, '2'));
    EXPECT_EQ(Text(block->GetBuffer()), "FCVC");  // "data" ^ 0x22

    boost::shared_ptr<io::ICrypter> decrypter = boost::make_shared<CFakeCrypter>(nullptr);
    block->Crypt(decrypter);
    EXPECT_FALSE(block->IsEncrypted());
    EXPECT_EQ(Text(block->GetBuffer()), "data");
}

TEST_F(BlockProcessing, IgnoredDecryptionFailuresGiveZerosThroughOneWrapper) {
    g_ignore = true;
    logging::log_capture_t log;
    auto failing = boost::make_shared<CFakeCrypter>(nullptr, true);
    boost::shared_ptr<io::ICrypter> crypter = failing;
    const data_block_ptr first = CDataBlock::Create(9, -1, Content("secret"), digest::digest_t(), Key('3'));
    first->Crypt(crypter);
    EXPECT_NE(crypter, failing);                                // wrapped
    EXPECT_EQ(Text(first->GetBuffer()), std::string(6, '\0'));  // the encrypted size, not the original one
    EXPECT_FALSE(first->GetKeySetId());

    const auto wrapper = crypter;
    const data_block_ptr second = CDataBlock::Create(5, -1, Content("other"), digest::digest_t(), Key('4'));
    second->Crypt(crypter);
    EXPECT_EQ(crypter, wrapper);  // one layer, however many blocks pass
    EXPECT_EQ(Text(second->GetBuffer()), std::string(5, '\0'));
    EXPECT_EQ(failing->calls, 2);
    EXPECT_EQ(iotest::LinesWith(log, "Ignoring decrypting error, result buffer will be zeroed").size(), 2u);

    g_ignore = false;
    boost::shared_ptr<io::ICrypter> strict = failing;
    const data_block_ptr third = CDataBlock::Create(5, -1, Content("other"), digest::digest_t(), Key('4'));
    EXPECT_EQ(testsupport::FailureLines([&] { third->Crypt(strict); }, "-"), "wrong key");
    EXPECT_EQ(strict, failing);
}

TEST_F(BlockProcessing, ClonesShareOrTransformTheContent) {
    const auto source = boost::make_shared<CFakeSource>("stored", -1);
    const data_block_ptr sourced = CDataBlock::CreateFromSource(6, source, digest::digest_t(), nullptr);
    const auto calculator = boost::make_shared<CFakeCalculator>();
    const data_block_ptr clone = sourced->Clone(calculator, nullptr);
    EXPECT_FALSE(clone->IsLoaded());
    EXPECT_TRUE(clone->HasContentSource());
    EXPECT_EQ(calculator->seen, "-1:stored");
    EXPECT_EQ(clone->GetDigest().ToHexString(), "73746f72");
    EXPECT_TRUE(sourced->IsLoaded());  // loaded for the digest
    EXPECT_FALSE(sourced->HasDigest());

    const data_block_ptr plain = sourced->Clone(nullptr, nullptr);
    EXPECT_EQ(plain->GetBuffer(), sourced->GetBuffer());  // shares the content buffer

    const data_block_ptr recompressed = sourced->Clone(calculator, boost::make_shared<CFakeCompressor>(2));
    EXPECT_EQ(Text(recompressed->GetBuffer()), "C2:stored");
    EXPECT_EQ(recompressed->GetCompression(), 2);
    EXPECT_EQ(calculator->seen, "-1:stored");  // over the block's own bytes, in their own kind

    const data_block_ptr empty = CDataBlock::Create(1, -1, content_buf_ptr(), digest::digest_t(), nullptr);
    EXPECT_EQ(testsupport::FailureOf([&] { empty->Clone(nullptr, nullptr); }),
              "Data block has no content source");
    EXPECT_EQ(testsupport::FailureOf([&] { empty->Clone(calculator, nullptr); }),
              "There is no source file extent in GetCompressionImpl");

    const data_block_ptr encrypted = CDataBlock::Create(4, -1, Content("DATA"), digest::digest_t(), Key('1'));
    EXPECT_EQ(
        testsupport::FailureOf([&] { encrypted->Clone(nullptr, boost::make_shared<CFakeCompressor>(2)); }),
        "CDataBlock::Clone: unable to change compression: block is encrypted.");
    EXPECT_EQ(testsupport::FailureOf([&] { encrypted->Clone(calculator, nullptr); }),
              "CDataBlock::Clone: unable to to calc digests: block is encrypted.");
}

TEST_F(BlockProcessing, CryptoProcessingIsRequiredByPolicyAndKey) {
    const data_block_ptr plain = CDataBlock::Create(1, -1, Content("a"), digest::digest_t(), nullptr);
    const data_block_ptr mine = CDataBlock::Create(1, -1, Content("a"), digest::digest_t(), Key('5'));
    struct case_t {
        crypto::CCryptoPolicy policy;
        bool plainNeeds;
        bool mineNeeds;
    };
    const case_t cases[] = {
        {crypto::CCryptoPolicy(), false, false},
        {crypto::CCryptoPolicy(false, Key('5'), false), false, false},
        {crypto::CCryptoPolicy(true, nullptr, false), false, true},
        {crypto::CCryptoPolicy(true, Key('5'), false), true, false},
        {crypto::CCryptoPolicy(true, Key('6'), false), true, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.policy.ToString());
        EXPECT_EQ(plain->IsCryptoProcessingRequired(c.policy), c.plainNeeds);
        EXPECT_EQ(mine->IsCryptoProcessingRequired(c.policy), c.mineNeeds);
    }
}

}  // namespace
}  // namespace blocktest
