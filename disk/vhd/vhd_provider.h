#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "disk/vhd/vhd_disk.h"
#include "fs/filesys/filesys_browser.h"
#include "fs/filesys/filesys_object.h"

namespace disklib::vhd {

// True for "consolidatedVhd://" paths in any letter case (shadow specifications behind that prefix
// included); plain file paths are not VHD paths.
bool IsVhdPath(const std::string& path);
// True for "consolidatedVhd" in any letter case.
bool IsVhdType(const std::string& type);

// Opens VHD disks from the three path forms: a shadow specification ("consolidatedVhd://<shadowSpec"
// or "vhdx://<shadowSpec", exact case), a "consolidatedVhd://" path, or a plain file path. Stateless.
class CVhdProvider {
public:
    virtual ~CVhdProvider() = default;

    static CVhdDisk::ptr_t OpenDisk(const std::string& path, bool readOnly);
    // Only for shadow specifications; the two flags go to a plain host browser unchanged.
    static CVhdDisk::ptr_t OpenMappedDisk(const std::string& path, bool readOnly, bool noCache);
    virtual CVhdDisk::ptr_t CreateDisk(const filesys::filesys_browser_ptr_t& browser,
                                       const std::wstring& path);
    // The file the browser opens by that name, shown as a fixed VHD.
    static filesys::filesys_object_ptr_t convert_raw_2_fixed_vhd_fobj(
        const filesys::filesys_browser_ptr_t& browser, const std::wstring& name);
};

// Gives the disk opener the VHD kind ("consolidatedVhd://" paths and the "consolidatedVhd" type);
// called once when the library starts.
void RegisterVhdDiskKind();

}  // namespace disklib::vhd
