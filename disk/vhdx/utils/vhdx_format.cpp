/*
 * Lays a new file out in a partition, identifier, header and log first, then metadata and BAT; one
 * allocator hands out the offsets, so the order of the calls fixes where the regions lie.
 */
#include "disk/vhdx/utils/vhdx_format.h"

#include <boost/make_shared.hpp>

#include "core/format/format_message.h"
#include "disk/vhdx/detail/vhdx_scheme.h"
#include "disk/vhdx/region/vhdx_header.h"
#include "disk/vhdx/region/vhdx_identifier.h"
#include "disk/vhdx/region/vhdx_region_factory.h"
#include "disk/vhdx/region/vhdx_storage.h"
#include "logging/log_section.h"
#include "logging/trace.h"

namespace disklib::vhdx::utils {

uint64_t FormatNewVhdx(const base::partition_ptr_t& partition,
                       const boost::shared_ptr<detail::CVhdxScheme>& scheme,
                       const guid::guid_t& mountInvariant) {
    constexpr uint64_t kFormatMiB = 1048576;
    logging::trace_t trace(logging::dsk_section, "Formatting new VHDX disk.");
    logging::dsk_section.MessageFmt("Disk capacity: [%1].", scheme->GetCapacity());
    logging::dsk_section.MessageFmt("Logical sector size: [%1]. Physical sector size: [%2].",
                                    scheme->GetLogicalSectorSize(), scheme->GetPhysicalSectorSize());
    logging::dsk_section.MessageFmt("Disk layout: [%1].", detail::VhdxDiskTypeName(scheme->GetType()));
    logging::dsk_section.MessageFmt("Mount invariant: [%1]", mountInvariant.ToUnbracedString());

    COffsetAllocator allocator;
    region::CVhdxIdentifier::Create(partition);
    // Keeps the first MiB for the identifier, headers and region tables, which puts the log at 1
    // MiB, the metadata at 2 MiB and the BAT at 3 MiB.
    allocator.Allocate(kFormatMiB);
    const uint64_t logOffset = allocator.Allocate(kFormatMiB);
    region::CVhdxHeader::Format(partition, mountInvariant, logOffset);

    const region::SVhdxRegionHost host(boost::make_shared<region::CVhdxRegionTable>(partition), partition);
    auto metadata = region::FormatMetadataRegion(host, *scheme, allocator);
    auto bat = region::FormatBatRegion(host, *scheme, allocator);
    // Stored after both regions have been placed, so that the written table has their entries.
    host.regionTable->Store();
    metadata->Store();
    bat->Write();

    trace.Ok();
    // The end of the last allocation is the file length: 4 MiB for a dynamic disk of 1 GiB with no
    // blocks in use.
    return allocator.GetOffset();
}

}  // namespace disklib::vhdx::utils
