#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "disk/core/disk.h"
#include "disk/core/disklib_operations.h"
#include "fs/filesys/mapping_browser.h"
#include "xml/xml_node.h"

// The one place that turns a disk text into a disk. A text is a scheme prefix, mostly followed by
// an XML specification. The extension sinks of the disk library context are asked first; then the
// kinds in this order, the first whose scheme test accepts the text deciding: VMFS over SAN, device
// file ("PosixDeviceFile://"), a disk on an NFS export reached through its local mount ("nfs://"),
// multi-part ("multi://"), hosted flat image ("hosted://"), emulated, VHD, VHDX, monolithic VMDK.
// Scheme tests ignore letter case, except the VHDX one. The kinds built above this folder come in
// through disk_kinds.h. No state and no lock of its own; any thread.
namespace disklib {

// Opens the disk the path names, or throws exc::exc_base_t (no code)
// "DiskLib: Unrecognized disk path: [<path>]."; a failure of the chosen kind passes unchanged.
// pathsMapped says the path went through the process context's path mapping already; it matters
// only to a multi-part disk, whose parts are then opened without mapping them again.
io::disk::disk_t::ptr_t OpenDisk(const std::string& path, bool readOnly, const open_context_ptr_t& context,
                                 bool pathsMapped);
// Maps the path through the process context first, and tells OpenDisk whether that changed it.
io::disk::disk_t::ptr_t OpenDiskWithPathMapping(const std::string& path, bool readOnly,
                                                const open_context_ptr_t& context);
// A disk described by a type name and an XML element: "vmfssan" (any letter case) prints the
// element after "vmfssan://"; the VHD and VHDX type names open the element's "diskPath" with path
// mapping. Any other type name: "DiskLib: Unrecognized disk path: [<type name>].".
io::disk::disk_t::ptr_t OpenDiskByType(const std::string& typeName, const xmlpp::CXmlNode& element,
                                       bool readOnly, const open_context_ptr_t& context);

// An extension sink claims the path, or a kind's scheme test accepts it (tested in the order VMFS
// over SAN, device file, NFS, hosted, multi-part, emulated, VHD, VHDX, monolithic VMDK).
bool IsDiskPath(const std::string& path);
// Whether an extension sink handles the value; false without sinks.
bool IsHandledByOperations(const sink_value_ptr_t& value);
// The first four characters are exactly "\\.\".
bool IsWin32DevicePath(const std::string& path);

// The shadow specification embedded in a consolidated VHD path ("consolidatedVhd://<shadowSpec"
// exactly, the text parsed from the "<" on) or a VHDX path ("vhdx://<shadowSpec" exactly); empty for
// every other path, including those prefixes in another letter case.
filesys::mapping_browser_file_spec_t::ptr_t BuildShadowSpecPath(const std::string& path);
// The element's "diskPath"; a failure gets the trace "Failed to obtain disk path from specification.".
std::string GetDiskPathFromSpec(const xmlpp::CXmlNode& element);

}  // namespace disklib
