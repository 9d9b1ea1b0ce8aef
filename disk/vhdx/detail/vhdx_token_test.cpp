/*
 * Tests the byte layout of a token and of a scheme by writing each to an in-memory device and
 * reading it back. The read goes through a second device made over the written buffer, so what is
 * checked is the bytes and not state left in the writer. Malformed streams are checked by the
 * exact failure text they produce.
 */
#include "disk/vhdx/detail/vhdx_token.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "core/cnt/array.h"
#include "disk/vhdx/detail/vhdx_scheme.h"
#include "io/devices/io_dev_redirector.h"
#include "io/devices/mem_dev.h"
#include "tests/support/failure_lines.h"

namespace disklib::vhdx::detail {
namespace {

using token_dev_t = io::mem_dev_tt<std::vector<uint8_t>>;

TEST(VhdxToken, SerialisedFormIsTheLengthAndTheBytes) {
    for (const std::string& moniker : {std::string(), std::string("/var/disks/a.vhdx")}) {
        auto device = boost::make_shared<token_dev_t>();
        io::io_dev_redirector_t stream(device);
        CVhdxToken(moniker).Serialize(stream);
        // The length prefix takes four bytes, low byte first. The 17-character path gives 11 00 00
        // 00 in hex and then the 17 characters; the empty moniker gives four zero bytes and
        // nothing after them.
        std::vector<uint8_t> expected = {static_cast<uint8_t>(moniker.size()), 0, 0, 0};
        expected.insert(expected.end(), moniker.begin(), moniker.end());
        EXPECT_EQ(expected, *device->GetBuffer());
        io::io_dev_redirector_t back(boost::make_shared<token_dev_t>(device->GetBuffer()));
        auto token = CVhdxToken::Deserialize(back);
        EXPECT_EQ(moniker, token->GetMoniker());
        EXPECT_EQ("vhdx", token->GetType());
    }
}

TEST(VhdxToken, ShortAndOversizedStreamsFail) {
    // The cases fail at different steps: two bytes where the prefix needs four, a prefix of 5
    // followed by two characters, and a prefix above the limit with no text behind it.
    const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
        {{0x0F, 0x00},
         "Failed to retrieve value from the binary stream: received less bytes (2) than expected "
         "(4).\nFailed to "
         "de-serialize moniker of VHDX reader/writer."},
        {{0x05, 0, 0, 0, 'a', 'b'},
         "Failed to retrieve string from the IO device: received less bytes (2) than expected (5).\nFailed "
         "to "
         "de-serialize moniker of VHDX reader/writer."},
        {{0xFF, 0xFF, 0xFF, 0xFF},
         "A text of [4294967295] bytes on the stream is longer than the [65536] bytes allowed.\nFailed to "
         "de-serialize moniker of VHDX reader/writer."},
    };
    for (const auto& [bytes, failure] : cases) {
        io::io_dev_redirector_t stream(
            boost::make_shared<token_dev_t>(boost::make_shared<std::vector<uint8_t>>(bytes)));
        EXPECT_EQ(failure,
                  testsupport::FailureLines([&] { CVhdxToken::Deserialize(stream); }, "Failed to de-"));
    }
}

TEST(VhdxToken, SchemeTravelsOnAStreamToo) {
    auto device = boost::make_shared<token_dev_t>();
    io::io_dev_redirector_t stream(device);
    const auto scheme = CVhdxScheme::CreateNew(1073741824, 512, 4096, 2);
    scheme->Write(stream);
    io::io_dev_redirector_t back(boost::make_shared<token_dev_t>(device->GetBuffer()));
    // The schemes are compared through their text form.
    EXPECT_EQ(scheme->ToString(), CVhdxScheme::Read(back)->ToString());
}

}  // namespace
}  // namespace disklib::vhdx::detail
