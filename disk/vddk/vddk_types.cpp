#include "disk/vddk/vddk_types.h"

#include "core/util/secure_zero.h"

namespace disklib::vddk::api {

SVddkConnectParams::~SVddkConnectParams() {
    // The whole capacity: a shorter password assigned over a longer one leaves the tail behind.
    password.resize(password.capacity());
    util::SecureZero(password.data(), password.size());
}

}  // namespace disklib::vddk::api
