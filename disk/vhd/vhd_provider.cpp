/*
 * Turns path text into open VHD disks and registers that ability with the general disk opener. A
 * path that yields a shadow specification is opened through a mapping browser laid over a host
 * browser; a consolidated or plain path goes straight to a host browser for its folder. The
 * functions here hold no state of their own, and the caller shares ownership of the disk it gets.
 */
#include "disk/vhd/vhd_provider.h"

#include <boost/make_shared.hpp>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "core/text/no_case.h"
#include "disk/core/disk_kinds.h"
#include "disk/core/disk_opener.h"
#include "disk/vhd/consolidated_vhd_path.h"
#include "disk/vhd/vhd_cnvt_raw_2_fixed.h"
#include "fs/filesys/host_file_object.h"
#include "fs/filesys/host_file_with_reopen.h"
#include "fs/filesys/mapping_browser.h"
#include "options/agent/agent_options.h"
#include "os/paths/path_text.h"

namespace disklib::vhd {

namespace {

// Shared by both shadow openers, which differ only in the host browser that makeBrowser builds for
// the folder.
template <class MakeBrowser>
CVhdDisk::ptr_t OpenShadow(const filesys::mapping_browser_file_spec_t::ptr_t& spec, MakeBrowser makeBrowser) {
    const size_t count = spec->GetCount();
    // The last entry of the specification is the one opened. The zero case keeps count - 1 from
    // wrapping to the largest size_t.
    const size_t last = count == 0 ? 0 : count - 1;
    std::wstring folder;
    std::wstring name;
    util::SplitPath(spec->ShadowPath(last), folder, name);
    const auto browser = boost::make_shared<filesys::mapping_browser_t>(makeBrowser(folder), spec);
    std::vector<std::wstring> autoRecoveryNames;
    spec->GetAutoRecoveryFileNames(autoRecoveryNames);
    // The disk is named by Path, while the host folder came from ShadowPath: the mapping browser
    // stands between the two names.
    return boost::make_shared<CVhdDisk>(browser, spec->Path(last), autoRecoveryNames);
}

// Pre-read and unbuffered mode come from the agent options at each call, not from the caller.
filesys::filesys_browser_ptr_t MakeReopenBrowser(const std::wstring& folder, bool readOnly) {
    CAgentOptions& options = CAgentOptions::Instance();
    return boost::make_shared<filesys::host_file_browser_with_reopen_t>(
        folder, readOnly, options.GetVhdDiskPreRead(), options.GetVhdDiskUnbufferedMode());
}

}  // namespace

bool IsVhdPath(const std::string& path) {
    // The prefix is ASCII: a text that is not UTF-8 beyond it still answers, and the opener's scheme
    // test never throws.
    return StartsWithNoCase(path, "consolidatedVhd://");
}

// Compares the whole type name without regard to case, where the path test looks only at the
// prefix.
bool IsVhdType(const std::string& type) {
    return EqualsNoCase(type, consolidation::CConsolidatedVhdToken::GetTypeName());
}

CVhdDisk::ptr_t CVhdProvider::OpenDisk(const std::string& path, bool readOnly) {
    // The shadow form is tried first, on the text as given; a null result means the path is
    // handled as consolidated or plain below.
    if (const auto spec = BuildShadowSpecPath(path))
        return OpenShadow(spec,
                          [&](const std::wstring& folder) { return MakeReopenBrowser(folder, readOnly); });

    std::wstring wide = Utf8ToWide(path);
    std::wstring folder;
    std::wstring name;
    // A consolidated path is rebuilt as folder plus file name, so the disk receives an ordinary
    // file path in either case.
    if (const auto consolidated = consolidation::consolidated_vhd_path_t::Parse(wide)) {
        folder = consolidated->GetFolder();
        wide = util::PathCombine(folder, consolidated->GetFileName());
    } else {
        util::SplitPath(wide, folder, name);
    }
    return boost::make_shared<CVhdDisk>(MakeReopenBrowser(folder, readOnly), wide);
}

// Unlike OpenDisk, this takes nothing but a shadow specification, and its browser follows the
// caller's noCache without reopen or agent options.
CVhdDisk::ptr_t CVhdProvider::OpenMappedDisk(const std::string& path, bool readOnly, bool noCache) {
    const auto spec = BuildShadowSpecPath(path);
    if (!spec) throw exc::runtime_exc_t("Invalid mapping browser specification.");
    return OpenShadow(spec, [&](const std::wstring& folder) {
        return boost::make_shared<filesys::host_file_browser_t>(folder, readOnly, noCache);
    });
}

CVhdDisk::ptr_t CVhdProvider::CreateDisk(const filesys::filesys_browser_ptr_t& browser,
                                         const std::wstring& path) {
    return boost::make_shared<CVhdDisk>(browser, path);
}

filesys::filesys_object_ptr_t CVhdProvider::convert_raw_2_fixed_vhd_fobj(
    const filesys::filesys_browser_ptr_t& browser, const std::wstring& name) {
    if (!browser)
        throw exc::runtime_exc_t(
            "runtime error: routine \"CVhdProvider::convert_raw_2_fixed_vhd_fobj\": invalid data");
    return boost::make_shared<consolidation::vhd_cnvt_raw_2_fixed_t>(browser->CreateOrOpenFile(name));
}

void RegisterVhdDiskKind() {
    SDiskKind kind;
    kind.isPath = [](const std::string& path) { return IsVhdPath(path); };
    kind.isType = [](const std::string& type) { return IsVhdType(type); };
    // The stated return type converts the VHD disk pointer to the general disk_t pointer.
    kind.open = [](const std::string& path, bool readOnly) -> io::disk::disk_t::ptr_t {
        return CVhdProvider::OpenDisk(path, readOnly);
    };
    SetDiskKind(EDiskKind::Vhd, kind);
}

}  // namespace disklib::vhd
