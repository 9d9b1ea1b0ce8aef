#include "io/blocks/data_block.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstring>
#include <string>

#include "core/format/format_message.h"
#include "io/blocks/testing/block_bytes.h"
#include "io/blocks/testing/fake_source.h"
#include "io/buffers/pools_mngr.h"
#include "io/devices/mem_stream.h"
#include "tests/support/failure_lines.h"
#include "tests/support/failure_of.h"
#include "tests/support/python_oracle.h"

namespace blocktest {
namespace {

using io::block::CContentBuf;
using io::block::CDataBlock;
using io::block::content_buf_ptr;
using io::block::data_block_ptr;
using stream_t = io::mem_stream_tt<cnt::byte_array_t>;
using testsupport::FailureOf;

const std::string kKeyText = "00112233445566778899aabbccddeeff";

crypto::key_set_id_ptr Key(const std::string& text = kKeyText) {
    return crypto::CKeySetId::Create(crypto::CKeySetId::FromString(text));
}

digest::digest_t Md5() {
    const std::string bytes = "0123456789abcdef";
    return digest::digest_t(bytes.data(), bytes.size(), digest::kDigestMd5);
}

std::string Form(CDataBlock& block) {
    stream_t stream;
    block.Serial(stream);
    return std::string(stream.GetBuffer()->begin(), stream.GetBuffer()->end());
}

data_block_ptr FromForm(const std::string& bytes) {
    stream_t stream(cnt::MakeSharedArray(bytes.data(), bytes.size()));
    return CDataBlock::Unserialize(stream);
}

// The binary form read with Python's struct module from the field table alone:
// original|compression|digest length|digest type|digest|key|content length|content|bytes left.
const char* const kBlockReader = R"(
import struct, sys
for line in sys.stdin.read().split():
    d = bytes.fromhex(line)
    orig, comp, dflag = struct.unpack_from('<Iii', d, 0)
    at = 12
    dlen, dtype, dhex = 0, '-', '-'
    if dflag:
        (hdr,) = struct.unpack_from('<I', d, at)
        dlen, dtype = hdr & 0x3FFFFFFF, hdr >> 30
        dhex = d[at + 4:at + 4 + dlen].hex()
        at += 4 + dlen
    (kflag,) = struct.unpack_from('<I', d, at)
    at += 4
    key = '-'
    if kflag:
        (n,) = struct.unpack_from('<I', d, at)
        key = '%d:%s' % (n, d[at + 4:at + 4 + n].hex())
        at += 4 + n
    (clen,) = struct.unpack_from('<I', d, at)
    content = d[at + 4:at + 4 + clen]
    at += 4 + clen
    print('%d|%d|%d|%s|%s|%s|%d|%s|%d' % (orig, comp, dlen, dtype, dhex, key, clen, content.hex(), len(d) - at))
)";

TEST(DataBlock, BinaryFormsAgreeWithAStructReader) {
    struct case_t {
        const char* name;
        data_block_ptr block;
        uint64_t header;
        std::string decoded;
    };
    const case_t cases[] = {
        {"plain", CDataBlock::Create(5, -1, Content("hello"), digest::digest_t(), nullptr), 16,
         "5|-1|0|-|-|-|5|68656c6c6f|0"},
        {"digest and key", CDataBlock::Create(100, 3, Content("xyz"), Md5(), Key()), 56,
         "100|3|16|0|" + Hex("0123456789abcdef") + "|16:" + kKeyText + "|3|78797a|0"},
        {"sha256 digest, empty content",
         CDataBlock::Create(0, 7, Content(""),
                            digest::digest_t(std::string(32, 's').data(), 32, digest::kDigestSha256),
                            nullptr),
         16 + 4 + 32, "0|7|32|3|" + Hex(std::string(32, 's')) + "|-|0||0"},
    };
    std::string input;
    std::vector<std::string> forms;
    for (const case_t& c : cases) {
        forms.push_back(Form(*c.block));
        input += Hex(forms.back()) + "\n";
    }
    const auto lines = testsupport::PythonOracle(kBlockReader, input, std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const case_t& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lines[i], c.decoded);
        EXPECT_EQ(c.block->GetHeaderSize(), c.header);
        EXPECT_EQ(c.block->GetSerializedSize(), forms[i].size());
        EXPECT_EQ(forms[i].size(), c.header + 4 + c.block->GetCompressedDataSize());

        const data_block_ptr back = FromForm(forms[i]);
        EXPECT_EQ(back->ToString(), c.block->ToString());
        EXPECT_EQ(Form(*back), forms[i]);
    }
    EXPECT_EQ(forms[0].substr(4, 4), std::string("\xff\xff\xff\xff", 4));  // uncompressed
    EXPECT_EQ(FromForm(forms[0])->GetCompression(), -1);
}

