#pragma once

#include <cstdint>
#include <string>

namespace disklib::vddk::api {

// The library's opaque connection; copied by value, owns nothing. Valid from ConnectEx until
// Disconnect.
struct SVddkConnHandle {
    void* handle = nullptr;
};

// The library's opaque disk; valid from Open until Close.
struct SVddkDiskHandle {
    void* handle = nullptr;
};

// One allocated extent of a disk, in 512-byte sectors.
struct SVddkBlock {
    uint64_t offset = 0;
    uint64_t length = 0;

    bool operator==(const SVddkBlock&) const = default;
};

// How a connection names what it reaches.
enum EVddkConnectKind : int32_t {
    // A virtual machine named by vmSpec.
    kVddkConnectVm = 0,
    // A storage object named by objectId, snapshotId and datastoreRef (6.7 and later).
    kVddkConnectStorageObject = 1,
    // Nothing chosen yet; the newer bindings refuse it.
    kVddkConnectNotInitialized = 2,
};

// One connection to a hypervisor host. Copied whole wherever a call is queued for another thread.
// An empty text reaches the library as a null pointer. The password is wiped from the object's
// memory when the object goes; it never appears in a log line or an exception text.
struct SVddkConnectParams {
    std::string serverName;
    std::string userName;
    std::string password;
    std::string thumbprint;
    int32_t port = 0;
    int32_t kind = kVddkConnectNotInitialized;
    std::string objectId;
    std::string snapshotId;
    std::string datastoreRef;
    std::string vmSpec;

    SVddkConnectParams() = default;
    SVddkConnectParams(const SVddkConnectParams&) = default;
    SVddkConnectParams& operator=(const SVddkConnectParams&) = default;
    ~SVddkConnectParams();
};

}  // namespace disklib::vddk::api
