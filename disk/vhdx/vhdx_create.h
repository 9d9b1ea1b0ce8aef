#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "core/guid/guid.h"
#include "disk/vhdx/detail/vhdx_scheme.h"
#include "fs/filesys/filesys_object.h"
#include "posix/files/new_file.h"

namespace disklib::vhdx {

// A new VHDX file laid out from the scheme, in a host file or in memory; the file object is
// returned open. A host file that exists is truncated first: bytes of an older, longer file would
// otherwise show through the never-written blocks of a fixed disk. A refused open of the host file
// leaves the path as it was; a failure once the file is ours leaves nothing there. The returned
// host file's close is the caller's.
filesys::filesys_object_ptr_t CreateVhdxFile(const std::wstring& path,
                                             const boost::shared_ptr<detail::CVhdxScheme>& scheme,
                                             const guid::guid_t& mountInvariant, bool inMemory);
// The host file made and closed, or nothing left at the path (the path as it was when the open is
// refused). kCreateNew refuses a path where anything stands.
void CreateVhdxDiskFile(const std::wstring& path, const boost::shared_ptr<detail::CVhdxScheme>& scheme,
                        const guid::guid_t& mountInvariant,
                        posix::new_file_mode_t mode = posix::new_file_mode_t::kReplace);
filesys::filesys_object_ptr_t CreateVhdxMemoryFile(const std::wstring& path,
                                                   const boost::shared_ptr<detail::CVhdxScheme>& scheme,
                                                   const guid::guid_t& mountInvariant);

}  // namespace disklib::vhdx