TEST(DataBlock, SerializedSizeArithmetic) {
    EXPECT_EQ(CDataBlock::GetSerializedSize(0, 0, 10), 30u);
    EXPECT_EQ(CDataBlock::GetSerializedSize(16, 20, 10), 16u + 20 + 10 + 4 + 20);
    EXPECT_EQ(CDataBlock::GetSerializedSize(Md5(), Key(), 10), 56u + 14);
    EXPECT_EQ(CDataBlock::GetDataSizeFromSerializedSize(Md5(), Key(), 70), 10u);
    EXPECT_EQ(
        FailureOf([] { CDataBlock::GetDataSizeFromSerializedSize(digest::digest_t(), nullptr, 15); }),
        "Cannot calculate CDataBlock used size: serialized size [15] cannot smaller than header size [16]");
    EXPECT_EQ(
        FailureOf([] { CDataBlock::GetDataSizeFromSerializedSize(digest::digest_t(), nullptr, 16); }),
        "Cannot calculate CContentBuf used size: serialized size [0] cannot be smaller than header size [4]");
}

TEST(DataBlock, TextForms) {
    const data_block_ptr loaded = CDataBlock::Create(10, -1, Content("0123456789"), Md5(), Key());
    EXPECT_EQ(loaded->ToString(), "original size: 10, digest: " + Hex("0123456789abcdef") +
                                      ", key: " + kKeyText + ", compression: -1, buffer size: 10");

    const auto source = boost::make_shared<CFakeSource>("stored", 2);
    const data_block_ptr sourced = CDataBlock::CreateFromSource(99, source, digest::digest_t(), nullptr);
    EXPECT_EQ(sourced->ToString(),
              "original size: 99, digest: n/a, key: n/a, compression: unknown, buffer size: unknown");
    EXPECT_EQ(source->calls, 0);
}

TEST(DataBlock, InitChecksTheKeyFirstAndLoadsOnlyWithABuffer) {
    const data_block_ptr block = CDataBlock::Create(10, 5, content_buf_ptr(), Md5(), nullptr);
    EXPECT_FALSE(block->IsLoaded());
    EXPECT_FALSE(block->IsEncrypted());
    EXPECT_EQ(block->GetOriginalSize(), 10u);
    EXPECT_EQ(testsupport::FailureLines([&] { block->GetCompression(); }, "-"),
              "There is no source file extent in GetCompressionImpl");
    EXPECT_EQ(FailureOf([&] { block->GetCompressedDataSize(); }),
              "There is no source file extent in GetCompressedDataSize");
    EXPECT_EQ(FailureOf([&] { block->Load(); }), "There is no source file extent in Load");

    EXPECT_EQ(FailureOf([&] {
                  block->Init(7, 1, Content("x"), digest::digest_t(), crypto::CKeySetId::CreateNull());
              }),
              "CDataBlock::Init(): KeySetId object is allocated, but null");
    EXPECT_EQ(block->GetOriginalSize(), 10u);  // unchanged
    EXPECT_TRUE(block->HasDigest());

    block->Init(7, 1, Content("x"), digest::digest_t(), Key());
    EXPECT_TRUE(block->IsLoaded());
    EXPECT_TRUE(block->IsEncrypted());
    EXPECT_EQ(block->GetCompression(), 1);
    EXPECT_EQ(FailureOf([&] { block->GetDigestRef(); }),
              "There is no digest value associated with data-block.");
    EXPECT_EQ(block->GetKeySetIdRef().ToString(), kKeyText);
    EXPECT_FALSE(block->IsPlainData());
}

TEST(DataBlock, ASourcedBlockLoadsOnFirstUseAndPassesTheSourceOn) {
    const auto source = boost::make_shared<CFakeSource>("stored", -1);
    source->marked = true;
    const data_block_ptr block = CDataBlock::CreateFromSource(6, source, digest::digest_t(), nullptr);
    EXPECT_FALSE(block->IsLoaded());
    EXPECT_EQ(block->GetCompressedDataSize(), 6u);
    EXPECT_TRUE(block->IsSourceMarked());
    EXPECT_FALSE(block->IsSourceUnmarked());
    EXPECT_EQ(block->GetSourceValue(), 42);
    EXPECT_EQ(block->GetSyntheticExtentSourcePtr(), source->synthetic);
    EXPECT_TRUE(block->IsPlainData());
    EXPECT_EQ(source->loads, 0);

    const std::string form = Form(*block);  // loads the source
    EXPECT_TRUE(block->IsLoaded());
    EXPECT_EQ(source->loads, 1);
    EXPECT_EQ(form.substr(form.size() - 6), "stored");
    EXPECT_EQ(block->GetContentSource(), source);  // kept

    const data_block_ptr plain = CDataBlock::Create(1, -1, Content("p"), digest::digest_t(), nullptr);
    EXPECT_EQ(FailureOf([&] { plain->GetContentSource(); }), "Data block has no content source");
    EXPECT_EQ(testsupport::FailureLines([&] { plain->GetSyntheticExtentSource(); }, "Failed to retrieve"),
              "Data block is not synthetic\nFailed to retrieve synthetic extent source for data block");
    EXPECT_EQ(plain->GetSourceValue(), 0);
    EXPECT_FALSE(plain->IsSourceMarked());
}

