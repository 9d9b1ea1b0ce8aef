// CVhdDisk: layout, auto-recovery, backup metadata and diagnostics.

#include <boost/make_shared.hpp>
#include <cstring>
#include <cwchar>
#include <vector>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "disk/vhd/dyn_vhd_unit.h"
#include "disk/vhd/vhd_backup_meta.h"
#include "disk/vhd/vhd_disk.h"
#include "fs/filesys/host_file_object.h"
#include "logging/log_section.h"
#include "logging/trace.h"
#include "os/paths/path_text.h"
#include "posix/files/new_file.h"
#include "threads/synch/synchronize.h"

namespace disklib::vhd {

namespace {

const char kNoUnitsText[] = "There is no VHD extents associated with VHD.";

dyn::CDynVhdUnit* AsDynamic(const vhd_unit_ptr_t& unit) {
    return dynamic_cast<dyn::CDynVhdUnit*>(unit.get());
}

// Unites the unit's allocated blocks, counted in the scheme's block size, into the scheme's layout.
void MergeUnitLayout(dyn::CDynVhdUnit& unit, detail::vhd_scheme_t& scheme) {
    std::vector<dyn::CBatTab::run_t> runs;
    unit.GetLayout(runs, scheme.GetSpec().blockSize);
    scheme.MergeLayout(runs);
}

}  // namespace

detail::vhd_scheme_ptr_t CVhdDisk::CollectLayout() {
    const std::string path = GetPath4Log();
    logging::trace_t trace(logging::vhd_section, FormatMessage("Collecting layout of the VHD '%1'.", path));
    try {
        if (m_units.empty()) throw exc::runtime_exc_t(kNoUnitsText);
        auto scheme = boost::make_shared<detail::vhd_scheme_t>(m_units.back()->GetScheme());
        if (!scheme->IsFixed()) {
            for (const auto& unit : m_units) {
                dyn::CDynVhdUnit* dynamic = AsDynamic(unit);
                if (!dynamic) throw exc::runtime_exc_t("Extent '%1' is not a dynamic VHD.", unit->GetName());
                MergeUnitLayout(*dynamic, *scheme);
            }
        }
        trace.Ok();
        return scheme;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to collect layout of the VHD '%1'.", path, e);
    }
}

std::string CVhdDisk::Dump(const std::wstring& target) {
    try {
        std::string text;
        for (const auto& unit : m_units)
            text += "Dumping extent: " + unit->GetName() + "\n" + unit->DumpInfo() + "\n";
        const std::string dashes(79, '-');
        std::string alternating;
        for (int i = 0; i < 40; ++i)
            alternating += i == 0 ? "-" : " -";
        text += dashes + "\n Disk scheme\n" + alternating + "\n" + CollectLayout()->ToString() + "\n" +
                dashes + "\n";
        posix::WriteReport(target, text, UnitPaths());
        return text;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Unable to dump VHD information.", e);
    }
}

std::vector<std::wstring> CVhdDisk::UnitPaths() const {
    std::vector<std::wstring> paths;
    for (const auto& unit : m_units)
        paths.push_back(unit->GetFullPath());
    return paths;
}

bool CVhdDisk::IsAutoRecoveryUnit(const vhd_unit_ptr_t& unit) const {
    if (!unit || !AsDynamic(unit) || m_autoRecoveryNames.empty()) return false;
    const std::wstring name = unit->GetFileName();
    for (const std::wstring& candidate : m_autoRecoveryNames) {
        // Shadow specifications name Windows files, whose folders end at "": only the file name counts.
        const size_t separator = candidate.find_last_of(L"\\/");
        const std::wstring file =
            separator == std::wstring::npos ? candidate : candidate.substr(separator + 1);
        if (::wcscasecmp(file.c_str(), name.c_str()) == 0) return true;
    }
    return false;
}

util::CRangeSet CVhdDisk::EnumerateAutoRecoveryRegions() {
    logging::trace_t trace(logging::vhd_section, "Enumerating auto recovery regions.");
    util::CRangeSet result;
    for (const auto& unit : m_units) {
        const std::string path = WideToUtf8NoThrow(unit->GetFullPath());
        dyn::CDynVhdUnit* dynamic = AsDynamic(unit);
        if (!dynamic) {
            logging::vhd_section.Message(FormatMessage("Extent '%1' is not a dynamic VHD.", path));
            continue;
        }
        if (!IsAutoRecoveryUnit(unit)) continue;
        logging::vhd_section.Message(FormatMessage("Auto-recovery disk extent: [%1].", path));
        result.Add(dynamic->GetAllocatedRanges());
    }
    trace.Ok();
    return result;
}

void CVhdDisk::RemapAutoRecoveryRegionsToBaseExtents(const util::CRangeSet& regions,
                                                     auto_recovery_extent_map_t& map) {
    logging::trace_t trace(logging::vhd_section, "Remapping auto recovery regions to base extents.");
    for (const auto& unit : m_units) {
        if (IsAutoRecoveryUnit(unit)) continue;
        map.emplace(unit->GetFullPath(), unit->RemapRegions(regions));
    }
    trace.Ok();
}

void CVhdDisk::FillAutoRecoveryChangesExtentMap(auto_recovery_extent_map_t& map) {
    synch::RSynchronize lock(m_lock);
    try {
        RemapAutoRecoveryRegionsToBaseExtents(EnumerateAutoRecoveryRegions(), map);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to fill auto recovery changes extent map.", e);
    }
}

detail::vhd_scheme_ptr_t CVhdDisk::CollectAutoRecoveryDeltaLayout() {
    const std::string path = GetPath4Log();
    logging::trace_t trace(logging::vhd_section,
                           FormatMessage("Collecting auto-recovery delta layout of the VHD '%1'.", path));
    try {
        if (m_units.empty()) throw exc::runtime_exc_t(kNoUnitsText);
        auto scheme = boost::make_shared<detail::vhd_scheme_t>(m_units.front()->GetScheme());
        for (const auto& unit : m_units) {
            dyn::CDynVhdUnit* dynamic = AsDynamic(unit);
            if (!dynamic) {
                logging::vhd_section.Message(
                    FormatMessage("Extent '%1' is not a dynamic VHD.", unit->GetName()));
                continue;
            }
            if (!IsAutoRecoveryUnit(unit)) continue;
            logging::vhd_section.Message(
                FormatMessage("Auto-recovery disk extent: [%1].", WideToUtf8NoThrow(unit->GetFileName())));
            MergeUnitLayout(*dynamic, *scheme);
        }
        trace.Ok();
        return scheme;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to collect auto-recovery delta layout of VHD %1.", path, e);
    }
}

cnt::CPropsDictionary::ptr_t CVhdDisk::ExportBackupMeta() {
    try {
        const vhd_creation_spec_t spec = GetBaseUnit()->GetScheme();
        return BuildVhdBackupMeta(spec, *CollectAutoRecoveryDeltaLayout());
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to export backup metadata for disk '%1'.", GetPath4Log(), e);
    }
}

std::string DumpVhdInfo(const std::wstring& path, const std::wstring& target) {
    std::string text;
    std::vector<std::wstring> described;
    try {
        std::wstring folder;
        std::wstring name;
        util::SplitPath(path, folder, name);
        const auto disk = boost::make_shared<CVhdDisk>(
            boost::make_shared<filesys::host_file_browser_t>(folder, true), path);
        text = disk->Dump(L"");
        described = disk->UnitPaths();
        described.push_back(path);
    } catch (const std::exception& e) {
        logging::dsk_section.Error(e);
        return std::string();
    } catch (...) {
        logging::dsk_section.Error("Exception: Undefined exception");
        return std::string();
    }
    // A target that refuses the text (a directory, a FIFO, a device) is logged like any failure
    // here, and the caller still gets the text.
    try {
        posix::WriteReport(target, text, described);
    } catch (const std::exception& e) {
        logging::dsk_section.Error("Unable to dump VHD information.", e);
    }
    return text;
}

bool CompareDisksContent(const std::string& first, const std::string& second) {
    logging::trace_t trace(logging::dsk_section, "VHD.CompareDisksContent:");
    const auto one = OpenVhdDisk(first, true);
    const auto two = OpenVhdDisk(second, true);
    const uint64_t size = one->GetDiskSize();
    const uint64_t otherSize = two->GetDiskSize();
    logging::dsk_section.Info(FormatMessage("Disk[1] size: %1.", size));
    logging::dsk_section.Info(FormatMessage("Disk[2] size: %1.", otherSize));
    if (size != otherSize) {
        logging::dsk_section.Info(FormatMessage(
            "Size of disks are not agree: Disk[1] size: %1. Disk[2] size: %2.", size, otherSize));
        trace.Fail();
        return false;
    }
    constexpr uint64_t kChunk = 1048576;
    std::vector<char> a(kChunk);
    std::vector<char> b(kChunk);
    for (uint64_t offset = 0; offset < size; offset += kChunk) {
        const auto length = static_cast<uint32_t>(std::min(kChunk, size - offset));
        const uint32_t readOne = one->DoRead(offset, a.data(), length);
        const uint32_t readTwo = two->DoRead(offset, b.data(), length);
        // A short read says nothing about the bytes it left out: never "equal".
        if (readOne != length || readTwo != length)
            throw exc::runtime_exc_t(
                "VHD.CompareDisksContent: only %1 and %2 bytes of %3 were read at offset %4.", readOne,
                readTwo, length, offset);
        if (std::memcmp(a.data(), b.data(), length) != 0) {
            size_t index = 0;
            while (a[index] == b[index])
                ++index;
            logging::dsk_section.Info(FormatMessage("Disks have different data: Block offset: %1", offset));
            logging::dsk_section.Info(FormatMessage("Exactly offset: %1", offset + index));
            trace.Fail();
            return false;
        }
    }
    logging::dsk_section.Message("Disks are equal");
    trace.Ok();
    return true;
}

}  // namespace disklib::vhd
