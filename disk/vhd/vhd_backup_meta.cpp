/*
 * Turns a VHD disk's creation settings and auto-recovery layout into a property dictionary and
 * reads them back. The builder stores text properties; each reader first passes the item type
 * check and then parses its own property, so the two readers can be called independently. A
 * failure in a reader is rethrown under a message that says which of the two could not be
 * obtained.
 */
#include "disk/vhd/vhd_backup_meta.h"

#include <boost/make_shared.hpp>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/no_case.h"

namespace disklib::vhd {

namespace {

const char kItemType[] = "itemType";
const char kVhdSpec[] = "vhdSpec";
const char kAutoRecoveryScheme[] = "AutoRecoveryScheme";
const char kConsolidatedVhd[] = "consolidatedVhd";

// The scheme texts of VHD and VHDX metadata look alike; only the item type tells them apart.
void RequireVhdItem(const cnt::CPropsDictionary& meta) {
    // Metadata with no item type is accepted; only a type that is present and different is
    // refused.
    std::string itemType;
    if (meta.GetMbs(kItemType, itemType) && !IsConsolidatedVhdItemType(itemType))
        throw exc::runtime_exc_t("The backup metadata describes an item of type '%1', not a VHD disk.",
                                 itemType);
}

}  // namespace

cnt::CPropsDictionary::ptr_t BuildVhdBackupMeta(const vhd_creation_spec_t& spec,
                                                const detail::vhd_scheme_t& delta) {
    auto meta = boost::make_shared<cnt::CPropsDictionary>();
    meta->SetMbs(kItemType, kConsolidatedVhd);
    meta->SetMbs(kVhdSpec, vhd_creation_spec_t::ToXml(spec));
    meta->SetMbs(kAutoRecoveryScheme, delta.ToString());
    return meta;
}

bool IsConsolidatedVhdItemType(const std::string& itemType) {
    // Case is ignored, so "CONSOLIDATEDVHD" passes as well.
    return EqualsNoCase(itemType, kConsolidatedVhd);
}

vhd_creation_spec_t GetVhdSpecFromBackupMeta(const cnt::CPropsDictionary& meta) {
    try {
        RequireVhdItem(meta);
        std::string xml;
        if (!meta.GetMbs(kVhdSpec, xml))
            throw exc::runtime_exc_t("The backup metadata has no \"vhdSpec\" property.");
        return vhd_creation_spec_t::FromXml(xml);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to obtain VHD spec. from item backup metadata.", e);
    }
}

detail::vhd_scheme_ptr_t GetAutoRecoverySchemeFromBackupMeta(const cnt::CPropsDictionary& meta) {
    try {
        RequireVhdItem(meta);
        std::string text;
        // A missing layout is a normal result here, unlike a missing spec above, so callers must
        // test the pointer before using it.
        if (!meta.GetMbs(kAutoRecoveryScheme, text)) return {};
        auto scheme = boost::make_shared<detail::vhd_scheme_t>();
        scheme->FromString(text);
        return scheme;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to obtain auto-recovery VHD layout from item backup metadata.", e);
    }
}

}  // namespace disklib::vhd
