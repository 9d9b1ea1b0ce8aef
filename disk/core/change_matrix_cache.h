#pragma once

#include <string>

#include "disk/core/disk.h"

// The process-wide cache of change tracking matrices (the changed byte ranges of a disk) by matrix
// id, from which the VHD and VHDX disks take the matrix their change tracking parameters name. Ids
// compare byte by byte. Any thread: one lock serialises every call, lookups included.
namespace disklib {

// Empty when the id is absent.
io::disk::ranges_ptr_t TryFindChangeTrackingMatrixInCache(const std::string& id);
// exc::runtime_exc_t "Failed to find change tracking matrix '<id>' in cache." when absent.
io::disk::ranges_ptr_t FindChangeTrackingMatrixInCache(const std::string& id);
// Replaces any matrix stored under the id.
void StoreChangeTrackingMatrixInCache(const std::string& id, const io::disk::ranges_ptr_t& matrix);
void RemoveChangeTrackingMatrixFromCache(const std::string& id);

}  // namespace disklib
