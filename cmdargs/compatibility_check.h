#pragma once

// The compatibility handshake between a client and a server over a byte device. Each side sends
// an 8-byte hello with its feature mask; the shared mask is the AND of both. A peer that sends
// its 8-byte version (SVersion's binary form) instead is a legacy peer: accepted, no shared
// features. The mask bits belong to this handshake only, not to the argument feature sets.
//
// Both run on the caller's thread and keep no state; the caller owns the device for the check.

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "io/devices/io_dev.h"

// The hello block, 8 bytes little-endian: magic, reserved 0, feature mask.
struct SCompatibilityHello {
    static constexpr uint16_t kMagic = 0x5AAF;
    static constexpr uint32_t kOwnFeatures = 0x1F;

    uint16_t magic = kMagic;
    uint16_t reserved = 0;
    uint32_t features = kOwnFeatures;
};
static_assert(sizeof(SCompatibilityHello) == 8);

// The server side: reads the client's hello, sends its own, then the acknowledgement 1.
// Returns the shared mask (0 for a legacy client). Failures add "Compatibility check failed.".
uint32_t CheckClientCompatibility(const boost::shared_ptr<io::io_dev_t>& device);

// The client side: sends its hello, reads the server's, then the acknowledgement. A zero
// acknowledgement is logged as a warning, answered with 1 and gives 0.
uint32_t CheckServerCompatibility(const boost::shared_ptr<io::io_dev_t>& device);
