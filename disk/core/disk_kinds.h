#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "disk/core/disk.h"

namespace disklib {

// The kinds of disk that the opener knows by name but that are built in folders above this one.
// Each such folder installs its kind once at start-up (SetDiskKind); until it does, the opener
// treats the kind's paths as unknown. Tests install fakes with CScopedDiskKind.
enum class EDiskKind : uint8_t {
    VmfsSan,         // "vmfssan://", read over the SAN; never writable
    Emulated,        // "emulated://"
    Vhd,             // VHD and consolidated VHD paths
    Vhdx,            // "vhdx://", the one scheme whose letter case counts
    MonolithicVmdk,  // "MonolithicVmdk://"
};

// "vmfssan", "emulated", "vhd", "vhdx", "monolithicVmdk" (for log lines and test names).
std::string FormatArgument(EDiskKind kind);

// What a kind gives the opener. isPath and open are required; isType is set only by the kinds
// that OpenDiskByType reaches through a "diskPath" attribute (VHD and VHDX).
struct SDiskKind {
    // The kind's own scheme test; must not throw.
    std::function<bool(const std::string& path)> isPath;
    // Whether a type name of OpenDiskByType names the kind.
    std::function<bool(const std::string& typeName)> isType;
    // Opens the disk a path of the kind names. A kind that cannot write ignores readOnly.
    std::function<io::disk::disk_t::ptr_t(const std::string& path, bool readOnly)> open;
};

// Installs the kind, replacing what was installed before; a kind without isPath or open is
// refused with exc::runtime_exc_t. Any thread: the table has its own lock, and the opener copies a
// kind out of it before calling it.
void SetDiskKind(EDiskKind kind, const SDiskKind& hooks);
// Forgets the kind; its paths become unknown again.
void ResetDiskKind(EDiskKind kind);
// The installed kind, or empty functions when there is none.
SDiskKind GetDiskKind(EDiskKind kind);

// Installs a kind for the life of a scope and puts back what was there before (tests).
class CScopedDiskKind {
public:
    CScopedDiskKind(EDiskKind kind, const SDiskKind& hooks);
    ~CScopedDiskKind();
    CScopedDiskKind(const CScopedDiskKind&) = delete;
    CScopedDiskKind& operator=(const CScopedDiskKind&) = delete;

private:
    EDiskKind m_kind;
    SDiskKind m_previous;
};

}  // namespace disklib
