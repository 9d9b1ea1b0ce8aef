#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "core/guid/guid.h"
#include "disk/vhdx/detail/vhdx_scheme.h"
#include "fs/filesys/filesys_object.h"

namespace disklib::vhdx {

// A new VHDX file laid out from the scheme, in a host file or in memory; the file object is
// returned open. A host file that exists is truncated first: bytes of an older, longer file would
// otherwise show through the never-written blocks of a fixed disk.
filesys::filesys_object_ptr_t CreateVhdxFile(const std::wstring& path,
                                             const boost::shared_ptr<detail::CVhdxScheme>& scheme,
                                             const guid::guid_t& mountInvariant, bool inMemory);
void CreateVhdxDiskFile(const std::wstring& path, const boost::shared_ptr<detail::CVhdxScheme>& scheme,
                        const guid::guid_t& mountInvariant);
filesys::filesys_object_ptr_t CreateVhdxMemoryFile(const std::wstring& path,
                                                   const boost::shared_ptr<detail::CVhdxScheme>& scheme,
                                                   const guid::guid_t& mountInvariant);

}  // namespace disklib::vhdx