TEST(DataBlock, WhatTheFixedFieldsCannotHoldIsRefusedBeforeAnyByte) {
    struct case_t {
        const char* name;
        data_block_ptr block;
        std::string failure;
    };
    const std::string longDigest(65536, 'd');
    const case_t cases[] = {
        {"4 GiB", CDataBlock::Create(uint64_t{1} << 32, -1, Content("a"), digest::digest_t(), nullptr),
         "CDataBlock::Serial(): Original size [4294967296] does not fit the 32-bit field of the binary form"},
        {"digest type", CDataBlock::Create(1, -1, Content("a"), digest::digest_t(4, 15), nullptr),
         "CDataBlock::Serial(): Digest type value [15] is too large"},
        {"digest length",
         CDataBlock::Create(1, -1, Content("a"), digest::digest_t(longDigest.data(), longDigest.size(), 3),
                            nullptr),
         "Unable to cast value from [m] to [t]. Value: [65536]"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        stream_t stream;
        const std::string failure = FailureOf([&] { c.block->Serial(stream); });
        EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure);
        EXPECT_EQ(stream.GetBuffer()->size(), 0u);
    }
    const data_block_ptr justBelow =
        CDataBlock::Create(0xFFFFFFFF, -1, Content("a"), digest::digest_t(), nullptr);
    EXPECT_EQ(FromForm(Form(*justBelow))->GetOriginalSize(), 0xFFFFFFFFu);
}

TEST(DataBlock, BadFormsFailWithTheirTexts) {
    const std::string start = std::string("\x05\x00\x00\x00\xff\xff\xff\xff", 8);
    struct case_t {
        std::string bytes;
        std::string failure;
    };
    const case_t cases[] = {
        {std::string("\x05\x00", 2),
         "Failed to retrieve value from the binary stream: received less bytes (2) than expected (4)."},
        {start + std::string("\x01\x00\x00\x00\x00\x00\x01\x00", 8),
         "Digest length [65536] exceeds the limit [65535]."},
        {start + std::string("\x01\x00\x00\x00\x10\x00\x00\x00", 8) + "short",
         "Failed to retrieve value from the binary stream: received less bytes (5) than expected (16)."},
        {start + std::string("\x00\x00\x00\x00\x01\x00\x00\x00\x11\x00\x00\x00", 12),
         "Serialized size of the SRawKeySetId is unexpected (17). Expected size: '16'."},
        {start + std::string("\x00\x00\x00\x00\x00\x00\x00\x00\x09\x00\x00\x00", 12) + "abc",
         "Failed to retrieve value from the binary stream: received less bytes (3) than expected (9)."},
        {start + std::string("\x00\x00\x00\x00\x01\x00\x00\x00\x10\x00\x00\x00", 12) + std::string(16, '\0') +
             std::string("\x00\x00\x00\x00", 4),
         "CDataBlock::Init(): KeySetId object is allocated, but null"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.failure);
        const std::string lines =
            testsupport::FailureLines([&] { FromForm(c.bytes); }, "Failed to unserialize");
        EXPECT_EQ(lines.substr(0, c.failure.size()), c.failure);
        EXPECT_EQ(lines.substr(lines.size() - 33), "Failed to unserialize data block.");
    }
}

TEST(DataBlock, PooledBlocksComeBackEmpty) {
    const auto blocks = pool::CPoolsMngr::Instance()->GetDataBlockPool();
    const content_buf_ptr content = Content("shared");
    const CDataBlock* first = nullptr;
    {
        const data_block_ptr block = CDataBlock::Create(6, -1, content, Md5(), Key());
        first = block.get();
        EXPECT_EQ(content.GetUseCount(), 2u);
    }
    EXPECT_EQ(content.GetUseCount(), 1u);  // the pool reset the block at once
    const data_block_ptr again = CDataBlock::Create(1, -1, content_buf_ptr(), digest::digest_t(), nullptr);
    EXPECT_EQ(again.get(), first);
    EXPECT_FALSE(again->HasDigest());
    EXPECT_FALSE(again->IsEncrypted());
    EXPECT_FALSE(again->IsLoaded());
    EXPECT_TRUE(again->GetLock());
    EXPECT_EQ(again.GetPool(), blocks);
}

TEST(DataBlock, CapacityChecksAskTheContentBuffer) {
    const data_block_ptr block = CDataBlock::Create(1, -1, Content("a"), digest::digest_t(), nullptr);
    const size_t room = block->GetBuffer()->GetBlockRoom();
    EXPECT_TRUE(block->HasBufferCapacity(room));
    EXPECT_FALSE(block->HasBufferCapacity(room + 1));
    EXPECT_NO_THROW(block->CheckBufferCapacity(room));
    EXPECT_THROW(block->CheckBufferCapacity(room + 1), std::exception);
    const data_block_ptr unloaded = CDataBlock::Create(1, -1, content_buf_ptr(), digest::digest_t(), nullptr);
    EXPECT_FALSE(unloaded->HasBufferCapacity(0));
    EXPECT_NO_THROW(unloaded->CheckBufferCapacity(1u << 30));
}

}  // namespace
}  // namespace blocktest
