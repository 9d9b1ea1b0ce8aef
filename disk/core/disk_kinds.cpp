#include "disk/core/disk_kinds.h"

#include <array>
#include <mutex>
#include <utility>

#include "core/exc/runtime_exc.h"
#include "threads/synch/stack_lock.h"

namespace disklib {
namespace {

constexpr size_t kDiskKindCount = static_cast<size_t>(EDiskKind::MonolithicVmdk) + 1;

// The installed kinds; any thread, guarded by DiskKindsLock(), which is held over a copy of one entry.
synch::stack_mutex_t& DiskKindsLock() {
    static synch::stack_mutex_t lock{"disk kinds"};
    return lock;
}
std::array<SDiskKind, kDiskKindCount>& DiskKindTable() {
    static std::array<SDiskKind, kDiskKindCount> kinds;
    return kinds;
}

size_t DiskKindIndex(EDiskKind kind) {
    const size_t index = static_cast<size_t>(kind);
    if (index >= kDiskKindCount) throw exc::runtime_exc_t("Unknown disk kind: %1", index);
    return index;
}

}  // namespace

std::string FormatArgument(EDiskKind kind) {
    switch (kind) {
        case EDiskKind::VmfsSan:
            return "vmfssan";
        case EDiskKind::Emulated:
            return "emulated";
        case EDiskKind::Vhd:
            return "vhd";
        case EDiskKind::Vhdx:
            return "vhdx";
        case EDiskKind::MonolithicVmdk:
            return "monolithicVmdk";
    }
    return "unknown disk kind " + std::to_string(static_cast<int>(kind));
}

void SetDiskKind(EDiskKind kind, const SDiskKind& hooks) {
    if (!hooks.isPath || !hooks.open)
        throw exc::runtime_exc_t("The %1 disk kind needs a path test and an open function.", kind);
    const size_t index = DiskKindIndex(kind);
    SDiskKind previous = hooks;  // the replaced kind, with its captures, goes after the lock
    const std::lock_guard<synch::stack_mutex_t> lock(DiskKindsLock());
    std::swap(DiskKindTable()[index], previous);
}

void ResetDiskKind(EDiskKind kind) {
    const size_t index = DiskKindIndex(kind);
    SDiskKind previous;  // the removed kind, with its captures, goes after the lock
    const std::lock_guard<synch::stack_mutex_t> lock(DiskKindsLock());
    std::swap(DiskKindTable()[index], previous);
}

SDiskKind GetDiskKind(EDiskKind kind) {
    const size_t index = DiskKindIndex(kind);
    const std::lock_guard<synch::stack_mutex_t> lock(DiskKindsLock());
    return DiskKindTable()[index];
}

CScopedDiskKind::CScopedDiskKind(EDiskKind kind, const SDiskKind& hooks)
    : m_kind(kind), m_previous(GetDiskKind(kind)) {
    SetDiskKind(kind, hooks);
}

CScopedDiskKind::~CScopedDiskKind() {
    SDiskKind replaced = m_previous;  // the scope's kind, with its captures, goes after the lock
    const std::lock_guard<synch::stack_mutex_t> lock(DiskKindsLock());
    std::swap(DiskKindTable()[static_cast<size_t>(m_kind)], replaced);
}

}  // namespace disklib
