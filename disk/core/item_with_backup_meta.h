#pragma once

#include <boost/shared_ptr.hpp>

#include "io/containers/props_dictionary.h"

namespace backup {

// An item that describes itself for a backup: the properties a restore needs to make the item again
// (its kind under "itemType", and what the kind needs besides).
class IItemWithBackupMeta {
public:
    virtual ~IItemWithBackupMeta() = default;
    virtual cnt::CPropsDictionary::ptr_t ExportBackupMeta() = 0;
};

}  // namespace backup
