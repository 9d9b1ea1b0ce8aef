#include "disk/vhd/dyn_vhd_unit.h"

#include <algorithm>
#include <atomic>
#include <boost/make_shared.hpp>
#include <cstring>
#include <exception>
#include <iomanip>
#include <sstream>

#include "core/exc/not_impl_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "core/util/big_endian.h"
#include "core/util/little_endian.h"
#include "disk/ctk/ctp_changes_table.h"
#include "disk/ctk/params/hv_params.h"
#include "disk/vhd/fixed_vhd_unit.h"
#include "disk/vhd/log_formatted.h"
#include "fs/filesys/filesys_browser.h"
#include "fs/filesys/host_file_object.h"
#include "logging/log_section.h"
#include "logging/trace.h"
#include "options/context/common_lib_ctx.h"
#include "os/paths/path_text.h"
#include "threads/events/shutdown_event.h"
#include "threads/synch/synchronize.h"

namespace disklib::vhd::dyn {
namespace {

// Where the dynamic header keeps the parent's name and locators.
constexpr size_t kParentNameOffset = 64;
constexpr size_t kParentNameUnits = 256;
constexpr size_t kLocatorOffset = 576;
constexpr size_t kLocatorSize = 24;
constexpr int kLocatorCount = 8;
// A locator holds a path: more than this many bytes is damage, not a path.
constexpr uint32_t kMaxLocatorBytes = 65536;

std::atomic<uint64_t> g_cacheLimit{CDynVhdUnit::kCacheLimit};

std::string DynUtf8(const std::wstring& text) {
    return WideToUtf8NoThrow(text);
}

// UTF-16 code units, each widened to one character, up to the first zero unit.
std::wstring WidenUnits(const uint8_t* data, size_t units, bool bigEndian) {
    std::wstring text;
    for (size_t i = 0; i < units; ++i) {
        const uint16_t unit =
            bigEndian ? util::ReadBigEndian16(data + 2 * i) : util::ReadLittleEndian16(data + 2 * i);
        if (unit == 0) break;
        text.push_back(static_cast<wchar_t>(unit));
    }
    return text;
}

}  // namespace

uint64_t CDynVhdUnit::SetCacheLimit(uint64_t bytes) noexcept {
    return g_cacheLimit.exchange(bytes);
}

CDynVhdUnit::CDynVhdUnit(filesys::filesys_browser_ptr_t browser, filesys::filesys_object_ptr_t file,
                         const std::wstring& path)
    : m_browser(std::move(browser)),
      m_file(std::move(file)),
      m_fullPath(path),
      m_cacheLock(synch::CCriticalSection::Create()),
      m_ioLock(synch::CCriticalSection::Create()) {
    m_cacheLock->MarkHeldAs("dynamic VHD unit's block cache");
    m_ioLock->MarkHeldAs("dynamic VHD unit");
    const size_t slash = path.find_last_of(L"\\/");
    m_fileName = slash == std::wstring::npos ? path : path.substr(slash + 1);
    // Both footers are read: a crash inside a resize can leave the copy at offset 0 and the end footer
    // valid but different, and qemu goes by the copy at 0 while the end footer is ours. The one that
    // agrees with the header's entry count (the table is written so that the header always covers it)
    // wins; the other is written again from it on a writable open, so that both readers agree at once.
    uint32_t footerSize = 0;
    boost::shared_ptr<detail::vs_vhd_image_footer_t> end;
    boost::shared_ptr<detail::vs_vhd_image_footer_t> copy;
    std::exception_ptr endFailure;
    std::string endReason;
    std::string copyReason;
    try {
        end = detail::vs_vhd_image_footer_t::Load(m_file, footerSize, false);
    } catch (const std::exception& e) {
        endFailure = std::current_exception();
        endReason = e.what();
    }
    try {
        copy = detail::vs_vhd_image_footer_t::Load(m_file, footerSize, true);
    } catch (const std::exception& e) {
        copyReason = e.what();
    }
    // Each footer's header, checked against that footer and the file's size: a footer whose size the
    // header's table does not address describes no image this file holds.
    uint32_t headerSize = 0;
    std::exception_ptr headerFailure;
    const auto headerOf = [&](const boost::shared_ptr<detail::vs_vhd_image_footer_t>& f) {
        boost::shared_ptr<detail::vs_vhd_image_dyn_header_t> header;
        if (!f) return header;
        try {
            try {
                header = detail::vs_vhd_image_dyn_header_t::Load(m_file, *f, headerSize);
            } catch (const std::exception& e) {
                exc::RethrowWithTrace("Failed to load VHD dynamic header", e);
            }
        } catch (const std::exception&) {
            if (!headerFailure) headerFailure = std::current_exception();
        }
        return header;
    };
    const bool differ =
        end && copy && std::memcmp(end->Image().data(), copy->Image().data(), end->Image().size()) != 0;
    const auto endHeader = headerOf(end);
    const auto copyHeader = !end || differ ? headerOf(copy) : endHeader;
    if (!end && !copy) std::rethrow_exception(endFailure);
    if (!endHeader && !copyHeader) std::rethrow_exception(headerFailure);
    // The last finished step of a resize leaves the size an exact fit of the entries the header counts.
    const auto exact = [](const boost::shared_ptr<detail::vs_vhd_image_footer_t>& f,
                          const boost::shared_ptr<detail::vs_vhd_image_dyn_header_t>& h) {
        if (!h) return false;
        const uint64_t addressed = static_cast<uint64_t>(h->GetMaxTableEntries()) * h->GetBlockSize();
        return addressed - f->GetCurrentSize() < h->GetBlockSize();
    };
    bool fromCopy = false;
    if (!end) {
        // A crash while the footer at the end was being moved or rewritten leaves the copy at offset
        // 0, which every step keeps valid: the unit opens from it.
        logging::vhd_section.Warning(
            FormatMessage("VHD '%1': the footer at the end of the file is damaged (%2); opened from its "
                          "copy at offset 0.",
                          DynUtf8(m_fileName), endReason));
        fromCopy = true;
    } else if (!copy) {
        logging::vhd_section.Warning(FormatMessage(
            "VHD '%1': the footer copy at offset 0 is damaged (%2); opened from the footer at the end.",
            DynUtf8(m_fileName), copyReason));
        m_repairCopy = true;
    } else if (differ) {
        fromCopy = !endHeader || (!exact(end, endHeader) && exact(copy, copyHeader));
        const auto& taken = fromCopy ? copyHeader : endHeader;
        logging::vhd_section.Warning(FormatMessage(
            "VHD '%1': the footer at the end (disk size %2) and its copy at offset 0 (disk size %3) differ; "
            "the %4 agrees with the dynamic header's %5 entries of %6 bytes and is taken.",
            DynUtf8(m_fileName), end->GetCurrentSize(), copy->GetCurrentSize(),
            std::string(fromCopy ? "copy at offset 0" : "footer at the end"), taken->GetMaxTableEntries(),
            taken->GetBlockSize()));
        m_repairCopy = !fromCopy;
    }
    if (!(fromCopy ? copyHeader : endHeader)) std::rethrow_exception(headerFailure);
    m_header = boost::make_shared<CDynVhdHdr>();
    m_header->CopyFrom(*(fromCopy ? copyHeader : endHeader));
    m_batEntries = m_header->GetMaxTableEntries();
    m_blockSize = m_header->GetBlockSize();
    m_sectorsPerBlock = m_blockSize / detail::kVhdSectorSize;
    m_bitmapSize = CalcSectorBitmapSize(m_blockSize);
    m_footer = boost::make_shared<detail::vhd_footer_t>(fromCopy ? *copy : *end);
    m_virtualSize = m_footer->GetCurrentSize();
    m_diskType = m_footer->GetDiskType();
    if (m_diskType == detail::vhd_footer_t::kDiskTypeDifferencing) ReadParentLocators();

    m_batOffset = m_header->GetTableOffset();
    m_bat = CBatTab::Load(m_file, m_batOffset, m_batEntries);
    LoadExtents(*m_footer);
    if (fromCopy) RepairEndFooter();
    if (m_repairCopy) RepairFooterCopy();
}

void CDynVhdUnit::RepairFooterCopy() {
    if (!m_browser || m_browser->IsReadOnly()) return;
    // Made durable at once: until it is, qemu reads the image by the copy that was refused.
    detail::SaveFooter(*m_footer, m_file, 0);
    SyncFile(m_file);
    m_repairCopy = false;
    logging::vhd_section.Info(
        FormatMessage("VHD '%1': the footer copy at offset 0 was written again.", DynUtf8(m_fileName)));
}

void CDynVhdUnit::RepairEndFooter() {
    if (!m_browser || m_browser->IsReadOnly()) return;
    if (m_extents.size() != 1) {
        logging::vhd_section.Warning(
            FormatMessage("VHD '%1': stored in %2 files, its end footer is left as it is.",
                          DynUtf8(m_fileName), m_extents.size()));
        return;
    }
    // Written where the blocks the table names end (blocks a crash left unnamed are cut off), and made
    // durable before any write of this unit can allocate behind it.
    SaveTerminalFooter();
    SyncFile(m_file);
    logging::vhd_section.Info(
        FormatMessage("VHD '%1': the footer at the end of the file was written again.", DynUtf8(m_fileName)));
}

CDynVhdUnit::~CDynVhdUnit() {
    try {
        // A unit opened read-only has nothing to flush, and an fsync of its files would only cost a
        // round trip to the disk at every close.
        if (!m_browser || !m_browser->IsReadOnly()) Flush();
        if (m_repairFooterOnClose) SaveTerminalFooter();
    } catch (const std::exception& e) {
        logging::dsk_section.ErrorFmt("Dynamic disk unit: cleanup: error: \"%1\"", std::string(e.what()));
    }
}

void CDynVhdUnit::ReadParentLocators() {
    const uint8_t* header = m_header->Image().data();
    m_parentPath = WidenUnits(header + kParentNameOffset, kParentNameUnits, true);
    m_parentName = m_parentPath;
    const uint64_t fileSize = m_file->GetSize();
    for (int j = 0; j < kLocatorCount; ++j) {
        const uint8_t* entry = header + kLocatorOffset + kLocatorSize * j;
        const std::string code(reinterpret_cast<const char*>(entry), 4);
        if (code != "W2ku" && code != "W2ru") continue;
        const uint32_t length = util::ReadBigEndian32(entry + 8);
        const uint64_t offset = util::ReadBigEndian64(entry + 16);
        // The locator comes from the file: its length and place are checked before anything is read.
        if (length % 2 != 0 || length > kMaxLocatorBytes || offset > fileSize || length > fileSize - offset)
            throw exc::runtime_exc_t(
                "Dynamic unit: parent locator %1 (%2 bytes at %3) does not lie inside the file.", j, length,
                offset);
        std::vector<uint8_t> data(length);
        // A locator of no bytes names nothing; the file is not handed an empty read without a buffer.
        if (length != 0 && m_file->DoRead(offset, data.data(), length) != length)
            throw exc::runtime_exc_t("Dynamic unit: parent locator %1 could not be read.", j);
        (code == "W2ku" ? m_parentPath : m_parentRelativePath) = WidenUnits(data.data(), length / 2, false);
        if (code == "W2ku") m_parentAbsoluteLocator = m_parentPath;
    }
}

void CDynVhdUnit::LoadExtents(const detail::vhd_footer_t& baseFooter) {
    synch::WSynchronize lock(m_ioLock);
    const uint64_t stride = static_cast<uint64_t>(m_bitmapSize) + m_blockSize;
    const uint64_t baseSize = m_file->GetSize();
    const detail::SBatStats stats = m_bat->GetStats(stride, baseSize);
    const uint64_t allData = stats.allocatedCount * stride;
    uint64_t counted = stats.countBelowLimit * stride;
    const std::wstring base = GetExtentBaseName(m_fullPath);
    m_extents.push_back(boost::make_shared<CVhdExtent>(m_file, m_fullPath, baseSize, 0));
    if (counted == 0) return;
    uint64_t start = baseSize;
    for (int n = 1; n <= kMaxVhdExtentFiles && counted < allData; ++n) {
        const std::wstring name = GetExtentFileName(base, n);
        if (m_browser->GetItemType(name) != filesys::filesys_browser_i::kItemFile)
            throw exc::runtime_exc_t("disk image extent file \"%1\" not found", DynUtf8(name));
        const filesys::filesys_object_ptr_t file =
            m_browser->OpenFileByFullPath(name, m_browser->IsReadOnly());
        if (!file) throw exc::runtime_exc_t("disk image extent file \"%1\" not found", DynUtf8(name));
        const uint64_t size = file->GetSize();
        const uint64_t rem = size % stride;
        if (rem == 0) {
            counted += size;
        } else if (rem == 511 || rem == 512) {
            uint32_t footerSize = 0;
            const auto copy = detail::vs_vhd_image_footer_t::Load(file, footerSize, false);
            if (std::memcmp(copy->Image().data(), baseFooter.Image().data(),
                            detail::vhd_footer_t::kIdentityBytes) != 0)
                throw exc::runtime_exc_t("disk image extent file \"%1\" footer mismatches with base footer",
                                         DynUtf8(name));
            if (stats.allocatedCount > 0 && stats.highestBlockOffset + stride > start + size)
                throw exc::runtime_exc_t("internal parsing error at disk image extent file \"%1\"",
                                         DynUtf8(name));
            counted += size - detail::kVhdFooterSize;
        } else {
            throw exc::runtime_exc_t("disk image extent file \"%1\" has invalid size", DynUtf8(name));
        }
        m_extents.push_back(boost::make_shared<CVhdExtent>(file, name, size, start));
        start += size;
    }
}

uint64_t CDynVhdUnit::GetBatEnd() {
    const uint32_t bytes = m_batEntries * 4u;
    return m_batOffset + (static_cast<uint64_t>(bytes) + 511) / 512 * 512;
}

dyn_block_ptr_t CDynVhdUnit::GetBlock(uint32_t index, bool allocate) {
    {
        synch::WSynchronize lock(m_cacheLock);
        if (!m_bat->IsAllocated(index)) {
            if (!allocate) return {};
            AddImageBlock(index);
        }
    }
    return AddCacheBlock(index);
}

dyn_block_ptr_t CDynVhdUnit::AddCacheBlock(uint32_t index) {
    // The bitmap is read without the cache lock, which then holds only memory work: a read of a file
    // object below may come from a layer that waits (a device whose reads are asynchronous beneath),
    // and other threads' reads go on meanwhile. Another thread may cache the same block, which is
    // then the one kept; where the cache was emptied, dirty bitmaps may have gone to the file during
    // the read, so it is read again.
    for (;;) {
        filesys::filesys_object_ptr_t file;
        uint64_t fileOffset = 0;
        uint64_t generation = 0;
        {
            synch::WSynchronize lock(m_cacheLock);
            if (!m_bat->IsAllocated(index)) return {};
            const auto it = m_cache.find(index);
            if (it != m_cache.end()) return it->second;
            if (m_cacheBytes >= g_cacheLimit.load()) ClearCache();
            const uint64_t position = m_bat->GetBlockOffset(index);
            const uint64_t stride = static_cast<uint64_t>(m_bitmapSize) + m_blockSize;
            // The entry comes from the file: bitmap and data must lie past the table and inside one
            // extent. The extents change only in AddImageBlock, which runs under the cache lock as
            // well: reading them here without the I/O lock keeps the lock order (I/O lock first) of
            // the writes.
            vhd_extent_ptr_t holder;
            if (position >= GetBatEnd()) {
                for (const vhd_extent_ptr_t& extent : m_extents)
                    if (extent->start <= position && position < extent->end &&
                        stride <= extent->end - position) {
                        holder = extent;
                        break;
                    }
            }
            if (!holder || !holder->GetFile())
                throw exc::runtime_exc_t(
                    "Dynamic unit: add cache block: extent didn't found (block %1 at %2)", index, position);
            file = holder->GetFile();
            fileOffset = position - holder->start;
            generation = m_cacheGeneration;
        }
        const auto block = boost::make_shared<CDynVhdBlock>(fileOffset, file, m_bitmapSize);
        synch::WSynchronize lock(m_cacheLock);
        if (generation != m_cacheGeneration) continue;
        const auto [cached, added] = m_cache.emplace(index, block);
        if (added) m_cacheBytes += kCachedBlockOverhead + m_bitmapSize;
        return cached->second;
    }
}

void CDynVhdUnit::ClearCache() {
    synch::WSynchronize lock(m_cacheLock);
    ++m_cacheGeneration;
    WriteBackDescriptions();
    m_cache.clear();
    m_cacheBytes = 0;
}

void CDynVhdUnit::WriteBackDescriptions() {
    synch::WSynchronize lock(m_cacheLock);
    const bool dirty = !m_pendingBatSectors.empty() ||
                       std::any_of(m_cache.begin(), m_cache.end(),
                                   [](const auto& cached) { return cached.second->IsDirty(); });
    if (!dirty) return;
    // A set bit or a table entry says that data is there: it reaches the file only once the data it
    // describes (and, for a new block, its zero bitmap and the footer past it) is durable, so that a
    // crash never leaves a description of bytes the disk lost.
    for (const vhd_extent_ptr_t& extent : m_extents)
        SyncFile(extent->GetFile());
    for (auto& [index, block] : m_cache)
        block->WriteBack();
    while (!m_pendingBatSectors.empty()) {
        SaveBatSector(*m_pendingBatSectors.begin() * kEntriesPerSector);
        m_pendingBatSectors.erase(m_pendingBatSectors.begin());
    }
}

void CDynVhdUnit::AddImageBlock(uint32_t index) {
    try {
        synch::WSynchronize lock(m_ioLock);
        if (index >= m_batEntries) throw exc::runtime_exc_t("input offset exceeds disk size");
        if (m_bat->IsAllocated(index)) return;
        const vhd_extent_ptr_t last = m_extents.back();
        const filesys::filesys_object_ptr_t file = last->GetFile();
        const uint64_t n = static_cast<uint64_t>(m_blockSize) + m_bitmapSize;
        const uint64_t fileSize = file->GetSize();
        if (fileSize < detail::kVhdFooterSize) throw exc::runtime_exc_t("unexpected write error");
        const uint64_t pos = fileSize - detail::kVhdFooterSize;
        const uint64_t sector = (last->start + pos) / detail::kVhdSectorSize;
        if (sector >= CBatTab::kUnallocated)
            throw exc::runtime_exc_t("The new block at %1 lies beyond what a BAT entry can address.",
                                     last->start + pos);
        // The footer past the new block goes first, so that the file ends with a valid footer after
        // every step a kill can stop at. Then only the bitmap: it covers the old footer (a bitmap is
        // whole sectors), and the block's data lies wholly past the old end of the file, so the data
        // is a hole that reads as zeros. Zeroing the data as well would put the bytes of every
        // allocating write on disk twice, the data following right after.
        detail::SaveFooter(*m_footer, file, pos + n);
        const std::vector<uint8_t> zeros(m_bitmapSize, 0);
        if (file->DoWrite(pos, zeros.data(), m_bitmapSize) != m_bitmapSize)
            throw exc::runtime_exc_t("unexpected write error");
        // The entry reaches the file at the next flush, after an fsync of block and footer
        // (WriteBackDescriptions): a crash before it leaves an unused block, never an entry without
        // its block. Until then the table in memory serves this unit's reads.
        m_bat->Set(index, static_cast<uint32_t>(sector));
        m_pendingBatSectors.insert(index / kEntriesPerSector);
        last->size = file->GetSize();
        last->end = last->start + last->size;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Dynamic unit: add image block: %1", std::string(e.what()), e);
    }
}

void CDynVhdUnit::SaveBatSector(uint32_t index) {
    const uint64_t first = index / kEntriesPerSector * kEntriesPerSector;
    uint8_t sector[512] = {};
    for (uint64_t i = first; i < first + kEntriesPerSector && i < m_batEntries; ++i)
        util::WriteBigEndian32(sector + (i - first) * 4, m_bat->Get(i));
    detail::WriteWhole(m_extents.front()->GetFile(), m_batOffset + first * 4, sector, sizeof(sector));
}

uint32_t CDynVhdUnit::ReadSectors(uint64_t offset, uint8_t* buffer, uint32_t length, CVhdSectorMap* map,
                                  const vhd_async_task_ptr_t& task) {
    if (offset >= m_virtualSize) return 0;
    const uint64_t end = std::min<uint64_t>(offset + length, m_virtualSize);
    uint64_t sectors = (end - offset + detail::kVhdSectorSize - 1) / detail::kVhdSectorSize;
    if (map != nullptr) sectors = std::min<uint64_t>(sectors, map->GetCount());
    const bool differencing = m_diskType != detail::vhd_footer_t::kDiskTypeDynamic;
    uint64_t result = 0;
    uint64_t j = 0;  // request sector
    while (j < sectors) {
        const uint64_t position = offset + j * detail::kVhdSectorSize;
        const auto b = static_cast<uint32_t>(position / m_blockSize);
        const uint64_t s0 = position % m_blockSize / detail::kVhdSectorSize;
        const uint64_t inBlock = std::min<uint64_t>(m_sectorsPerBlock - s0, sectors - j);
        const dyn_block_ptr_t block = GetBlock(b, false);
        if (!block && differencing) {
            j += inBlock;
            continue;
        }
        // Runs inside this block: kind 1 read from the file, kind 2 zero fill, kind 0 left alone
        // (supplied already, or the parent's to supply).
        const auto kindOf = [&](uint64_t k) {
            if (map != nullptr && map->IsSet(j + k)) return 0;
            if (block && block->IsSectorPresent(s0 + k)) return 1;
            return differencing ? 0 : 2;
        };
        uint64_t k = 0;
        while (k < inBlock) {
            const int kind = kindOf(k);
            const uint64_t first = k++;
            if (kind == 0) continue;
            while (k < inBlock && kindOf(k) == kind)
                ++k;
            const uint64_t count = k - first;
            if (map != nullptr) map->SetRange(j + first, count);
            uint8_t* target = buffer + (j + first) * detail::kVhdSectorSize;
            // The last sector of a request that stops at the virtual size may be cut short.
            const uint64_t bytes =
                std::min<uint64_t>(count * detail::kVhdSectorSize,
                                   static_cast<uint64_t>(length) - (j + first) * detail::kVhdSectorSize);
            if (kind == 2) {
                std::memset(target, 0, bytes);
            } else {
                const uint64_t filePosition =
                    block->GetFileOffset() + m_bitmapSize + (s0 + first) * detail::kVhdSectorSize;
                if (task) {
                    auto adaptor =
                        boost::make_shared<CVhdDiskAsyncIoTaskAdaptor>(filePosition, bytes, target, task);
                    try {
                        block->GetFile()->ReadAsync(filePosition, target, static_cast<uint32_t>(bytes),
                                                    adaptor);
                    } catch (...) {
                        task->Silence();
                        throw;
                    }
                } else {
                    // No lock of the unit's: the file object reads at its own offset, and the disk's
                    // lock keeps writes out meanwhile.
                    if (block->GetFile()->DoRead(filePosition, target, static_cast<uint32_t>(bytes)) != bytes)
                        throw exc::runtime_exc_t("dynamic unit: unexpected error at read operation");
                }
            }
            result += bytes;
        }
        j += inBlock;
    }
    return static_cast<uint32_t>(result);
}

uint32_t CDynVhdUnit::Read(uint64_t offset, void* buffer, uint32_t length, CVhdSectorMap* map) {
    return ReadSectors(offset, static_cast<uint8_t*>(buffer), length, map, {});
}

uint32_t CDynVhdUnit::ReadAsync(uint64_t offset, void* buffer, uint32_t length, CVhdSectorMap* map,
                                const vhd_async_task_ptr_t& task) {
    return ReadSectors(offset, static_cast<uint8_t*>(buffer), length, map, task);
}

uint32_t CDynVhdUnit::Write(uint64_t offset, const void* data, uint32_t length) {
    synch::WSynchronize lock(m_ioLock);
    RequireNoFailedFlush();
    if (offset >= m_virtualSize) return 0;
    uint64_t remaining = std::min<uint64_t>(length, m_virtualSize - offset);
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint64_t result = 0;
    while (remaining > 0) {
        const auto b = static_cast<uint32_t>(offset / m_blockSize);
        const uint64_t o = offset % m_blockSize / detail::kVhdSectorSize * detail::kVhdSectorSize;
        const uint64_t chunk = std::min<uint64_t>(m_blockSize - o, remaining);
        const bool zeros = std::all_of(bytes, bytes + chunk, [](uint8_t c) { return c == 0; });
        if (!(zeros && !m_bat->IsAllocated(b) && !m_allocateOnZeroWrite)) {
            const dyn_block_ptr_t block = GetBlock(b, true);
            if (!block) throw exc::runtime_exc_t("dynamic unit: unexpected error at write operation");
            if (block->GetFile()->DoWrite(block->GetFileOffset() + m_bitmapSize + o, bytes,
                                          static_cast<uint32_t>(chunk)) != chunk)
                throw exc::runtime_exc_t("dynamic unit: failed to write data into the file");
            block->MarkSectors(o / detail::kVhdSectorSize, chunk / detail::kVhdSectorSize);
        }
        offset += chunk;
        bytes += chunk;
        remaining -= chunk;
        result += chunk;
    }
    return static_cast<uint32_t>(result);
}

void CDynVhdUnit::Flush() {
    synch::WSynchronize ioLock(m_ioLock);
    RequireNoFailedFlush();
    // Data, new blocks and their footer are made durable first, then the bitmaps and entries that
    // describe them are written and made durable in turn: two fsyncs a flush, whatever the number
    // of writes since the last one.
    ClearCache();
    for (const vhd_extent_ptr_t& extent : m_extents)
        SyncFile(extent->GetFile());
}

void CDynVhdUnit::SyncFile(const filesys::filesys_object_ptr_t& file) {
    try {
        file->Flush();
    } catch (const std::exception&) {
        // Linux reports a failed writeback once and may drop the pages it could not write: a later
        // fsync that succeeds says nothing of them, so no later flush of this unit may claim them.
        m_flushFailed = true;
        throw;
    }
}

void CDynVhdUnit::RequireNoFailedFlush() const {
    if (m_flushFailed)
        throw exc::runtime_exc_t(
            "Dynamic VHD '%1': an earlier flush failed, so what was written since the last good flush may "
            "be lost; the image must be reopened before it is written or flushed again.",
            DynUtf8(m_fileName));
}

vhd_creation_spec_t CDynVhdUnit::GetScheme() {
    return vhd_creation_spec_t::MakeDynamic(m_footer->GetUniqueId(), m_virtualSize, m_footer->GetTimeStamp(),
                                            m_footer->GetGeometry(), m_blockSize);
}

boost::shared_ptr<SVhdUnitInfo> CDynVhdUnit::GetUnitInfo() {
    auto info = boost::make_shared<SVhdUnitInfo>();
    info->diskType = static_cast<int32_t>(m_diskType);
    info->size = m_virtualSize;
    info->path = m_fullPath;
    const size_t slash = m_parentPath.rfind(L'/');
    info->parentFileName = slash == std::wstring::npos ? m_parentPath : m_parentPath.substr(slash + 1);
    info->parentAbsolutePath = m_parentPath;
    info->parentRelativePath = m_parentRelativePath;
    info->parentName = m_parentName;
    info->parentAbsoluteLocator = m_parentAbsoluteLocator;
    return info;
}

std::string CDynVhdUnit::DumpInfo() {
    const std::string dashes(79, '-');
    std::ostringstream out;
    out << dashes << "\n Info\n"
        << dashes << "\n Disk type                : Dynamic\n"
        << " Disk block size          : " << m_blockSize << "\n"
        << " Disk data block count    : " << m_batEntries << "\n"
        << " Disk logical sector size : 512\n"
        << detail::FooterToString(*m_footer) << dashes << "\n Block Allocation Table (BAT) Region\n";
    for (int i = 0; i < 40; ++i)
        out << (i == 0 ? "-" : " -");
    out << "\n Data blocks:\n";
    for (uint32_t i = 0; i < m_batEntries; ++i) {
        const bool present = m_bat->IsAllocated(i);
        out << "   " << std::setw(8) << std::setfill(' ') << std::dec << i << "  " << std::setw(16)
            << std::setfill('0') << std::hex << (present ? m_bat->GetBlockOffset(i) : 0) << std::dec << "  "
            << (present ? "(fully present)" : "(not present)") << "\n";
    }
    return out.str();
}

void CDynVhdUnit::MarkAllocatedBlocks(const ctk::CBlocksBitMaskRangeMarker::ptr_t& marker) {
    for (uint32_t i = 0; i < m_batEntries; ++i)
        if (m_bat->IsAllocated(i)) marker->MarkRange(static_cast<uint64_t>(i) * m_blockSize, m_blockSize);
}

void CDynVhdUnit::UpdateCtkMatrix(const ctk::CBlocksBitMaskRangeMarker::ptr_t& marker,
                                  const boost::shared_ptr<ctk::spec::CVhdFileCtkParams>& params,
                                  const boost::shared_ptr<io::CCoutMultiplexor>& notifier) {
    logging::vhd_section.Info(FormatMessage("Updating CTK matrix for dynamic VHD '%1'.", GetName()));
    if (!params) {
        MarkAllocatedBlocks(marker);
        return;
    }
    if (!params->IsChanged()) {
        logging::vhd_section.Info(
            1, FormatMessage("VHD '%1' was not changed since the last backup.", GetName()));
        return;
    }
    const ctk::detail::CCtpChangesTable::ptr_t table =
        ctk::detail::TryLoadCtpChangesTableNotify(ctk::detail::MakeCtpFileRefs(*params), notifier);
    for (uint32_t i = 0; i < m_batEntries; ++i) {
        if (!m_bat->IsAllocated(i)) continue;
        const uint64_t diskOffset = static_cast<uint64_t>(i) * m_blockSize;
        // A block the table cannot speak for is taken as changed whole.
        if (!table || !table->EnumChangedAreasWrap(diskOffset, m_bat->GetBlockOffset(i) + m_bitmapSize,
                                                   m_blockSize, marker))
            marker->MarkRange(diskOffset, m_blockSize);
    }
}

uint32_t CDynVhdUnit::CalcSectorBitmapSize(uint32_t blockSize) {
    const uint32_t sectors = blockSize / detail::kVhdSectorSize;
    return ((sectors + 7) / 8 + 511) / 512 * 512;
}

void CDynVhdUnit::GetLayout(std::vector<CBatTab::run_t>& out, uint64_t blockSize) {
    if (blockSize == 0) throw exc::runtime_exc_t("Invalid block size: '%1'.", blockSize);
    std::vector<CBatTab::run_t> runs;
    {
        synch::WSynchronize lock(m_ioLock);
        m_bat->GetAllocatedRuns(runs);
    }
    if (blockSize == m_blockSize) {
        out.insert(out.end(), runs.begin(), runs.end());
        return;
    }
    // Runs are converted one by one; neighbours may overlap once expressed in a larger block.
    for (const CBatTab::run_t& run : runs) {
        const uint64_t start = run.first * m_blockSize;
        const uint64_t end = std::min((run.first + run.second) * m_blockSize, m_virtualSize);
        if (end <= start) continue;
        const uint64_t first = start / blockSize;
        out.emplace_back(first, end / blockSize - first + (end % blockSize != 0 ? 1 : 0));
    }
}

bool CDynVhdUnit::AllocateLayoutBlocks(uint32_t bitmapSize, uint64_t blockSize,
                                       const detail::vhd_scheme_ptr_t& scheme, uint64_t footerPosition,
                                       uint64_t& newFooterPosition, CBatTab& bat) {
    const uint64_t stride = static_cast<uint64_t>(bitmapSize) + blockSize;
    // Every run is checked against the table first, so a bad layout changes nothing.
    for (const auto& [first, count] : scheme->GetLayout()) {
        if (count == 0) continue;
        if (first >= bat.GetCount()) bat.Get(first);
        if (count > bat.GetCount() - first) bat.Get(bat.GetCount());
    }
    uint64_t position = footerPosition;
    uint64_t allocated = 0;
    for (const auto& [first, count] : scheme->GetLayout()) {
        for (uint64_t index = first; index < first + count; ++index) {
            if (bat.IsAllocated(index)) continue;
            const uint64_t sector = (position + detail::kVhdSectorSize - 1) / detail::kVhdSectorSize;
            if (sector >= CBatTab::kUnallocated)
                throw exc::runtime_exc_t(
                    "Block ID '%1' cannot be placed at sector '%2': out of the BAT's range.", index, sector);
            bat.Set(index, static_cast<uint32_t>(sector));
            position = sector * detail::kVhdSectorSize + stride;
            ++allocated;
        }
    }
    if (allocated == 0) {
        logging::vhd_section.Info("All blocks for the specified extent already allocated.");
        newFooterPosition = footerPosition;
        return false;
    }
    logging::vhd_section.Info(FormatMessage(
        "It is required to allocate '%1' new blocks to replicate content of the VHD.", allocated));
    newFooterPosition = position;
    return true;
}

uint64_t CDynVhdUnit::GetBlocksAreaEnd() const {
    const uint64_t tableEnd = m_batOffset + (static_cast<uint64_t>(m_batEntries) * 4 + 511) / 512 * 512;
    uint64_t highest = 0;
    // An entry inside the table's own area is damage: the footer never goes over the table.
    if (m_bat->GetMaxOffset(highest))
        return std::max(tableEnd, highest + static_cast<uint64_t>(m_bitmapSize) + m_blockSize);
    return tableEnd;
}

void CDynVhdUnit::RequireSingleFile(const char* operation) const {
    if (m_extents.size() != 1)
        throw exc::runtime_exc_t("VHD: %1 is not supported for a unit stored in %2 files.",
                                 std::string(operation), m_extents.size());
}

void CDynVhdUnit::RefreshBaseExtent() {
    const vhd_extent_ptr_t& base = m_extents.front();
    base->size = m_file->GetSize();
    base->end = base->start + base->size;
}

void CDynVhdUnit::Compact(uint64_t& footerPosition) {
    synch::WSynchronize lock(m_ioLock);
    RequireSingleFile("compaction");
    const uint64_t size = m_file->GetSize();
    if (size < detail::kVhdFooterSize)
        throw exc::runtime_exc_t("Dynamic VHD is corrupted: the file holds %1 bytes, less than a footer.",
                                 size);
    const uint64_t current = size - detail::kVhdFooterSize;
    const uint64_t end = GetBlocksAreaEnd();
    if (end == current) {
        logging::vhd_section.Info(FormatMessage("VHD already compacted. Current footer pos: '%1'.", current));
        footerPosition = current;
        return;
    }
    logging::vhd_section.Info(FormatMessage(
        "VHD file should be compacted. Current footer pos: '%1', new footer pos: '%2'.", current, end));
    detail::SaveFooter(*m_footer, m_file, end);
    m_file->DoResize(end + detail::kVhdFooterSize);
    RefreshBaseExtent();
    footerPosition = end;
    logging::vhd_section.Info("VHD is compacted.");
}

void CDynVhdUnit::ExpandExtent(uint64_t footerPosition, uint64_t newFooterPosition, const CBatTab& bat) {
    synch::WSynchronize lock(m_ioLock);
    RequireSingleFile("extent expansion");
    if (newFooterPosition < footerPosition)
        throw exc::runtime_exc_t("VHD: cannot expand extent from '%1' back to '%2'.", footerPosition,
                                 newFooterPosition);
    logging::vhd_section.Info(FormatMessage("Expanding extent from current footer pos '%1' to '%2'.",
                                            footerPosition, newFooterPosition));
    detail::CFooterMoveGuard guard(true, footerPosition, m_footer, m_file);
    // The footer at the new end first (the blocks between are a hole that reads as zeros), so the
    // file ends with a valid footer at every step; then the old one becomes the zero bitmap of the
    // first new block. The table names the blocks only once both are durable.
    detail::SaveFooter(*m_footer, m_file, newFooterPosition);
    m_file->DoResize(newFooterPosition + detail::kVhdFooterSize);
    detail::ClearFooterArea(m_file, footerPosition);
    SyncFile(m_file);
    bat.Save(m_file, m_batOffset);
    guard.Dismiss();
    RefreshBaseExtent();
}

void CDynVhdUnit::SaveTerminalFooter() {
    const std::string name = DynUtf8(m_fileName);
    try {
        synch::WSynchronize lock(m_ioLock);
        logging::trace_t trace(logging::vhd_section,
                               FormatMessage("Saving/repairing terminal footer for unit '%1'.", name));
        if (posix::GetApplicationShutdownEvent().IsSignalled())
            throw exc::runtime_exc_t("Application shutdown flag is switched on.");
        RequireSingleFile("saving the terminal footer");
        const uint64_t end = GetBlocksAreaEnd();
        const uint64_t size = m_file->GetSize();
        logging::vhd_section.Info(FormatMessage("Blocks area EOF: '%1'. File size: '%2'.", end, size));
        if (end > size)
            throw exc::runtime_exc_t(
                "Dynamic VHD is corrupted: size of the file '%1' is less than the size of "
                "area required to store data blocks ('%2').",
                size, end);
        logging::vhd_section.Info(FormatMessage("Saving footer at offset '%1'.", end));
        detail::SaveFooter(*m_footer, m_file, end);
        // Slack after the blocks would leave the footer short of the file's end: cut it, as compaction does.
        if (size > end + detail::kVhdFooterSize) m_file->DoResize(end + detail::kVhdFooterSize);
        RefreshBaseExtent();
        m_repairFooterOnClose = false;
        trace.Done(FormatMessage("Terminal footer has been repaired. Unit: '%1'.", name));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to save terminal footer. Unit: '%1'.", name, e);
    }
}

void CDynVhdUnit::DisableFooterRepair() {
    if (!m_repairFooterOnClose) return;
    logging::vhd_section.Info(
        FormatMessage("Disabling repair of the fin. footer ('%1').", DynUtf8(m_fileName)));
    m_repairFooterOnClose = false;
}

void CDynVhdUnit::ChangeLayout(const detail::vhd_scheme_ptr_t& scheme) {
    try {
        RequireNoFailedFlush();
        if (!scheme) throw exc::runtime_exc_t("No VHD scheme to change the layout to.");
        if (scheme->IsFixed())
            throw exc::runtime_exc_t("Failed to change layout of the fixed disk to dynamic.");
        if (m_virtualSize < scheme->GetCapacity())
            ResizeUnit(scheme->GetCapacity());
        else if (m_virtualSize > scheme->GetCapacity())
            logging::vhd_section.Warning(
                "VHD: Disk truncation was not performed to prevent data loss (bug work-around)");
        uint64_t footerPosition = 0;
        Compact(footerPosition);
        synch::WSynchronize lock(m_ioLock);
        const bat_ptr_t copy = m_bat->Clone();
        uint64_t newFooterPosition = footerPosition;
        if (AllocateLayoutBlocks(m_bitmapSize, m_blockSize, scheme, footerPosition, newFooterPosition,
                                 *copy)) {
            ExpandExtent(footerPosition, newFooterPosition, *copy);
            m_bat = copy;
        }
        Flush();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to change layout of the dynamic disk '%1'.", GetName(), e);
    }
}

namespace {

// Sectors of the file in use, as disjoint runs [first, end). Replaces a bit per sector of all the
// space a table entry can address, which would cost 512 MiB on every resize.
class used_sectors_t {
public:
    void Add(uint64_t first, uint64_t count) {
        if (count == 0) return;
        uint64_t end = first + count;
        auto it = m_runs.upper_bound(first);
        if (it != m_runs.begin() && std::prev(it)->second >= first) {
            --it;
            first = it->first;
            end = std::max(end, it->second);
            it = m_runs.erase(it);
        }
        while (it != m_runs.end() && it->first <= end) {
            end = std::max(end, it->second);
            it = m_runs.erase(it);
        }
        m_runs.emplace(first, end);
    }
    // The first free run of count sectors at candidate start + n x step, below limit.
    bool FindFree(uint64_t start, uint64_t step, uint64_t count, uint64_t limit, uint64_t& found) const {
        uint64_t candidate = start;
        while (candidate < limit && count <= limit - candidate) {
            auto it = m_runs.upper_bound(candidate);
            if (it != m_runs.begin() && std::prev(it)->second > candidate) {
                candidate = NextCandidate(std::prev(it)->second, start, step);
                continue;
            }
            if (it != m_runs.end() && it->first < candidate + count) {
                candidate = NextCandidate(it->second, start, step);
                continue;
            }
            found = candidate;
            return true;
        }
        return false;
    }

private:
    static uint64_t NextCandidate(uint64_t atLeast, uint64_t start, uint64_t step) {
        if (atLeast <= start) return start;
        return start + (atLeast - start + step - 1) / step * step;
    }
    std::map<uint64_t, uint64_t> m_runs;
};

const char* AlignmentText(int kind) {
    switch (kind) {
        case 0:
            return "not detected, 512b assumed";
        case 1:
            return "512b-aligned";
        case 2:
            return "4k-aligned";
        case 3:
            return "mixed";
        default:
            return "unknown";
    }
}

}  // namespace

void CDynVhdUnit::ResizeUnit(uint64_t newSize) {
    try {
        synch::WSynchronize lock(m_ioLock);
        RequireNoFailedFlush();
        // The size may come from backup metadata: it is checked before anything is written.
        if (newSize == 0 || newSize > ~uint64_t{0} - m_blockSize)
            throw exc::runtime_exc_t("VHD: invalid new size '%1'.", newSize);
        const uint64_t rounded = (newSize + m_blockSize - 1) / m_blockSize * m_blockSize;
        if (rounded == m_virtualSize) return;
        if (rounded / m_blockSize >= CBatTab::kUnallocated)
            throw exc::runtime_exc_t("VHD: the new size '%1' needs too many blocks.", rounded);
        RequireSingleFile("resize");
        logging::vhd_section.Info(
            FormatMessage("VHD dyn. disk unit '%1' resize requested: oldSize = %2, newSize = %3",
                          DynUtf8(m_fileName), m_virtualSize, rounded));
        int kind = m_bat->GetAlignmentKind();
        logging::vhd_section.Info(FormatMessage("VHD alignment detected: %1", AlignmentText(kind)));
        if (kind != 2) kind = 1;
        // Cached bitmaps go back to their blocks before any block moves.
        ClearCache();

        const auto newCount = static_cast<uint32_t>(rounded / m_blockSize);
        const uint64_t sector = detail::kVhdSectorSize;
        const uint64_t tableSector = m_batOffset / sector;
        const uint64_t b = m_bitmapSize / sector;
        const uint64_t k = m_blockSize / sector + b;
        uint64_t oldTableSectors = (static_cast<uint64_t>(m_batEntries) * 4 + sector - 1) / sector;
        uint64_t newTableSectors = (static_cast<uint64_t>(newCount) * 4 + sector - 1) / sector;
        if (kind == 2) {
            oldTableSectors = (tableSector + oldTableSectors + 7) / 8 * 8 - tableSector;
            newTableSectors = (tableSector + newTableSectors + 7) / 8 * 8 - tableSector;
        }
        const bat_ptr_t bat = m_bat->Clone();
        bat->Resize(newCount);

        // A crash may stop the resize after any write. The steps are ordered so that the file then
        // holds a valid footer at its end or at offset 0 that agrees with the header and the table
        // on disk, and every entry names a block that is durable where it points: blocks are copied
        // away and made durable before an entry names their new place, the entries are rewritten
        // before the grown table covers the old places, and the header's entry count always covers
        // the size a footer on disk declares. The end footer is rewritten in place, after the copy at
        // offset 0 that can stand in for it is durable.
        const uint64_t fileSize = m_file->GetSize();
        if (fileSize < tableSector * sector + oldTableSectors * sector + detail::kVhdFooterSize)
            throw exc::runtime_exc_t("VHD: the file holds %1 bytes, too few for its table and footer.",
                                     fileSize);
        uint64_t footerPosition = fileSize - detail::kVhdFooterSize;
        used_sectors_t used;
        used.Add(0, 3);
        used.Add(tableSector, oldTableSectors);
        for (uint32_t i = 0; i < m_batEntries; ++i)
            if (m_bat->IsAllocated(i)) used.Add(m_bat->Get(i), k);
        used.Add(tableSector, newTableSectors);
        // A moved block never lands on the footer the file ends with.
        used.Add(footerPosition / sector, 1);

        std::vector<uint32_t> colliding;
        for (uint32_t i = 0; i < newCount; ++i) {
            if (!bat->IsAllocated(i)) continue;
            const uint64_t e = bat->Get(i);
            if ((e < tableSector && tableSector < e + k) ||
                (tableSector <= e && e < tableSector + newTableSectors))
                colliding.push_back(i);
        }
        const bat_ptr_t moved = m_bat->Clone();
        bool extended = false;
        std::vector<uint8_t> data;
        for (const uint32_t index : colliding) {
            const uint64_t from = bat->Get(index);
            // The old place stays taken: the table on disk names it until the copy is durable.
            uint64_t to = 0;
            if (!used.FindFree(kind == 2 ? 8 - b % 8 : 0, kind == 2 ? 8 : 1, k, CBatTab::kUnallocated, to))
                throw exc::runtime_exc_t(
                    "VHD:AllocateBlockInMap: Failed to allocate space for a block, alignment = %1",
                    std::string(kind == 2 ? "4k" : "512"));
            used.Add(to, k);
            data.resize(k * sector);
            if (m_file->DoRead(from * sector, data.data(), static_cast<uint32_t>(data.size())) != data.size())
                throw exc::runtime_exc_t("VHD: block %1 could not be read at %2 to be moved.", index,
                                         from * sector);
            detail::WriteWhole(m_file, to * sector, data.data(), static_cast<uint32_t>(data.size()));
            // A block past the end footer is followed by the footer again, so the file still ends with one.
            const uint64_t blockEnd = (to + k) * sector;
            if (blockEnd > footerPosition) {
                footerPosition = blockEnd;
                detail::SaveFooter(*m_footer, m_file, footerPosition);
                used.Add(footerPosition / sector, 1);
                extended = true;
            }
            bat->Set(index, static_cast<uint32_t>(to));
            if (index < m_batEntries) moved->Set(index, static_cast<uint32_t>(to));
        }
        // The grown table area must not cover the footer the file ends with either.
        const uint64_t areaBytes = std::max(oldTableSectors, newTableSectors) * sector;
        if (m_batOffset + areaBytes > footerPosition) {
            footerPosition = m_batOffset + areaBytes;
            detail::SaveFooter(*m_footer, m_file, footerPosition);
            extended = true;
        }
        if (extended || !colliding.empty()) SyncFile(m_file);
        if (!colliding.empty()) {
            // The old table names the new places before anything covers the old ones.
            moved->Save(m_file, m_batOffset);
            SyncFile(m_file);
            m_bat = moved;
        }

        const boost::shared_ptr<CDynVhdHdr> header = boost::make_shared<CDynVhdHdr>(*m_header);
        header->SetMaxTableEntries(newCount);
        const auto footer = boost::make_shared<detail::vhd_footer_t>(*m_footer);
        footer->SetOriginalSize(rounded);
        footer->SetSize(rounded);
        footer->SetUniqueId(guid::guid_t::Create());

        const uint64_t tableBytes = static_cast<uint64_t>(newCount) * 4;
        const auto saveTable = [&] {
            bat->Save(m_file, m_batOffset);
            // The rest of the table area reads as unallocated entries.
            if (areaBytes > tableBytes) {
                const std::vector<uint8_t> ones(areaBytes - tableBytes, 0xFF);
                detail::WriteWhole(m_file, m_batOffset + tableBytes, ones.data(),
                                   static_cast<uint32_t>(ones.size()));
            }
            SyncFile(m_file);
        };
        const auto saveHeader = [&] {
            header->Save(m_file, footer->GetDataOffset());
            SyncFile(m_file);
        };
        const auto saveFooters = [&] {
            detail::SaveFooter(*footer, m_file, 0);
            SyncFile(m_file);
            detail::SaveFooter(*footer, m_file, footerPosition);
            SyncFile(m_file);
        };
        if (rounded > m_virtualSize) {
            // Growing: the entries first, then a header that counts them, then the larger size.
            saveTable();
            saveHeader();
            saveFooters();
        } else {
            // Shrinking: the smaller size first, while the header still counts the old entries.
            saveFooters();
            saveHeader();
            saveTable();
        }

        m_bat = bat;
        m_header = header;
        m_footer = footer;
        m_virtualSize = rounded;
        m_batEntries = newCount;
        m_pendingBatSectors.clear();
        RefreshBaseExtent();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("CDynVhdUnit::ResizeUnit: Failed to resize unit", e);
    }
}

util::CRangeSet CDynVhdUnit::GetAllocatedRanges() {
    util::CRangeSet result;
    for (uint32_t i = 0; i < m_batEntries; ++i) {
        if (!m_bat->IsAllocated(i)) continue;
        const uint64_t begin = static_cast<uint64_t>(i) * m_blockSize;
        if (begin >= m_virtualSize) break;
        result.Append(util::rangeset_t(begin, std::min<uint64_t>(begin + m_blockSize, m_virtualSize)));
    }
    result.Normalize();
    return result;
}

util::CRangeSet CDynVhdUnit::GetEffectiveCoverage() {
    synch::WSynchronize lock(m_ioLock);
    // Kind 2 puts every block's data on a 4 KiB boundary; the seven sectors before its bitmap are
    // the alignment gap that the file copy must keep.
    const bool aligned = m_bat->GetAlignmentKind() == 2;
    const uint64_t gap = aligned ? 0xE00 : 0;
    const uint64_t fileSize = m_file->GetSize();
    const uint64_t tail = std::min<uint64_t>(fileSize, aligned ? 4096 : 512);
    util::CRangeSet initial;
    initial.Append(util::rangeset_t(0, GetBatEnd()));
    initial.Append(util::rangeset_t(fileSize - tail, fileSize));
    for (uint32_t i = 0; i < m_batEntries; ++i) {
        if (!m_bat->IsAllocated(i)) continue;
        const uint64_t offset = m_bat->GetBlockOffset(i);
        initial.Append(util::rangeset_t(offset - std::min(offset, gap), offset + m_bitmapSize + m_blockSize));
    }
    const uint64_t threshold = m_blockSize;
    logging::vhd_section.Info(
        FormatMessage("Computing effective VHD disk coverage according to BAT. Initial range set size: [%1]. "
                      "Decision threshold: [%2].",
                      initial.Count(), threshold));
    try {
        util::CRangeSet normalized = initial;
        normalized.Normalize();
        logging::vhd_section.Info(
            FormatMessage("Range set size after optimization: [%1].", normalized.Count()));
        if (normalized.IsEmpty()) return normalized;
        util::CRangeSet result;
        util::rangeset_t current = *normalized.begin();
        for (auto it = std::next(normalized.begin()); it != normalized.end(); ++it) {
            if (it->Begin() < current.End()) throw exc::runtime_exc_t("Range set was not optimized.");
            if (it->Begin() - current.End() >= threshold) {
                result.Append(current);
                current = *it;
            } else {
                current = util::rangeset_t(current.Begin(), it->End());
            }
        }
        result.Append(current);
        logging::vhd_section.Info(FormatMessage("Effective range set size: [%1].", result.Count()));
        logging::vhd_section.Info(FormatMessage("Effective coverage area: [%1]-[%2].",
                                                result.begin()->Begin(), std::prev(result.end())->End()));
        return result;
    } catch (const std::exception& e) {
        LogFormatted(logging::vhd_section, "Failed to generate BAT matrix: %1", std::string(e.what()));
        return initial;
    }
}

util::CRangeSet CDynVhdUnit::GetCtpChangedRanges(
    const boost::shared_ptr<ctk::spec::CHvDiskCtkParams>& params) {
    util::CRangeSet result;
    if (!params) return result;
    const auto file = params->FindVhdFileParams(DynUtf8(m_fileName), DynUtf8(m_fullPath));
    if (!file || !file->IsChanged()) return result;
    const ctk::detail::ctp_file_refs_t refs = ctk::detail::MakeCtpFileRefs(*file);
    ctk::detail::CCtpChangesTable::ptr_t table;
    int64_t latest = 0;
    if (!refs.empty()) {
        table = ctk::detail::TryLoadCtpChangesTable(refs);
        latest = ctk::detail::GetLatestTrackedFileSize(refs);
    }
    if (const auto ranges = ctk::detail::ChangesTableToRanges(table))
        for (const util::rangeset_t& range : *ranges)
            result.Append(range);
    // Everything past the size the files tracked counts as changed.
    const auto tracked = static_cast<uint64_t>(std::max<int64_t>(latest, 0));
    constexpr uint64_t kEndOfAnyFile = 0x7FFFFFFFFFFFFFFF;
    if (tracked < kEndOfAnyFile) result.Append(util::rangeset_t(tracked, kEndOfAnyFile));
    return result;
}

util::CRangeSet CDynVhdUnit::RemapRegions(const util::CRangeSet& regions) {
    logging::trace_t trace(logging::vhd_section,
                           FormatMessage("Remapping dynamic extent [%1] regions.", DynUtf8(m_fileName)));
    util::CRangeSet result;
    uint64_t remapped = 0;
    uint64_t missed = 0;
    for (const util::rangeset_t& region : regions) {
        if (region.Begin() >= m_virtualSize) continue;
        const uint64_t end = std::min<uint64_t>(region.End(), m_virtualSize);
        for (uint64_t position = region.Begin(); position < end;) {
            const uint64_t inBlock = position % m_blockSize;
            const uint64_t piece = std::min<uint64_t>(m_blockSize - inBlock, end - position);
            const auto block = static_cast<uint32_t>(position / m_blockSize);
            if (block < m_batEntries && m_bat->IsAllocated(block)) {
                // The block's data starts after its sector bitmap.
                const uint64_t fileOffset = m_bat->GetBlockOffset(block) + m_bitmapSize + inBlock;
                result.Append(util::rangeset_t(fileOffset, fileOffset + piece));
                remapped += piece;
            } else {
                missed += piece;
            }
            position += piece;
        }
    }
    logging::vhd_section.Info(
        FormatMessage("Remapped data size: [%1]. Missed data size: [%2].", remapped, missed));
    result.Normalize();
    trace.Ok();
    return result;
}

}  // namespace disklib::vhd::dyn

