#include "disk/vhd/dyn_vhd_create.h"

#include <boost/make_shared.hpp>

#include "core/exc/runtime_exc.h"
#include "disk/vhd/dyn_vhd_unit.h"
#include "disk/vhd/vhd_bat.h"
#include "disk/vhd/vhd_dyn_header.h"
#include "disk/vhd/vhd_footer.h"
#include "fs/filesys/filesys_browser.h"  // host_file_object.h needs it first
#include "fs/filesys/host_file_object.h"
#include "fs/filesys/sparse_memory_file.h"
#include "logging/log_section.h"
#include "logging/trace.h"
#include "posix/files/new_file.h"

namespace disklib::vhd::dyn {
namespace {

constexpr uint64_t kNewHeaderOffset = 512;
constexpr uint64_t kNewTableOffset = 1536;

// The structures of a new image and where its footer goes.
struct new_image_t {
    detail::vhd_footer_ptr_t footer;
    boost::shared_ptr<CDynVhdHdr> header;
    bat_ptr_t bat;
    uint64_t footerPosition = 0;
};

new_image_t MakeNewImage(const vhd_creation_spec_t& spec, const detail::vhd_scheme_ptr_t& layout = {}) {
    // The creation settings may come from backup metadata: the block size and count are checked before use.
    const uint64_t blockSize = spec.blockSize;
    if (blockSize < 512 || blockSize > 0x80000000ull || (blockSize & (blockSize - 1)) != 0)
        throw exc::runtime_exc_t("Invalid block size: '%1'. Block size is not power of 2.", blockSize);
    const uint64_t count = spec.capacity / blockSize + (spec.capacity % blockSize != 0 ? 1 : 0);
    if (count >= 0xFFFFFFFFull)
        throw exc::runtime_exc_t("The capacity %1 needs too many blocks.", spec.capacity);
    new_image_t image;
    image.footer = detail::vhd_footer_t::CreateDynamic(spec.capacity, spec.geometry, spec.uniqueId,
                                                       spec.timeStamp, kNewHeaderOffset);
    image.header =
        CDynVhdHdr::Create(static_cast<uint32_t>(blockSize), kNewTableOffset, static_cast<uint32_t>(count));
    image.bat = boost::make_shared<CBatTab>(static_cast<uint32_t>(count));
    image.bat->Clear();
    image.footerPosition = kNewTableOffset + image.bat->GetSizeOnDisk();
    if (layout) {
        const bat_ptr_t copy = image.bat->Clone();
        uint64_t footerPosition = 0;
        if (CDynVhdUnit::AllocateLayoutBlocks(
                CDynVhdUnit::CalcSectorBitmapSize(static_cast<uint32_t>(blockSize)), blockSize, layout,
                image.footerPosition, footerPosition, *copy)) {
            image.bat = copy;
            image.footerPosition = footerPosition;
        }
    }
    logging::dsk_section.Info(
        FormatMessage("VHD image size: '%1'.", image.footerPosition + detail::kVhdFooterSize));
    return image;
}

void WriteNewImage(const new_image_t& image, const filesys::filesys_object_ptr_t& file) {
    // Header and table are durable before either footer is written, and the copy at offset 0 before
    // the end footer: a crash during the creation leaves a file with no valid footer, which no open
    // takes for an image, or one whose copy at 0 (where other readers of dynamic images look first,
    // and ours when the end is damaged) finds its header and table. The creation returns with
    // everything durable.
    image.header->Save(file, kNewHeaderOffset);
    image.bat->Save(file, kNewTableOffset);
    file->Flush();
    detail::SaveFooter(*image.footer, file, 0);
    file->Flush();
    detail::SaveFooter(*image.footer, file, image.footerPosition);
    file->Flush();
}

// The image in a new host file. A refused open leaves the path as it was; a failure once the file
// is ours leaves nothing there (a file cut short before its footer is no image our own open takes).
void WriteNewImageFile(const new_image_t& image, const util::str_t& path) {
    posix::new_file_t created(path, image.footerPosition + detail::kVhdFooterSize);
    posix::CompleteCreation({&created}, [&] {
        WriteNewImage(image, boost::make_shared<filesys::host_file_object_t>(path, created.File()));
        created.Close();
    });
}

}  // namespace

void CreateDynamicVhd(const util::str_t& path, const vhd_creation_spec_t& spec) {
    logging::trace_t trace(logging::vhd_section,
                           FormatMessage("Creating new dynamic VHD ('%1'). Capacity: '%2'.",
                                         path.GetUtf8String(), spec.capacity));
    WriteNewImageFile(MakeNewImage(spec), path);
    trace.Ok();
}

filesys::filesys_object_ptr_t CreateDynamicVhdInMemory(const util::str_t& path,
                                                       const vhd_creation_spec_t& spec) {
    logging::trace_t trace(
        logging::vhd_section,
        FormatMessage("Creating new dynamic VHD (as sparse memory file) '%1'. Capacity: '%2'.",
                      path.GetUtf8String(), spec.capacity));
    const new_image_t image = MakeNewImage(spec);
    auto file = boost::make_shared<filesys::CSparseMemoryFileObject>(path.GetUtf16String());
    file->ngiResize(image.footerPosition + detail::kVhdFooterSize);
    WriteNewImage(image, file);
    trace.Ok();
    return file;
}

void CreateDynamicVhdWithLayout(const util::str_t& path, const detail::vhd_scheme_ptr_t& scheme) {
    if (!scheme) throw exc::runtime_exc_t("No VHD scheme to create '%1' from.", path.GetUtf8String());
    logging::trace_t trace(logging::vhd_section,
                           FormatMessage("Creating new dynamic VHD with layout ('%1'). Capacity: '%2'.",
                                         path.GetUtf8String(), scheme->GetCapacity()));
    // The layout is placed before the file is made, so a bad layout leaves no file behind.
    WriteNewImageFile(MakeNewImage(scheme->GetSpec(), scheme), path);
    trace.Ok();
}

}  // namespace disklib::vhd::dyn
