/*
 * Runs the two ends of the compatibility handshake. The client writes its hello before it reads
 * and the server reads before it writes, so the two never wait for each other's hello at once.
 * Blocks are packed and unpacked field by field in little-endian order, whatever the host's byte
 * order. Standard exceptions from the device, the stream or a short read leave both functions
 * through the same rethrow, which adds one common message.
 */
#include "cmdargs/compatibility_check.h"

#include <array>
#include <cstring>
#include <exception>

#include "cmdargs/version.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/number_text.h"
#include "core/util/little_endian.h"
#include "io/devices/binary_stream.h"
#include "logging/log_section.h"

namespace {

constexpr char kCheckFailed[] = "Compatibility check failed.";
constexpr uint32_t kAcknowledged = 1;

using block_t = std::array<uint8_t, 8>;

// With the default fields the block is AF 5A 00 00 1F 00 00 00: magic at offset 0, reserved at 2,
// mask at 4. The readers below rely on these offsets.
block_t OwnHello() {
    const SCompatibilityHello hello;
    block_t block{};
    util::WriteLittleEndian16(block.data(), hello.magic);
    util::WriteLittleEndian16(block.data() + 2, hello.reserved);
    util::WriteLittleEndian32(block.data() + 4, hello.features);
    return block;
}

// What the peer sends is interpreted only when all of it arrived; a socket may hand it over in
// pieces, and a device that ends early fails rather than leaving bytes unset.
void ReadFully(io::binary_stream_tt& stream, uint8_t* data, size_t size) {
    size_t received = 0;
    while (received < size) {
        const size_t got = stream.Read(data + received, size - received);
        // A read of 0 bytes is taken as the end of the device; without this exit the loop would
        // never finish. Pieces of 3, 3 and 2 bytes add up to a full block.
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

// The first two bytes alone decide. The reserved field is not looked at, so a peer that sends 7
// there still counts as current.
bool IsHello(const block_t& block) {
    return util::ReadLittleEndian16(block.data()) == SCompatibilityHello::kMagic;
}

// Four 16-bit numbers: the bytes 05 00 00 00 02 00 01 00 give 5.0.2.1.
SVersion LegacyVersion(const block_t& block) {
    return SVersion(util::ReadLittleEndian16(block.data()), util::ReadLittleEndian16(block.data() + 2),
                    util::ReadLittleEndian16(block.data() + 4), util::ReadLittleEndian16(block.data() + 6));
}

}  // namespace

uint32_t CheckClientCompatibility(const boost::shared_ptr<io::io_dev_t>& device) {
    try {
        io::binary_stream_tt stream(device);
        // Read in full before anything is sent, so a client that breaks off inside its hello gets
        // no answer.
        const block_t peer = ReadBlock(stream);
        const block_t own = OwnHello();
        stream.WriteExactly(own.data(), own.size());

        uint32_t shared = 0;
        if (IsHello(peer)) {
            const uint32_t peerFeatures = util::ReadLittleEndian32(peer.data() + 4);
            // Bits that one side lacks drop out: 0x1F & 0x13 gives 0x13.
            shared = SCompatibilityHello::kOwnFeatures & peerFeatures;
            logging::default_section.MessageFmt(
                "Client is supported in current mode. Server features: [%1], client features: [%2], shared "
                "features: [%3]",
                ToHexString(SCompatibilityHello::kOwnFeatures), ToHexString(peerFeatures),
                ToHexString(shared));
        } else {
            logging::default_section.ErrorFmt("Client [%1] is supported in legacy mode", LegacyVersion(peer));
        }
        // Sent to a legacy client as well; the error line above is a log entry and does not end
        // the handshake.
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
            const uint32_t peerFeatures = util::ReadLittleEndian32(peer.data() + 4);
            shared = SCompatibilityHello::kOwnFeatures & peerFeatures;
            logging::default_section.MessageFmt(
                "Server features: [%1], client features: [%2], shared features: [%3]", peerFeatures,
                SCompatibilityHello::kOwnFeatures, shared);
        } else {
            logging::default_section.ErrorFmt("Legacy server version: [%1]", LegacyVersion(peer));
        }

        uint8_t ackBytes[4] = {};
        ReadFully(stream, ackBytes, sizeof(ackBytes));
        const uint32_t acknowledgement = util::ReadLittleEndian32(ackBytes);
        // Any value but 0 counts as consent, so 7 is accepted like 1. On 0 the mask worked out
        // above is dropped, even if the hellos had features in common.
        if (acknowledgement != 0) return shared;

        logging::default_section.Warning(
            "Server unexpectedly rejected support of current protocol version. Continuing anyway...");
        stream << kAcknowledged;
        return 0;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(kCheckFailed, e);
    }
}