namespace disklib::vhd {

vhd_unit_ptr_t OpenVhdUnit(const filesys::filesys_browser_ptr_t& browser, const std::wstring& path) {
    const std::string utf8 = WideToUtf8NoThrow(path);
    logging::dsk_section.Info(FormatMessage("Opening VHD unit by full path: [%1].", utf8));
    filesys::filesys_object_ptr_t file;
    try {
        file = browser->OpenFileByFullPath(path, browser->IsReadOnly());
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Disk unit: \"%1\": can't open disk image", utf8, e);
    }
    if (!file) throw exc::runtime_exc_t("Disk unit: \"%1\": can't open disk image", utf8);
    uint32_t footerSize = 0;
    boost::shared_ptr<detail::vs_vhd_image_footer_t> footer;
    try {
        footer = detail::vs_vhd_image_footer_t::Load(file, footerSize, false);
    } catch (const std::exception&) {
        footer = detail::vs_vhd_image_footer_t::Load(file, footerSize, true);
    }
    switch (footer->GetDiskType()) {
        case detail::vhd_footer_t::kDiskTypeFixed:
            return boost::make_shared<fixed::CFixedVhdUnit>(browser, file, path);
        case detail::vhd_footer_t::kDiskTypeDynamic:
        case detail::vhd_footer_t::kDiskTypeDifferencing:
            return boost::make_shared<dyn::CDynVhdUnit>(browser, file, path);
        default:
            throw exc::runtime_exc_t("Disk unit: \"%1\": disk image is not supported disk type", utf8);
    }
}

vhd_unit_ptr_t OpenVhdUnitByPath(const util::str_t& path, bool readOnly) {
    const std::wstring resolved = CCommonLibCtx::Instance()->ResolvePath(path.GetUtf16String());
    std::wstring dir;
    std::wstring name;
    util::SplitPath(resolved, dir, name);
    return OpenVhdUnit(boost::make_shared<filesys::host_file_browser_t>(dir, readOnly), resolved);
}

}  // namespace disklib::vhd
