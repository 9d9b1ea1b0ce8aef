#pragma once

#include "core/text/str.h"
#include "disk/vhd/vhd_creation_settings.h"
#include "fs/filesys/filesys_object.h"

namespace disklib::vhd::dyn {

// A new dynamic VHD of the given creation settings: footer copy at 0, header at 512, an empty BAT at 1536,
// the footer right after the BAT. An older file at the path is truncated first, so nothing of it is left.
// A refused open leaves the path as it was; any later failure leaves nothing there (so for the layout form).
void CreateDynamicVhd(const util::str_t& path, const vhd_creation_spec_t& spec);
// The same image as an in-memory sparse file.
filesys::filesys_object_ptr_t CreateDynamicVhdInMemory(const util::str_t& path,
                                                       const vhd_creation_spec_t& spec);

// The same image with every block of the scheme's layout allocated after the BAT, in layout order,
// bitmaps and data zero, so that a replica's writes find their blocks in place.
void CreateDynamicVhdWithLayout(const util::str_t& path, const detail::vhd_scheme_ptr_t& scheme);

}  // namespace disklib::vhd::dyn
