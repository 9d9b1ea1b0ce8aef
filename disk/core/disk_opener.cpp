#include "disk/core/disk_opener.h"

#include <boost/make_shared.hpp>

#include "core/exc/exc_base.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/text/no_case.h"
#include "disk/core/device_file.h"
#include "disk/core/device_file_path.h"
#include "disk/core/disk_kinds.h"
#include "disk/core/disklib_context.h"
#include "disk/core/hosted_flat_disk.h"
#include "disk/core/multi_disk.h"
#include "disk/core/multi_disk_path.h"
#include "logging/log_section.h"
#include "nfs/nfs_vi_path.h"
#include "options/context/common_lib_ctx.h"
#include "xml/xml_print.h"

namespace disklib {
namespace {

const std::string kVmfsSanScheme = "vmfssan://";
const std::string kVmfsSanType = "vmfssan";
const std::string kConsolidatedShadowPrefix = "consolidatedVhd://<shadowSpec";
const std::string kConsolidatedScheme = "consolidatedVhd://";
const std::string kVhdxShadowPrefix = "vhdx://<shadowSpec";
const std::string kVhdxScheme = "vhdx://";

[[noreturn]] void ThrowUnrecognized(const std::string& what) {
    // The base exception on purpose: callers tell "no such kind" from a kind's own failure by it.
    throw exc::exc_base_t(FormatPlaceholders("DiskLib: Unrecognized disk path: [%1].", {what}));
}

// The installed kind when it accepts the path; a kind without hooks accepts nothing.
bool KindTakes(const SDiskKind& kind, const std::string& path) {
    return kind.isPath && kind.isPath(path);
}

io::disk::disk_t::ptr_t OpenDeviceFile(const std::string& path, bool readOnly) {
    const lin::SDeviceFilePath spec = lin::ParseDeviceFilePath(path);
    return boost::make_shared<lin::CDeviceFile>(spec.path, path, readOnly, spec.isAsyncReadEnabled);
}

io::disk::disk_t::ptr_t OpenNfsDisk(const std::string& path, bool readOnly) {
    const nfs::nfs_vi_path_ptr_t nfsPath = nfs::CNfsViPath::FromViPath(path);
    const std::string share = FormatPlaceholders("nfs://%1:%2", {nfsPath->GetHost(), nfsPath->GetDiskPath()});
    logging::srv_section.Message(
        FormatPlaceholders("Trying to open linux direct nfs disk, path: %1", {share}));
    const std::string local = CCommonLibCtx::Instance()->GetNativeLinuxMountPoint(share);
    if (local == share) throw exc::runtime_exc_t("Failed to find native linux mount path for NFS: %1", share);
    return boost::make_shared<hosted::CHostedFlatDisk>(local, readOnly);
}

io::disk::disk_t::ptr_t OpenMultiDisk(const std::string& path, bool readOnly,
                                      const open_context_ptr_t& context, bool pathsMapped) {
    return multi::CMultiDisk::Create(multi::ParseMultiDiskSpec(path), readOnly, context, pathsMapped);
}

// The process's extension sinks, or empty when none is registered.
boost::shared_ptr<CAggregatedDiskLibOperations> Sinks() {
    boost::shared_ptr<CAggregatedDiskLibOperations> sinks = CDiskLibContext::Instance()->GetOperations();
    return sinks && !sinks->IsEmpty() ? sinks : nullptr;
}

}  // namespace

io::disk::disk_t::ptr_t OpenDisk(const std::string& path, bool readOnly, const open_context_ptr_t& context,
                                 bool pathsMapped) {
    if (const auto sinks = Sinks()) {
        if (io::disk::disk_t::ptr_t disk = sinks->OpenDisk(path, readOnly, context)) return disk;
    }
    if (const SDiskKind kind = GetDiskKind(EDiskKind::VmfsSan); KindTakes(kind, path))
        return kind.open(path, readOnly);
    if (lin::IsDeviceFilePath(path)) return OpenDeviceFile(path, readOnly);
    if (nfs::CNfsViPath::IsNfsViPath(path)) return OpenNfsDisk(path, readOnly);
    if (multi::IsMultiPath(path)) return OpenMultiDisk(path, readOnly, context, pathsMapped);
    if (hosted::CHostedFlatDisk::IsHostedPath(path)) {
        logging::srv_section.Message(FormatPlaceholders("Trying to open flat disk [%1].", {path}));
        return boost::make_shared<hosted::CHostedFlatDisk>(path, readOnly);
    }
    for (const EDiskKind later :
         {EDiskKind::Emulated, EDiskKind::Vhd, EDiskKind::Vhdx, EDiskKind::MonolithicVmdk}) {
        if (const SDiskKind kind = GetDiskKind(later); KindTakes(kind, path))
            return kind.open(path, readOnly);
    }
    ThrowUnrecognized(path);
}

io::disk::disk_t::ptr_t OpenDiskWithPathMapping(const std::string& path, bool readOnly,
                                                const open_context_ptr_t& context) {
    bool mapped = false;
    const std::string resolved = CCommonLibCtx::Instance()->ResolvePath(path, &mapped);
    return OpenDisk(resolved, readOnly, context, mapped);
}

io::disk::disk_t::ptr_t OpenDiskByType(const std::string& typeName, const xmlpp::CXmlNode& element,
                                       bool readOnly, const open_context_ptr_t& context) {
    if (const auto sinks = Sinks()) {
        if (io::disk::disk_t::ptr_t disk = sinks->OpenDiskByType(typeName, element, readOnly, context))
            return disk;
    }
    if (EqualsNoCase(typeName, kVmfsSanType)) {
        if (!element.IsElement())
            throw exc::exc_base_t("Failed to parse vmfs san disk. Unable to get xml element.");
        const SDiskKind kind = GetDiskKind(EDiskKind::VmfsSan);
        if (!kind.open) ThrowUnrecognized(typeName);
        return kind.open(kVmfsSanScheme + xmlpp::DocumentToFriendlyString(element.GetNode()), readOnly);
    }
    for (const EDiskKind byPath : {EDiskKind::Vhdx, EDiskKind::Vhd}) {
        const SDiskKind kind = GetDiskKind(byPath);
        if (kind.isType && kind.isType(typeName))
            return OpenDiskWithPathMapping(GetDiskPathFromSpec(element), readOnly, context);
    }
    ThrowUnrecognized(typeName);
}

bool IsDiskPath(const std::string& path) {
    if (const auto sinks = Sinks(); sinks && sinks->IsDiskPath(path)) return true;
    if (KindTakes(GetDiskKind(EDiskKind::VmfsSan), path)) return true;
    if (lin::IsDeviceFilePath(path) || nfs::CNfsViPath::IsNfsViPath(path) ||
        hosted::CHostedFlatDisk::IsHostedPath(path) || multi::IsMultiPath(path))
        return true;
    for (const EDiskKind later :
         {EDiskKind::Emulated, EDiskKind::Vhd, EDiskKind::Vhdx, EDiskKind::MonolithicVmdk}) {
        if (KindTakes(GetDiskKind(later), path)) return true;
    }
    return false;
}

bool IsHandledByOperations(const sink_value_ptr_t& value) {
    const auto sinks = Sinks();
    return sinks && sinks->IsHandled(value);
}

bool IsWin32DevicePath(const std::string& path) {
    return path.compare(0, 4, "\\\\.\\") == 0;
}

filesys::mapping_browser_file_spec_t::ptr_t BuildShadowSpecPath(const std::string& path) {
    if (path.starts_with(kConsolidatedShadowPrefix))
        return filesys::mapping_browser_file_spec_t::Parse(path.substr(kConsolidatedScheme.size()));
    if (path.starts_with(kVhdxShadowPrefix))
        return filesys::mapping_browser_file_spec_t::Parse(path.substr(kVhdxScheme.size()));
    return {};
}

std::string GetDiskPathFromSpec(const xmlpp::CXmlNode& element) {
    try {
        return element.GetAttribute("diskPath");
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to obtain disk path from specification.", e);
    }
}

}  // namespace disklib
