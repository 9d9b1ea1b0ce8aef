/*
 * Serves a fixed VHD, whose disk bytes lie unmapped in one or several files, and creates such
 * images. The constructor loads the footer and builds the list of extents, which cover the disk
 * from 0 to m_size without gaps. Reads pass through MaskedRead, which skips the sectors a map
 * marks as present, and both reads and writes end in ExtentIo, which splits a request among the
 * extent files. A resize must keep the footer, the extent bounds and m_size in step, since every
 * request is bounded by them. The creation functions at the end share the footer and differ in
 * where data and footer are put.
 */
#include "disk/vhd/fixed_vhd_unit.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>
#include <vector>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "disk/ctk/ctp_changes_table.h"
#include "disk/ctk/params/hv_params.h"
#include "fs/filesys/filesys_browser.h"  // host_file_object.h needs it first
#include "fs/filesys/host_file_object.h"
#include "fs/filesys/sparse_memory_file.h"
#include "logging/log_section.h"
#include "logging/trace.h"
#include "posix/files/new_file.h"
#include "threads/synch/synchronize.h"

namespace disklib::vhd::fixed {
namespace {

// Upper bound, in bytes, of the zero buffer that ZeroDiskContent allocates and of each write it
// makes.
constexpr uint64_t kZeroFillChunk = 4194304;
constexpr uint64_t kFooterFileSize = 65536;

std::string Utf8(const std::wstring& text) {
    return WideToUtf8NoThrow(text);
}

// The part after the last separator; Windows and POSIX separators both end a folder.
std::wstring FileNameOf(const std::wstring& path) {
    // A path without a separator is returned whole, and one that ends in a separator gives an
    // empty name.
    const size_t at = path.find_last_of(L"\\/");
    return at == std::wstring::npos ? path : path.substr(at + 1);
}

}  // namespace

// Narrows the range to the part inside the extent. Ends are exclusive: with an extent of 4096 to
// 8192, offset 3584 and length 1024 become 4096 and 512. When nothing overlaps, or the length is
// 0, it returns false and leaves both arguments as they were.
bool ClipRangeToExtent(const CVhdExtent& extent, uint64_t& offset, uint64_t& length) {
    const uint64_t begin = std::max(offset, extent.start);
    const uint64_t end = std::min(extent.end, offset + length);
    if (begin >= end) return false;
    offset = begin;
    length = end - begin;
    return true;
}

// Throws unless the footer describes a fixed disk and the extent files add up to exactly its size,
// so a constructed unit can rely on both.
CFixedVhdUnit::CFixedVhdUnit(filesys::filesys_browser_ptr_t browser, filesys::filesys_object_ptr_t file,
                             const std::wstring& path)
    : m_fileName(FileNameOf(path)),
      m_path(path),
      m_browser(std::move(browser)),
      m_file(std::move(file)),
      m_lock(synch::CCriticalSection::Create()) {
    m_lock->MarkHeldAs("fixed VHD unit");
    try {
        uint32_t footerSize = 0;
        const auto loaded = detail::vs_vhd_image_footer_t::Load(m_file, footerSize, false);
        m_footer = boost::make_shared<detail::vhd_footer_t>(*loaded);
        const uint64_t fileSize = m_file->GetSize();
        // The size in the footer is that of the whole disk, so it may exceed the data in this file
        // when further extent files follow. A smaller size is refused, because the file would then
        // hold data beyond the disk's end.
        if (m_footer->GetDiskType() != detail::vhd_footer_t::kDiskTypeFixed ||
            m_footer->GetDataOffset() != detail::vhd_footer_t::kNoDataOffset ||
            m_footer->GetCurrentSize() < fileSize - detail::kVhdFooterSize)
            throw exc::runtime_exc_t("Fixed disk unit: \"%1\": invalid disk image footer", Utf8(m_path));
        m_size = m_footer->GetCurrentSize();
        DiscoverExtents();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Fixed disk unit: init: %1", std::string(e.what()), e);
    }
}

// Walks the base file and then the numbered files until their data adds up to the footer's size.
// For a disk of 10240 bytes, a base file of 4608 gives 4096 bytes at 0, a second file of 4096
// starts at 4096, and a third of 2560 exceeds the 2048 left, so it must end in a footer and gives
// the last 2048.
void CFixedVhdUnit::DiscoverExtents() {
    const size_t dot = m_path.rfind(L'.');
    if (dot == std::wstring::npos)
        throw exc::runtime_exc_t("Fixed disk unit: \"%1\": invalid disk image filename", Utf8(m_path));
    // The dot stays in the base name from which the names of the further files are formed.
    const std::wstring base = m_path.substr(0, dot + 1);
    const uint64_t virtualSize = m_footer->GetCurrentSize();
    // A disk of size 0 gets no extent at all, a state that ResizeUnit has to handle when it grows
    // the disk.
    if (virtualSize == 0) return;
    uint64_t sum = 0;
    // Index 0 is the base file, already open, so up to kMaxVhdExtentFiles further files can follow
    // it.
    for (int i = 0; i <= kMaxVhdExtentFiles; ++i) {
        std::wstring name = m_path;
        filesys::filesys_object_ptr_t file = m_file;
        if (i > 0) {
            name = GetExtentFileName(base, i);
            if (m_browser->GetItemType(name) != filesys::filesys_browser_i::kItemFile)
                throw exc::runtime_exc_t("Fixed disk unit: \"%1\": image extent file \"%2\" not found",
                                         Utf8(m_path), Utf8(name));
            file = m_browser->OpenFileByFullPath(name, m_browser->IsReadOnly());
            if (!file)
                throw exc::runtime_exc_t("Fixed disk unit: \"%1\": image extent file \"%2\" not found",
                                         Utf8(m_path), Utf8(name));
        }
        uint64_t n = file->GetSize();
        if (n == 0 || (n % detail::kVhdSectorSize != 0 && n % detail::kVhdSectorSize != 511))
            throw exc::runtime_exc_t("Fixed disk unit: \"%1\": image extent file \"%2\" has invalid size",
                                     Utf8(m_path), Utf8(name));
        // The base file carries a footer whether or not other files follow, so its last bytes are
        // never disk data.
        if (i == 0) {
            n -= detail::kVhdFooterSize;
        } else if (n > virtualSize - sum) {
            // The file that reaches past the disk's end carries the footer copy.
            uint32_t footerSize = 0;
            const auto copy = detail::vs_vhd_image_footer_t::Load(file, footerSize, false);
            // Just the leading kIdentityBytes have to match; bytes after them may differ between
            // the two footers.
            if (std::memcmp(copy->Image().data(), m_footer->Image().data(),
                            detail::vhd_footer_t::kIdentityBytes) != 0)
                throw exc::runtime_exc_t(
                    "Fixed disk unit: \"%1\": fixed disk image extent file \"%2\" mismatch with base footer",
                    Utf8(m_path), Utf8(name));
            n -= detail::kVhdFooterSize;
        }
        // The extent starts at the sum of the sizes before it, which keeps the list ordered and
        // contiguous, as ExtentIo's walk expects.
        m_extents.push_back(boost::make_shared<CVhdExtent>(file, name, n, sum));
        // n never exceeds what is left of the disk unless this is the last file, so sum cannot wrap.
        if (n >= virtualSize - sum) {
            // An exact fit completes the list. A file that is still too long once its footer is
            // taken off leads to the size mismatch error, as does running out of allowed files.
            if (n == virtualSize - sum) return;
            break;
        }
        sum += n;
    }
    throw exc::runtime_exc_t("Fixed disk unit: \"%1\": disk size mismatch disk size in footer", Utf8(m_path));
}

// Carries out one request over all extents it touches and returns the bytes covered; whatever lies
// past the last extent is left out. With extents of 4096 bytes each, a request at 3584 for 1024
// becomes 512 bytes at file offset 3584 of the first and 512 bytes at file offset 0 of the second.
uint64_t CFixedVhdUnit::ExtentIo(op_t op, uint64_t pos, uint8_t* buffer, uint64_t len,
                                 const vhd_async_task_ptr_t& task) {
    uint64_t done = 0;
    for (size_t index = 0; index < m_extents.size() && done < len; ++index) {
        const CVhdExtent& extent = *m_extents[index];
        uint64_t p = pos;
        uint64_t l = len;
        if (!ClipRangeToExtent(extent, p, l)) continue;
        // The piece lands in the buffer at its distance from the start of the request: 512 for a
        // piece at disk offset 4096 of a request at 3584.
        uint8_t* piece = buffer + (p - pos);
        const filesys::filesys_object_ptr_t file = extent.GetFile();
        // Each extent file holds its own stretch from its offset 0.
        const uint64_t fileOffset = p - extent.start;
        // Callers pass lengths that came from 32-bit values and clipping only shortens them, so
        // the cast loses nothing.
        const auto count = static_cast<uint32_t>(l);
        uint32_t transferred = 0;
        if (op == op_t::read && task) {
            // Each piece gets its own adaptor over the one shared task, since a request that
            // crosses extents is issued as several reads.
            auto adaptor = boost::make_shared<CVhdDiskAsyncIoTaskAdaptor>(p, l, piece, task);
            try {
                file->ReadAsync(fileOffset, piece, count, adaptor);
            } catch (...) {
                // The caller hears of this failure from the throw; the record must not tell it again.
                task->Silence();
                throw;
            }
            // The outcome is not known yet, so the full count is assumed. For asynchronous reads
            // the return value therefore counts bytes asked for, not bytes that have arrived, and
            // the buffer must stay valid until the task is told.
            transferred = count;
        } else {
            // Positioned on the file object's side: reads from several threads need no order, and
            // writes come one at a time under the disk's lock.
            transferred = op == op_t::write ? file->DoWrite(fileOffset, piece, count)
                                            : file->DoRead(fileOffset, piece, count);
        }
        // A short transfer becomes an exception instead of a smaller result, so a smaller result
        // can only mean that the request ran past the disk's end. Pieces transferred before the
        // throw are not undone.
        if (transferred != count)
            throw exc::runtime_exc_t("vhd extent %1 [fixed]: read error: offset = %2, size = %3", index, p,
                                     l);
        done += l;
    }
    return done;
}

// Reads only the sectors whose bits are clear in the map, joining neighbours into one run. Bit 0
// stands for the sector at pos, not for the first one of the disk. For 4096 bytes with bits 0 and
// 7 set, one run of 3072 bytes is read at pos + 512 and 3072 is returned; the buffer for the two
// set sectors is left untouched.
uint32_t CFixedVhdUnit::MaskedRead(uint64_t pos, void* buffer, uint32_t len, CVhdSectorMap* map,
                                   const vhd_async_task_ptr_t& task) {
    if (pos >= m_size) return 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    // Without a map the length is not cut here: the extents end at m_size, so ExtentIo's clipping
    // does it.
    if (map == nullptr) return static_cast<uint32_t>(ExtentIo(op_t::read, pos, bytes, len, task));
    // Rounded up so that a partial last sector takes part: 700 bytes count as 2 sectors.
    const uint64_t requestSectors =
        (static_cast<uint64_t>(len) + detail::kVhdSectorSize - 1) / detail::kVhdSectorSize;
    // Sectors beyond the end of the map are not read, even when the request is longer.
    uint64_t sectors = std::min<uint64_t>(map->GetCount(), requestSectors);
    // pos is below m_size here, so the subtraction cannot wrap. On a disk of 8192 bytes, a request
    // at 7680 for 1024 keeps 1 of its 2 sectors.
    if (len > m_size - pos)
        sectors =
            std::min<uint64_t>(sectors, (m_size - pos + detail::kVhdSectorSize - 1) / detail::kVhdSectorSize);
    uint64_t result = 0;
    uint64_t k = 0;
    while (k < sectors) {
        if (map->IsSet(k)) {
            ++k;
            continue;
        }
        const uint64_t first = k;
        while (k < sectors && !map->IsSet(k))
            ++k;
        const uint64_t offset = first * detail::kVhdSectorSize;
        // The second bound undoes the rounding up: a run of 2 sectors in a request of 700 bytes is
        // read as 700, not 1024, which would overrun the buffer.
        const uint64_t runLength = std::min<uint64_t>((k - first) * detail::kVhdSectorSize, len - offset);
        result += ExtentIo(op_t::read, pos + offset, bytes + offset, runLength, task);
    }
    return static_cast<uint32_t>(result);
}

// The empty task makes ExtentIo read synchronously.
uint32_t CFixedVhdUnit::Read(uint64_t offset, void* buffer, uint32_t length, CVhdSectorMap* map) {
    return MaskedRead(offset, buffer, length, map, vhd_async_task_ptr_t());
}

uint32_t CFixedVhdUnit::ReadAsync(uint64_t offset, void* buffer, uint32_t length, CVhdSectorMap* map,
                                  const vhd_async_task_ptr_t& task) {
    return MaskedRead(offset, buffer, length, map, task);
}

// A write across the disk's end is cut there and the shorter count returned; one that starts at or
// past the end writes nothing and returns 0.
uint32_t CFixedVhdUnit::Write(uint64_t offset, const void* data, uint32_t length) {
    if (offset >= m_size) return 0;
    const uint64_t count = std::min<uint64_t>(length, m_size - offset);
    // The cast only fits the buffer type ExtentIo shares with reads; its write branch just hands
    // the bytes to DoWrite.
    return static_cast<uint32_t>(
        ExtentIo(op_t::write, offset, const_cast<uint8_t*>(static_cast<const uint8_t*>(data)), count, {}));
}

boost::shared_ptr<SVhdUnitInfo> CFixedVhdUnit::GetUnitInfo() {
    auto info = boost::make_shared<SVhdUnitInfo>();
    info->diskType = detail::vhd_footer_t::kDiskTypeFixed;
    info->size = m_size;
    info->path = m_path;
    return info;
}

std::string CFixedVhdUnit::DumpInfo() {
    const std::string dashes(79, '-');
    return dashes + "\n Info\n" + dashes +
           "\n Disk type                : Fixed\n Disk block size          : " +
           std::to_string(GetBlockSize()) + "\n Disk logical sector size : 512\n" +
           detail::FooterToString(*m_footer);
}

vhd_creation_spec_t CFixedVhdUnit::GetScheme() {
    return vhd_creation_spec_t::MakeFixed(m_footer->GetUniqueId(), m_size, m_footer->GetTimeStamp(),
                                          m_footer->GetGeometry());
}

// Marks in the marker what has to be taken as changed. Parameters that report no change mark
// nothing, a usable table marks its own areas, and everything else ends in the whole range from 0
// to m_size.
void CFixedVhdUnit::UpdateCtkMatrix(const ctk::CBlocksBitMaskRangeMarker::ptr_t& marker,
                                    const boost::shared_ptr<ctk::spec::CVhdFileCtkParams>& params,
                                    const boost::shared_ptr<io::CCoutMultiplexor>& notifier) {
    const std::string name = Utf8(m_fileName);
    try {
        logging::vhd_section.Info(FormatMessage("Updating CTK matrix for fixed VHD '%1'.", name));
        // Every path that cannot use change-tracking data marks the whole disk: a backup never misses
        // a change.
        if (!params) {
            logging::vhd_section.Info(1, "CTK specification is not supplied for VHD.");
        } else if (!params->IsChanged()) {
            logging::vhd_section.Info(
                1, FormatMessage("VHD '%1' was not changed since the last backup.", GetName()));
            return;
        } else {
            // Empty references and a table that cannot be loaded both fall through to the marking
            // of the whole disk below.
            const ctk::detail::ctp_file_refs_t refs = ctk::detail::MakeCtpFileRefs(*params);
            if (refs.empty()) {
                logging::vhd_section.Info(1, "CTP attributes are not specified for VHD.");
            } else if (const auto table = ctk::detail::TryLoadCtpChangesTableNotify(refs, notifier)) {
                if (table->EnumChangedAreasWrap(0, 0, m_size, marker)) return;
                logging::vhd_section.Info(
                    1,
                    FormatMessage("Unable to enumerate changed areas: entire VHD disk is assumed as changed. "
                                  "Capacity: '%1'.",
                                  m_size));
                // Covers whatever the failed enumeration may have reported before it gave up.
                marker->MarkRange(0, m_size);
                return;
            }
        }
        logging::vhd_section.Info(
            1, FormatMessage("Entire VHD disk is assumed as changed. Capacity: '%1'.", m_size));
        marker->MarkRange(0, m_size);
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Failed to update CTK matrix for fixed VHD '%1'.", name, e);
    }
}

// Only growth changes the image. A smaller capacity is logged and the call returns normally, so a
// caller that needs to know the result must look at the size afterwards.
void CFixedVhdUnit::ChangeLayout(const detail::vhd_scheme_ptr_t& scheme) {
    try {
        if (!scheme->IsFixed())
            throw exc::runtime_exc_t("Failed to change layout of the fixed disk to dynamic.");
        const uint64_t capacity = scheme->GetCapacity();
        if (capacity > m_size) {
            ResizeUnit(capacity);
        } else if (capacity < m_size) {
            logging::dsk_section.Warning(
                "VHD: Disk truncation was not performed to prevent data loss (bug work-around)");
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to change layout of the fixed disk.", e);
    }
}

// Changes the size of a disk held in a single file and gives it a new unique id. The file is
// changed first and the members last, without taking m_lock, so no other request may run on the
// unit meanwhile.
void CFixedVhdUnit::ResizeUnit(uint64_t requested) {
    try {
        // Rounding comes before the comparison, so a request that rounds to the present size does
        // nothing, not even change the id.
        const uint64_t newSize = detail::AlignUpToSector(requested);
        if (newSize == m_size) return;
        logging::dsk_section.Message(
            FormatMessage("VHD fixed disk unit '%1' resize requested: oldSize = %2, newSize = %3",
                          Utf8(m_fileName), m_size, newSize));
        if (m_extents.size() > 1)
            throw exc::runtime_exc_t("Resize operation is not supported for fixed VHD with multiple extents");
        // Keeps newSize + kVhdFooterSize, used below as the file length, from wrapping around to a
        // tiny value.
        if (newSize > ~uint64_t{0} - detail::kVhdFooterSize)
            throw exc::runtime_exc_t("The size %1 leaves no room for the footer.", newSize);
        // Works on a copy: if a step below throws, m_footer, m_size and the extents still describe
        // the old size.
        detail::vhd_footer_t footer = *m_footer;
        footer.SetSize(newSize);
        footer.SetOriginalSize(newSize);
        footer.SetUniqueId(guid::guid_t::Create());
        // A fixed image has its footer at the end alone: the new one is written and durable before
        // the old one goes, so that a crash at any step leaves the file ending with a valid footer.
        // Growing, the footer lands past the end (the data between is a hole that reads as zeros)
        // and the old one's place becomes data; shrinking, the file is cut after the new one.
        detail::SaveFooter(footer, m_file, newSize);
        m_file->Flush();
        // Growing from 4096 to 8192 puts the new footer at 8192 and clears the old one at 4096,
        // which would otherwise show up as disk data. Shrinking from 8192 to 4096 skips this, and
        // the cut to 4608 bytes below removes the old footer.
        if (newSize > m_size) detail::ClearFooterArea(m_file, m_size);
        if (m_file->GetSize() != newSize + detail::kVhdFooterSize)
            m_file->ngiResize(newSize + detail::kVhdFooterSize);
        // Makes the cleared area and the new length durable before the members start to use the
        // new size.
        m_file->Flush();
        *m_footer = footer;
        // The list is empty when the disk had size 0 until now; the file then becomes its first
        // extent.
        if (m_extents.empty()) {
            m_extents.push_back(boost::make_shared<CVhdExtent>(m_file, m_path, newSize, 0));
        } else {
            m_extents.front()->size = newSize;
            // The end is stored separately from the size and is what ClipRangeToExtent uses, so
            // both have to be updated.
            m_extents.front()->end = m_extents.front()->start + newSize;
        }
        m_size = newSize;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "CFixedVhdUnit::ResizeUnit: failed to resize, requested disk size = " + std::to_string(requested),
            e);
    }
}

// Offsets in a fixed disk need no translation, so regions are only cut to the disk. With a size of
// 8192, a region from 4096 to 12288 ends at 8192, and one that begins at 8192 or later is dropped.
util::CRangeSet CFixedVhdUnit::RemapRegions(const util::CRangeSet& regions) {
    logging::trace_t trace(logging::vhd_section,
                           FormatMessage("Remapping fixed extent [%1] regions.", Utf8(m_fileName)));
    util::CRangeSet result;
    for (const util::rangeset_t& range : regions) {
        if (range.Begin() >= m_size) continue;
        result.Append(util::rangeset_t(range.Begin(), std::min(range.End(), m_size)));
    }
    trace.Ok();
    result.Normalize();
    return result;
}

// Flushes the files in disk order under the unit's lock. If one of them throws, those after it are
// not flushed by this call.
void CFixedVhdUnit::Flush() {
    synch::WSynchronize lock(m_lock);
    for (const vhd_extent_ptr_t& extent : m_extents)
        extent->GetFile()->Flush();
}

// Writes count zero bytes from the start of the file, in pieces of at most 4 MiB: 10 MiB go out as
// 4, 4 and 2. The progress object may be null; otherwise it is told the size of each piece, not
// the running total.
void ZeroDiskContent(const posix::posix_file_ptr_t& file, uint64_t count, IVhdCreationProgress* progress) {
    logging::dsk_section.Message("Zeroing disk content.");
    // The buffer is no larger than the content, so a small image costs little memory, and it has
    // at least one byte when count is 0.
    const std::vector<uint8_t> zeros(
        static_cast<size_t>(std::min(kZeroFillChunk, std::max<uint64_t>(count, 1))), 0);
    file->SetPosition(0);
    for (uint64_t done = 0; done < count;) {
        const uint64_t piece = std::min<uint64_t>(zeros.size(), count - done);
        file->Write(static_cast<size_t>(piece), zeros.data());
        done += piece;
        if (progress != nullptr) progress->OnBytesWritten(piece);
    }
}

// Writes the whole image out: zeros first, then the footer right behind them at offset capacity.
// An image interrupted during the fill therefore has no footer at its end yet.
void CreateFixedVhd(const util::str_t& path, const vhd_creation_spec_t& spec,
                    IVhdCreationProgress* progress) {
    logging::trace_t trace(logging::vhd_section,
                           FormatMessage("Creating fixed VHD '%1'. Capacity of the disk: '%2'.",
                                         path.GetUtf8String(), spec.capacity));
    try {
        // Built before the file is opened, so that a specification it rejects leaves the path
        // untouched.
        const auto footer =
            detail::vhd_footer_t::CreateFixed(spec.capacity, spec.geometry, spec.uniqueId, spec.timeStamp);
        // A refused open leaves the path as it was; a failure once the file is ours leaves nothing
        // there (a half-written image would hold the space and open as no disk).
        posix::new_file_t created(path, spec.capacity + detail::kVhdFooterSize);
        posix::CompleteCreation({&created}, [&] {
            ZeroDiskContent(created.File(), spec.capacity, progress);
            {
                // This object shares the open file with the creation, and the inner scope lets go
                // of it before the file is closed.
                const auto object = boost::make_shared<filesys::host_file_object_t>(path, created.File());
                logging::dsk_section.Message("Saving footer.");
                detail::SaveFooter(*footer, object, spec.capacity);
                // The creation returns with the image durable: a power loss after it never takes the footer.
                object->Flush();
            }
            created.Close();
        });
        trace.Ok();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to create fixed VHD ('%1').", path.GetUtf8String(), e);
    }
}

// Leaves the data file at full length, including room for a footer at its end, but puts the footer
// itself at offset 0 of a second file named after the first with ".footer" added.
void CreateFixedVhdWithVoidFooter(const util::str_t& path, const vhd_creation_spec_t& spec) {
    logging::trace_t trace(
        logging::vhd_section,
        FormatMessage("Creating fixed VHD (with void footer) '%1'. Capacity of the disk: '%2'.",
                      path.GetUtf8String(), spec.capacity));
    try {
        const auto footer =
            detail::vhd_footer_t::CreateFixed(spec.capacity, spec.geometry, spec.uniqueId, spec.timeStamp);
        // Both paths are open before either older file is emptied, so that a path that refuses
        // leaves both as they were; from then on a failure of either file leaves neither.
        const util::str_t footerPath(path.GetUtf8String() + ".footer");
        // The deferred start is what keeps an older file's content until CompleteCreation runs,
        // after both opens have succeeded.
        posix::new_file_t data(path, spec.capacity + detail::kVhdFooterSize, posix::new_file_mode_t::kReplace,
                               posix::new_file_start_t::kDeferred);
        posix::new_file_t footerFile(footerPath, kFooterFileSize, posix::new_file_mode_t::kReplace,
                                     posix::new_file_start_t::kDeferred);
        posix::CompleteCreation({&data, &footerFile}, [&] {
            // Nothing is written into the data file: its length comes from the preallocation, which
            // only logs a refusal and may reserve blocks without giving the length.
            data.GiveLength(spec.capacity + detail::kVhdFooterSize);
            logging::vhd_section.Message("Writting footer into external file.");
            {
                const auto object =
                    boost::make_shared<filesys::host_file_object_t>(footerPath, footerFile.File());
                detail::SaveFooter(*footer, object, 0);
            }
            footerFile.Close();
            data.Close();
        });
        trace.Ok();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to create fixed VHD ('%1').", path.GetUtf8String(), e);
    }
}

// Builds the image in a memory file that is returned to the caller. Only its length is set and the
// footer saved at offset capacity; no zeros are written, so the cost does not grow with the
// capacity as it does in CreateFixedVhd.
filesys::filesys_object_ptr_t CreateFixedVhdInMemory(const util::str_t& path,
                                                     const vhd_creation_spec_t& spec) {
    logging::trace_t trace(
        logging::vhd_section,
        FormatMessage("Creating fixed VHD (as sparse memory file) '%1'. Capacity of the disk: '%2'.",
                      path.GetUtf8String(), spec.capacity));
    try {
        const auto footer =
            detail::vhd_footer_t::CreateFixed(spec.capacity, spec.geometry, spec.uniqueId, spec.timeStamp);
        auto file = boost::make_shared<filesys::CSparseMemoryFileObject>(path.GetUtf16String());
        // The length includes the footer, which then fills exactly the last kVhdFooterSize bytes.
        file->ngiResize(spec.capacity + detail::kVhdFooterSize);
        logging::dsk_section.Message("Saving footer.");
        detail::SaveFooter(*footer, file, spec.capacity);
        trace.Ok();
        return file;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to create fixed VHD ('%1').", path.GetUtf8String(), e);
    }
}

}  // namespace disklib::vhd::fixed
