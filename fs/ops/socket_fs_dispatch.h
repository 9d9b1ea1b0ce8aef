#pragma once

#include <string>

#include "fs/ops/fs_types.h"

namespace fslib {

// The scheme of paths served by another process over a Unix socket: "socketfs://" + socket path +
// ";" + file path.
inline constexpr const char* kSocketFsPrefix = "socketfs://";

// The path begins with "socketfs://", in any letter case.
bool IsSocketFsPath(const std::string& path);

// The path dispatch sits below the socket back-end, so the back-end registers its maker here when
// it is linked in, instead of the dispatch including it.
using socket_fs_maker_t = fs_operations_ptr_t (*)(const std::string& fsPath);
// Returns the maker it replaces; nullptr unregisters. Any thread.
socket_fs_maker_t SetSocketFsMaker(socket_fs_maker_t maker) noexcept;
// The back-end for the path; "The socket file system is not available in this process." when none
// registered.
fs_operations_ptr_t CreateSocketFsOperations(const std::string& fsPath);

}  // namespace fslib
