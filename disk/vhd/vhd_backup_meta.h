#pragma once

#include <string>

#include "disk/vhd/vhd_creation_settings.h"
#include "io/containers/props_dictionary.h"

namespace disklib::vhd {

// The backup metadata of a VHD disk: "itemType" "consolidatedVhd", "vhdSpec" (the creation
// settings as XML) and "AutoRecoveryScheme" (the auto-recovery delta layout as a scheme text).
cnt::CPropsDictionary::ptr_t BuildVhdBackupMeta(const vhd_creation_spec_t& spec,
                                                const detail::vhd_scheme_t& delta);
bool IsConsolidatedVhdItemType(const std::string& itemType);
// Metadata comes from a backup store: its texts go through the checked parsers only, and metadata of
// another item type (the VHDX scheme text shares the "{v7.0}" tag with other fields) is refused.
vhd_creation_spec_t GetVhdSpecFromBackupMeta(const cnt::CPropsDictionary& meta);
// Empty when the metadata holds no "AutoRecoveryScheme".
detail::vhd_scheme_ptr_t GetAutoRecoverySchemeFromBackupMeta(const cnt::CPropsDictionary& meta);

}  // namespace disklib::vhd
