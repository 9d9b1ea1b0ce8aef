#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "appliances/ddboost/info/ddboost_info_records.h"
#include "appliances/ddboost/path/ddboost_path.h"

// File and directory operations on one open storage connection. Each makes its library call(s)
// through the context's entry-point table under a scope trace naming the path's display text,
// and turns the status into a result or a ddboost_exc_t (status 5004, "not found", is handled as
// each operation says). No state, no lock: any thread, as far as the library allows one
// connection to be shared.
namespace ddboost {

class CDDBoostConnection;

namespace connection {

using connection_ptr_t = boost::shared_ptr<CDDBoostConnection>;

// ddp_mkdir with mode 0775. "Failed to create directory '<path>'.".
void CreateDirectory(const connection_ptr_t& connection, const CDDBoostPath::ptr_t& path);
// False when the item does not exist (no warning). "Failed to get information about file or
// directory '<path>'.".
bool IsFileExist(const connection_ptr_t& connection, const CDDBoostPath::ptr_t& path);
// "Failed to rename file from '<from>' to '<to>'.".
void Rename(const connection_ptr_t& connection, const CDDBoostPath::ptr_t& from,
            const CDDBoostPath::ptr_t& to);
// A missing item fails with "File or Directory was not found. Path: '<path>'."; a type that is
// neither directory nor regular file is logged as "Unknown type '<mode>' of file '<path>'." and
// counts as not a directory.
bool IsDirectory(const connection_ptr_t& connection, const CDDBoostPath::ptr_t& path);
// Empty for a missing item; the times from the status record's modification (80), creation (72)
// and access (64) slots.
CFsItemInfo::ptr_t GetItemInfo(const connection_ptr_t& connection, const CDDBoostPath::ptr_t& path);
// A missing item is only a warning ("Directory '<path>' was not found" / "File '<path>' was not
// found").
void RemoveDirectory(const connection_ptr_t& connection, const CDDBoostPath::ptr_t& path);
void RemoveFile(const connection_ptr_t& connection, const CDDBoostPath::ptr_t& path);
// Starts the removal of the tree and waits for it at most the time-out (the library takes its
// low 32 bits). A missing directory is logged as an error and counts as removed; a removal not
// done in time fails with "Failed to delete directory '<path>'. Timeout '<sec> sec' expired.".
void RemoveDirectoryRecursively(const connection_ptr_t& connection, const CDDBoostPath::ptr_t& path,
                                uint64_t timeoutSec);
void SetImmutability(const connection_ptr_t& connection, const CDDBoostPath::ptr_t& path,
                     uint64_t retentionTime);
uint64_t GetImmutability(const connection_ptr_t& connection, const CDDBoostPath::ptr_t& path);
// Makes the missing directories from the highest down; stops at the first existing item. At the
// unit's root the unit must exist: "Storage unit <unit> on storage <storage> was not found".
void CreateDirectoryRecursive(const connection_ptr_t& connection, const CDDBoostPath::ptr_t& path);

}  // namespace connection
}  // namespace ddboost
