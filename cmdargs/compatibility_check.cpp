#include "cmdargs/compatibility_check.h"

#include <array>
#include <cstring>
#include <exception>

#include "cmdargs/version.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/number_text.h"
#include "io/devices/binary_stream.h"
#include "logging/log_section.h"

namespace {

constexpr char kCheckFailed[] = "Compatibility check failed.";
constexpr uint32_t kAcknowledged = 1;

using block_t = std::array<uint8_t, 8>;

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

block_t OwnHello() {
    const SCompatibilityHello hello;
    block_t block{};
    block[0] = static_cast<uint8_t>(hello.magic & 0xFF);
    block[1] = static_cast<uint8_t>(hello.magic >> 8);
    block[2] = static_cast<uint8_t>(hello.reserved & 0xFF);
    block[3] = static_cast<uint8_t>(hello.reserved >> 8);
    for (int i = 0; i < 4; ++i)
        block[4 + i] = static_cast<uint8_t>(hello.features >> (8 * i));
    return block;
}

// What the peer sends is interpreted only when all of it arrived; a socket may hand it over in
// pieces, and a device that ends early fails rather than leaving bytes unset.
void ReadFully(io::binary_stream_tt& stream, uint8_t* data, size_t size) {
    size_t received = 0;
    while (received < size) {
        const size_t got = stream.Read(data + received, size - received);
        if (got == 0) break;
        received += got;
    }
    if (received != size) {
        throw exc::runtime_exc_t(
            "Failed to retrieve value from the binary stream: received less bytes (%1) than expected (%2).",
            received, size);
    }
}

block_t ReadBlock(io::binary_stream_tt& stream) {
    block_t block{};
    ReadFully(stream, block.data(), block.size());
    return block;
}

bool IsHello(const block_t& block) {
    return Le16(block.data()) == SCompatibilityHello::kMagic;
}

SVersion LegacyVersion(const block_t& block) {
    return SVersion(Le16(block.data()), Le16(block.data() + 2), Le16(block.data() + 4),
                    Le16(block.data() + 6));
}

}  // namespace

uint32_t CheckClientCompatibility(const boost::shared_ptr<io::io_dev_t>& device) {
    try {
        io::binary_stream_tt stream(device);
        const block_t peer = ReadBlock(stream);
        const block_t own = OwnHello();
        stream.WriteExactly(own.data(), own.size());

        uint32_t shared = 0;
        if (IsHello(peer)) {
            const uint32_t peerFeatures = Le32(peer.data() + 4);
            shared = SCompatibilityHello::kOwnFeatures & peerFeatures;
            logging::default_section.MessageFmt(
                "Client is supported in current mode. Server features: [%1], client features: [%2], shared "
                "features: [%3]",
                ToHexString(SCompatibilityHello::kOwnFeatures), ToHexString(peerFeatures),
                ToHexString(shared));
        } else {
            logging::default_section.ErrorFmt("Client [%1] is supported in legacy mode", LegacyVersion(peer));
        }
        stream << kAcknowledged;
        return shared;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(kCheckFailed, e);
    }
}

uint32_t CheckServerCompatibility(const boost::shared_ptr<io::io_dev_t>& device) {
    try {
        io::binary_stream_tt stream(device);
        const block_t own = OwnHello();
        stream.WriteExactly(own.data(), own.size());
        const block_t peer = ReadBlock(stream);

        uint32_t shared = 0;
        if (IsHello(peer)) {
            const uint32_t peerFeatures = Le32(peer.data() + 4);
            shared = SCompatibilityHello::kOwnFeatures & peerFeatures;
            logging::default_section.MessageFmt(
                "Server features: [%1], client features: [%2], shared features: [%3]", peerFeatures,
                SCompatibilityHello::kOwnFeatures, shared);
        } else {
            logging::default_section.ErrorFmt("Legacy server version: [%1]", LegacyVersion(peer));
        }

        uint8_t ackBytes[4] = {};
        ReadFully(stream, ackBytes, sizeof(ackBytes));
        const uint32_t acknowledgement = Le32(ackBytes);
        if (acknowledgement != 0) return shared;

        logging::default_section.Warning(
            "Server unexpectedly rejected support of current protocol version. Continuing anyway...");
        stream << kAcknowledged;
        return 0;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(kCheckFailed, e);
    }
}
