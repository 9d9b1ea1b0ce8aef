/*
 * Opens a VHDX image together with the parents it depends on, and serves reads, writes, flushes
 * and resizes of the virtual disk inside. An open goes in a fixed order: identifier, header, log,
 * then region table, metadata and BAT through the log's partition, then the parent, and last the
 * reader, writer and resizer built on them. Requests are checked against the cached geometry and
 * then handed to the reader or writer. One lock guards the state: reads of the virtual disk share
 * it; writes, flushes, resizes and the close hold it alone.
 */
#include "disk/vhdx/vhdx_disk.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>
#include <cstring>
#include <cwctype>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "core/util/checked_cast.h"
#include "disk/core/disk_kinds.h"
#include "disk/core/disk_opener.h"
#include "disk/vhdx/base/vhdx_async_io_task.h"
#include "disk/vhdx/data/vhdx_block_allocator.h"
#include "disk/vhdx/metadata/known_guids.h"
#include "disk/vhdx/region/vhdx_region_factory.h"
#include "fs/filesys/browser_with_open_retries.h"
#include "fs/filesys/host_file_aligned.h"
#include "fs/filesys/host_file_object.h"
#include "fs/filesys/host_file_with_reopen.h"
#include "fs/filesys/mapping_browser.h"
#include "logging/log_section.h"
#include "options/agent/agent_options.h"
#include "options/context/common_lib_ctx.h"
#include "threads/synch/held_locks.h"

namespace disklib::vhdx {

namespace {

// The disk's lock on one side, marked as held for the checks of waits for other threads.
template <template <class> class Lock>
struct disk_lock_t {
    // The lock is declared before the mark, so it is taken first and released last: the mark never
    // claims a lock that is still being waited for. Reads use it with boost::shared_lock, changes
    // with boost::unique_lock.
    explicit disk_lock_t(synch::CRwLock& mutex) : lock(mutex), held("VHDX disk") {}
    Lock<synch::CRwLock> lock;
    synch::held_lock_t held;
};

}  // namespace
namespace {

constexpr char kVhdxPrefix[] = "vhdx://";
// The seven characters of the prefix without its terminating zero; OpenDisk cuts this many from
// the path, so it has to change together with the prefix.
constexpr size_t kVhdxPrefixLength = 7;
// A chain deeper than this is taken for a loop even when its paths differ (links, mappings).
constexpr size_t kMaxChainDepth = 256;

// A chain that comes back to one of its own files: not worth a retry by another path.
class chain_loop_exc_t : public exc::runtime_exc_t {
public:
    using exc::runtime_exc_t::runtime_exc_t;
};

// The slash is dropped, so a caller that appends a name puts it back: "/data/a.vhdx" gives
// "/data", and a bare "a.vhdx" gives ".".
std::wstring DirectoryOf(const std::wstring& path) {
    const size_t slash = path.rfind(L'/');
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

}  // namespace

// The match is case-sensitive, unlike that of the type name. A path shorter than the prefix
// compares unequal, and the bare prefix with nothing after it is accepted.
bool IsVhdxPath(const std::string& path) {
    return path.compare(0, kVhdxPrefixLength, kVhdxPrefix) == 0 && path.size() >= kVhdxPrefixLength;
}

bool IsVhdxType(const std::string& type) {
    // The length is compared first because std::equal takes its count from the first range alone:
    // a longer type would run past the literal. The literal has to stay lower case, as only the
    // other side is folded.
    return type.size() == 4 && std::equal(type.begin(), type.end(), "vhdx", [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

CVhdxDisk::CVhdxDisk() {
    // Named, so that the check builds say which lock a thread asked for again (and the held-lock
    // checks name it at a wait).
    m_lock.MarkHeldAs("VHDX disk");
}

// No exception may leave a destructor, so a failed close is only logged here. A caller that has to
// know whether the last flush succeeded calls Close itself. A disk whose open failed before
// m_opened was set is left to the destructors of its members.
CVhdxDisk::~CVhdxDisk() {
    if (!m_opened) return;
    try {
        Close();
    } catch (const std::exception& e) {
        logging::vhd_section.Error("Failed to close VHDX.", e);
    }
}

// A path that yields a shadow specification is opened through a browser that maps names by it; any
// other path is taken as a host file behind the prefix. Both ways end in DiskOpen, which opens the
// parents too, so the chosen browser and its read-only mode reach down the whole chain.
boost::shared_ptr<CVhdxDisk> CVhdxDisk::OpenDisk(const std::string& path, bool readOnly) {
    auto disk = boost::make_shared<CVhdxDisk>();
    const bool unbuffered = CAgentOptions::Instance().GetVhdDiskUnbufferedMode();
    const bool async = disk->IsAsyncIoEnabled();
    if (const auto spec = BuildShadowSpecPath(path)) {
        // Checked before the subtraction below, which would wrap round to a huge index for a count
        // of zero.
        if (spec->GetCount() == 0)
            throw exc::runtime_exc_t("VHDx:CVhdxDisk.OpenDisk: The shadow specification is empty.");
        // The last entry of the specification is the disk that is opened; its shadow path gives
        // the folder for the inner browser, while its plain path is what DiskOpen gets and the
        // mapping browser translates.
        const size_t last = spec->GetCount() - 1;
        const std::wstring directory = DirectoryOf(spec->ShadowPath(last));
        filesys::filesys_browser_ptr_t inner;
        if (unbuffered)
            inner = boost::make_shared<filesys::host_file_browser_aligned_t>(directory, readOnly, async);
        else
            inner = boost::make_shared<filesys::host_file_browser_with_reopen_t>(directory, readOnly, async,
                                                                                 false);
        filesys::filesys_browser_ptr_t browser = boost::make_shared<filesys::mapping_browser_t>(inner, spec);
        disk->DiskOpen(browser, spec->Path(last));
        std::vector<std::wstring> names;
        spec->GetAutoRecoveryFileNames(names);
        // Has to follow DiskOpen: the marking walks the parents by their m_path, and neither is
        // set before the open.
        disk->MarkAutoRecoveryMembers(names);
        return disk;
    }
    const std::wstring hostPath = Utf8ToWide(path.substr(std::min(path.size(), kVhdxPrefixLength)));
    filesys::filesys_browser_ptr_t browser = boost::make_shared<filesys::host_file_browser_with_reopen_t>(
        DirectoryOf(hostPath), readOnly, async, unbuffered);
    disk->DiskOpen(browser, hostPath);
    return disk;
}

// Walks from this disk down to the base and marks each member whose file name is in the list. Only
// the part after the last slash is compared, with case folded on both sides, so the names are
// expected without folders.
void CVhdxDisk::MarkAutoRecoveryMembers(const std::vector<std::wstring>& names) {
    if (names.empty()) return;
    const auto lower = [](std::wstring text) {
        for (auto& c : text)
            c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
        return text;
    };
    for (CVhdxDisk* disk = this; disk; disk = disk->m_parent.get()) {
        const size_t slash = disk->m_path.rfind(L'/');
        const std::wstring name =
            lower(slash == std::wstring::npos ? disk->m_path : disk->m_path.substr(slash + 1));
        for (const auto& candidate : names) {
            if (lower(candidate) != name) continue;
            disk->m_autoRecoveryMember = true;
            logging::vhd_section.MessageFmt("Auto-recovery disk extent: [%1].", WideToUtf8(name));
            break;
        }
    }
}

// Sets a mark for each piece of the virtual disk that has data in this file, going by the BAT
// alone; blocks held only by a parent are not marked. Marks are set and never cleared, so what the
// caller had in the vector stays. One of granularity and block size is expected to be a multiple
// of the other.
void CVhdxDisk::MarkPresentBlocks(std::vector<uint8_t>& marks, uint64_t granularity) {
    if (granularity == 0) throw exc::runtime_exc_t("VHDx:CVhdxDisk.MarkPresentBlocks: Granularity is zero.");
    const uint64_t blockSize = DiskBlockSize();
    for (uint64_t k = 0; k < m_bat->GetDataBlockCount(); ++k) {
        const uint32_t state = m_bat->GetDataEntry(k).GetState();
        if (state != region::VhdxBatFullyPresent && state != region::VhdxBatPartiallyPresent) continue;
        uint64_t first = 0, count = 1;
        if (granularity >= blockSize) {
            // Several blocks share one mark: with 32 MiB blocks and a granularity of 64 MiB, block
            // 5 sets mark 5 / 2 = 2.
            first = k / (granularity / blockSize);
        } else {
            // One block covers several marks: with 32 MiB blocks and a granularity of 1 MiB, block
            // 2 sets marks 64 to 95.
            count = blockSize / granularity;
            first = k * count;
        }
        // The last block may reach past the end of the disk, so the run is cut at the size of the
        // vector.
        for (uint64_t i = first; i < first + count && i < marks.size(); ++i)
            marks[i] = 1;
    }
}

// The size of the image file itself, not of the virtual disk, which GetDiskSize gives.
uint64_t CVhdxDisk::GetFileSize() {
    const disk_lock_t<boost::unique_lock> lock(m_lock);
    return m_file->GetSize();
}

// Offsets here are positions in the image file and bypass the BAT, the parent and the log. A short
// read is an error, so on return the whole buffer is filled.
void CVhdxDisk::FileRead(uint64_t offset, void* buffer, uint32_t length) {
    const disk_lock_t<boost::unique_lock> lock(m_lock);
    const uint32_t count = m_file->DoRead(offset, buffer, length);
    if (count != length)
        throw exc::runtime_exc_t(
            "CVhdxDisk::FileRead: Failed to read requested portion of data (requested: " +
            std::to_string(length) + ", readed: " + std::to_string(count));
}

void CVhdxDisk::FileWrite(uint64_t offset, const void* data, uint32_t length) {
    const disk_lock_t<boost::unique_lock> lock(m_lock);
    const uint32_t count = m_file->DoWrite(offset, data, length);
    if (count != length)
        throw exc::runtime_exc_t("CVhdxDisk::FileWrite: Failed to write portion of data (given: " +
                                 std::to_string(length) + ", writed: " + std::to_string(count));
}

// Shows the virtual disk as an ordinary file object, so that code written for files can work on
// the disk's contents. It shares ownership of the disk, which therefore lives at least as long as
// the face. Read, write, resize and flush go to disk methods that take the lock themselves, so the
// face must not hold it round them.
class CVhdxDisk::CFileFace : public filesys::filesys_object_t {
public:
    explicit CFileFace(boost::shared_ptr<CVhdxDisk> disk) : m_disk(std::move(disk)) {
        SetPath(m_disk->m_path);
    }

    uint64_t DoGetSize() override {
        // DiskSize takes no lock of its own, so it is taken here to keep a resize or close from
        // changing the geometry meanwhile.
        const disk_lock_t<boost::shared_lock> lock(m_disk->m_lock);
        return m_disk->DiskSize();
    }
    uint32_t DoRead(uint64_t offset, void* buffer, uint32_t length) override {
        // DiskRead either fills the whole range or throws, so the full length is the true count; a
        // read across the end of the disk is therefore an exception and not a short count.
        m_disk->DiskRead(offset, buffer, length);
        return length;
    }
    uint32_t DoWrite(uint64_t offset, const void* data, uint32_t length) override {
        m_disk->DiskWrite(offset, data, length);
        return length;
    }
    // Whoever holds the file object does not own the disk: closing it keeps the disk open.
    bool DoClose() override { return true; }
    std::string ToString() const override { return WideToUtf8(m_disk->m_path); }
    void DoResize(uint64_t newSize) override { m_disk->Resize(newSize); }
    void DoFlush() override { m_disk->Flush(); }

private:
    const boost::shared_ptr<CVhdxDisk> m_disk;
};

filesys::filesys_object_ptr_t CVhdxDisk::FileObjectOf(const boost::shared_ptr<CVhdxDisk>& disk) {
    if (!disk) throw exc::runtime_exc_t("VHDx:CVhdxDisk.FileObjectOf: No disk was given.");
    return boost::make_shared<CFileFace>(disk);
}

void CVhdxDisk::OpenByPath(const std::wstring& path, bool readOnly, bool asyncIo) {
    (void)asyncIo;
    const std::wstring resolved = CCommonLibCtx::Instance()->ResolvePath(path);
    filesys::filesys_browser_ptr_t browser =
        boost::make_shared<filesys::host_file_browser_t>(DirectoryOf(resolved), readOnly);
    // The path goes on unresolved, since DiskOpenAt resolves it itself; the resolved form is
    // needed here only to find the folder for the browser.
    DiskOpen(browser, path);
}

void CVhdxDisk::DiskOpen(filesys::filesys_browser_ptr_t& browser, const std::wstring& path) {
    // A fresh set for each top-level open. The parents are opened through DiskOpenAt with this
    // same set, which is how a loop or too deep a chain is noticed; calling DiskOpen for a parent
    // would start the count anew.
    std::set<std::wstring> chain;
    DiskOpenAt(browser, path, chain);
}

void CVhdxDisk::DiskOpenAt(filesys::filesys_browser_ptr_t& browser, const std::wstring& path,
                           std::set<std::wstring>& chain) {
    logging::cli_section.Message("Adding create/open file retry logic for disk '" + WideToUtf8(path) + "'.");
    // The browser is taken by reference, so the caller's pointer is replaced by the retrying one
    // as well.
    browser = filesys::filesys_browser_with_open_retries_t::create(browser, 20, 3);
    // Paths may name a registered prefix; the disk keeps and opens the file it stands for.
    const std::wstring resolved = CCommonLibCtx::Instance()->ResolvePath(path);
    if (m_opened) Close();
    logging::vhd_section.MessageFmt("Opening VHDX by full path: [%1].", WideToUtf8(resolved));
    // A parent chain that comes back to a file already open in it would never end.
    if (!chain.insert(resolved).second || chain.size() > kMaxChainDepth)
        throw chain_loop_exc_t("VHDx:CVhdxDisk.DiskOpen: Virtual disks chain loops back to [%1].",
                               WideToUtf8(resolved));
    m_path = resolved;
    m_browser = browser;
    // Whether the disk can be written is decided by the browser, not by a flag of the call. This
    // is what makes each parent read-only, as OpenParent hands it a read-only clone.
    m_readOnly = browser->IsReadOnly();
    m_file = browser->OpenFileByFullPath(resolved, m_readOnly);
    auto filePartition = boost::make_shared<base::CVhdxFilePartition>(m_file);
    m_identifier = region::CVhdxIdentifier::Open(filePartition);
    m_header = region::CVhdxHeader::Load(filePartition, m_readOnly);
    if (!m_readOnly) m_header->RenewFileWriteGuid();
    // The log has to be loaded before the region table: its write partition is the one through
    // which the region table, metadata and BAT are reached from here on.
    m_log = region::CVhdxLog::LoadLog(filePartition, m_header, m_readOnly);
    m_regionPartition = m_log->GetWritePartition();
    m_regionTable = boost::make_shared<region::CVhdxRegionTable>(m_regionPartition);
    m_regionTable->Load();
    const region::SVhdxRegionHost host(m_regionTable, m_regionPartition);
    m_metadata = region::LoadMetadataRegion(host);
    const bool differencing = m_metadata->BoolProperty("FileParameters.HasParent");
    // Type 1 is fixed, 2 dynamic and 3 differencing. A parent decides first, so an image with both
    // flags set counts as differencing.
    m_diskType = differencing ? 3 : m_metadata->BoolProperty("FileParameters.LeaveBlocksAllocated") ? 1 : 2;
    // The file is untrusted: its geometry is checked before anything divides by it or sizes by it.
    m_geometry =
        region::CheckVhdxGeometry(*m_metadata, region::BatRegionLength(*m_regionTable), differencing);
    // Set only once the geometry has passed its check, as the Disk... getters rely on this flag to
    // tell whether m_geometry may be used.
    m_metadataLoaded = true;
    m_bat = region::LoadBatRegion(host, m_geometry.chunkRatio, m_geometry.dataBlocks, m_geometry.bitmapBlocks,
                                  !differencing);
    m_bat->InitialValidation(m_diskType);
    m_bitmapCache = boost::make_shared<region::CVhdxSectorBitmapCache>(m_bat, m_log->GetReadPartition(),
                                                                       m_readOnly, filePartition);
    // Set before the parent is opened, so that if one of the next two steps throws, the destructor
    // or a later open closes this file properly, including the flush of a writable one.
    m_opened = true;
    OpenParent(chain);
    // Comes after OpenParent because the differencing reader and writer are given m_parent when
    // they are built.
    CreateDataAccessors(m_readOnly, filePartition);
}

// Finds the parent named by the metadata, first by the relative path and then by the absolute one,
// and checks that it is still the disk this child was made from. It recurses through DiskOpenAt,
// so on return the whole chain down to the base is open. Does nothing for fixed and dynamic disks.
void CVhdxDisk::OpenParent(std::set<std::wstring>& chain) {
    if (m_diskType != 3) return;
    const vhdx_guid_t type = m_metadata->GuidProperty("ParentLocator.LocatorType");
    if (type != vhdx_guid_t(metadata::VhdxLocatorTypeGuid))
        throw exc::runtime_exc_t("VHDx:CVhdxDisk.DiskOpen: Parent disk type " + type.ToString() +
                                 " is not supported");
    // A parent is opened read-only even when the child is writable: new data goes to the child,
    // and a change to the parent would break its link with its children.
    filesys::filesys_browser_ptr_t parentBrowser = m_browser->CloneReadOnly();
    try {
        std::wstring relative = m_metadata->StringPropertyW("ParentLocator.KeyValue.relative_path");
        const std::wstring blanks = L" \r\n\t";
        // A path of blanks only ends up empty without a special case: the first erase removes
        // everything, and in the second npos + 1 wraps to 0, which is a valid start in an empty
        // string.
        relative.erase(0, relative.find_first_not_of(blanks));
        relative.erase(relative.find_last_not_of(blanks) + 1);
        if (relative.empty()) throw exc::runtime_exc_t("Parent relative path is empty");
        // Windows writes the locator with backslashes and a leading ".\".
        for (auto& c : relative)
            if (c == L'\\') c = L'/';
        // Repeated for locators with several such parts: ".\.\base.vhdx" has become
        // "././base.vhdx" above and ends as "base.vhdx".
        while (relative.rfind(L"./", 0) == 0)
            relative.erase(0, 2);
        // The locator comes from the file: it names a file below the child's folder, never an
        // absolute path, a drive or one that climbs out ("..") - such a locator is not followed, the
        // absolute one is tried instead.
        if (relative.empty() || relative[0] == L'/' || relative.find(L':') != std::wstring::npos)
            throw exc::runtime_exc_t("Parent relative path '%1' is not relative", WideToUtf8(relative));
        // Looks at one path component at a time, so only a component that is exactly ".." is
        // refused: "a/../b" throws, while "a..b/c" passes. At the last component find gives npos,
        // the minimum turns it into the size, and start then passes the size and ends the loop.
        for (size_t start = 0; start <= relative.size();) {
            const size_t end = std::min(relative.find(L'/', start), relative.size());
            if (relative.compare(start, end - start, L"..") == 0)
                throw exc::runtime_exc_t("Parent relative path '%1' leads out of the child's folder",
                                         WideToUtf8(relative));
            start = end + 1;
        }
        const std::wstring candidate = DirectoryOf(m_path) + L"/" + relative;
        // Registered so that threads limited to registered paths may open the parent as well.
        CCommonLibCtx::Instance()->RegisterDummyPrefix(candidate);
        m_parent = boost::make_shared<CVhdxDisk>();
        m_parent->DiskOpenAt(parentBrowser, candidate, chain);
    } catch (const chain_loop_exc_t&) {
        // Has to stand before the handler for std::exception, which would otherwise take the loop
        // for a missing file and follow the absolute path.
        throw;
    } catch (const std::exception&) {
        logging::dsk_section.MessageFmt(
            "Unable to open parent disk of disk '%1' using relative path. Trying to open with absolute path.",
            WideToUtf8(m_path));
        const std::wstring absolute =
            m_metadata->StringPropertyW("ParentLocator.KeyValue.absolute_win32_path");
        CCommonLibCtx::Instance()->RegisterDummyPrefix(absolute);
        // A new object, as the first attempt may have left its disk half opened. A failure of this
        // second attempt is not caught and fails the open of the child.
        m_parent = boost::make_shared<CVhdxDisk>();
        m_parent->DiskOpenAt(parentBrowser, absolute, chain);
    }
    try {
        // DiskWrite renews the data write GUID of the disk it writes to. If the parent was written
        // after the child was made, its GUID no longer matches the one kept in the child, and the
        // child's blocks would be laid over changed data.
        const vhdx_guid_t parentGuid = m_parent->GetHeader()->GetDataWriteGuid();
        const vhdx_guid_t linkage1(
            WideToUtf8(m_metadata->StringPropertyW("ParentLocator.KeyValue.parent_linkage")));
        if (linkage1 == parentGuid) return;
        std::wstring second;
        // The second linkage is optional: a lookup that throws just leaves the string empty, and
        // the first linkage alone then decides.
        try {
            second = m_metadata->StringPropertyW("ParentLocator.KeyValue.parent_linkage2");
        } catch (const std::exception&) {
        }
        const vhdx_guid_t linkage2 = second.empty() ? vhdx_guid_t() : vhdx_guid_t(WideToUtf8(second));
        if (linkage2 != parentGuid)
            throw exc::runtime_exc_t(
                "Bad disks linkage: Parent.GUID = %1, Parent.Linkage1 = %2, Parent.Linkage2 = %3",
                parentGuid.ToString(), linkage1.ToString(), linkage2.ToString());
    } catch (const std::exception& e) {
        // The GUIDs go to the log only; the caller gets a message with the file name of the
        // chain's base.
        logging::dsk_section.Error(e);
        const std::string base = GetChainBaseFileName();
        throw exc::runtime_exc_t(
            "Virtual disks chain is corrupted (parent and child <DataWriteGuid> fields are different, first "
            "invalid "
            "disk in chain is [%1]).",
            base);
    }
}

// Builds the map of the space taken in the image file, from which the allocator starts. Whatever
// is not marked here counts as free and may be given to new blocks, so each structure in the file
// has to be marked before the map is used.
boost::shared_ptr<region::CVhdxStorageMap> CVhdxDisk::BuildStorageMap(uint64_t fileSize) {
    if (m_readOnly) throw exc::runtime_exc_t("Disk is opened for read only.");
    constexpr uint64_t kUnit = region::CVhdxStorageMap::kUnit;
    // Rounded up to whole units, so that a partly filled last unit is covered: a file of 2.5 units
    // gives a map of 3.
    auto map = boost::make_shared<region::CVhdxStorageMap>((fileSize + kUnit - 1) / kUnit * kUnit);
    map->SetAsUsed(0, kUnit);
    m_log->MarkLogRegionUsed(*map);
    m_regionTable->MarkRegionsUsed(*map);
    m_bat->FillStorageMap(*map, m_geometry.blockSize);
    return map;
}

// Builds the objects that do the reading and writing for the disk type. The log, BAT, bitmap
// cache, geometry and, for a differencing disk, the parent have to be in place already, as they
// are handed over here.
void CVhdxDisk::CreateDataAccessors(bool readOnly, const boost::shared_ptr<base::CVhdxFilePartition>& file) {
    const base::partition_ptr_t payload = m_log->GetReadPartition();
    const auto blockSize = util::checked_cast<uint32_t>(m_geometry.blockSize);
    const auto sectorSize = util::checked_cast<uint32_t>(m_geometry.logicalSectorSize);
    if (m_diskType == 3)
        m_reader = boost::make_shared<data::CDiffVhdxDataReader>(payload, blockSize, sectorSize, m_bat,
                                                                 m_bitmapCache, m_parent);
    else
        m_reader = boost::make_shared<data::CBaseVhdxDataReader>(blockSize, payload, m_bat);
    // Close leaves both of these set. Without the reset, an object reopened read-only would keep
    // the writer of its previous open, and DiskWrite and Resize recognise a read-only disk by
    // these pointers being null.
    m_writer.reset();
    m_resizer.reset();
    if (readOnly) return;
    const auto map = BuildStorageMap(file->GetSize());
    auto storage = boost::make_shared<region::CVhdxStorageAllocator>(*map, file);
    // Done after the storage map was built, so the log's own region is already marked as used, and
    // with the allocator's holder of the last file offset.
    m_log->InitializeNewLog(storage->GetLastFileOffsetHolder());
    auto allocator = boost::make_shared<data::CVhdxBlockAllocator>(payload, blockSize, m_geometry.chunkRatio,
                                                                   m_bat, storage, m_parent,
                                                                   m_diskType == 3 ? m_bitmapCache : nullptr);
    if (m_diskType == 3)
        m_writer = boost::make_shared<data::CDiffVhdxDataWriter>(blockSize, sectorSize, payload, m_parent,
                                                                 allocator, m_bat, m_bitmapCache);
    else
        m_writer = boost::make_shared<data::CBaseVhdxDataWriter>(blockSize, payload, allocator, m_bat);
    m_resizer = boost::make_shared<utils::CVhdxResizer>(payload, m_bat, storage, m_geometry.blockSize,
                                                        m_geometry.chunkRatio, m_diskType == 1);
    // The log, and the metadata region below if its partition supports it, are registered as parts
    // of the file that the resizer may move.
    m_resizer->AddRelocatablePartition(m_log->GetLogPartition());
    auto metadataRegion =
        boost::dynamic_pointer_cast<base::IVhdxRelocatablePartition>(m_metadata->GetPartition());
    if (metadataRegion) m_resizer->AddRelocatablePartition(metadataRegion);
}

void CVhdxDisk::CheckMetadataLoaded(const char* operation) const {
    if (!m_metadataLoaded)
        throw exc::runtime_exc_t(std::string("VHDx:CVhdxDisk.") + operation + ": Metadata is not loaded");
}

// Takes no lock, since DiskRead, DiskWrite and Resize call it while they hold m_lock; GetDiskSize
// is the form that locks.
uint64_t CVhdxDisk::DiskSize() {
    CheckMetadataLoaded("DiskSize");
    return m_geometry.virtualSize;
}
uint64_t CVhdxDisk::DiskLogicalSectorSize() {
    CheckMetadataLoaded("DiskLogicalSectorSize");
    return m_geometry.logicalSectorSize;
}
uint64_t CVhdxDisk::DiskPhysicalSectorSize() {
    CheckMetadataLoaded("DiskPhysicalSectorSize");
    return m_geometry.physicalSectorSize;
}
uint64_t CVhdxDisk::DiskBlockSize() {
    CheckMetadataLoaded("DiskBlockSize");
    return m_geometry.blockSize;
}
uint64_t CVhdxDisk::DiskChunkRatio() {
    CheckMetadataLoaded("DiskChunkRatio");
    return m_geometry.chunkRatio;
}
uint64_t CVhdxDisk::DiskDataBlockCount() {
    CheckMetadataLoaded("DiskDataBlockCount");
    return m_geometry.dataBlocks;
}
uint64_t CVhdxDisk::DiskBitmapBlockCount() {
    CheckMetadataLoaded("DiskBitmapBlockCount");
    return m_geometry.bitmapBlocks;
}
uint64_t CVhdxDisk::DiskBATEntryCount() {
    CheckMetadataLoaded("DiskBATEntryCount");
    // Each chunk has chunkRatio data entries followed by one bitmap entry, and whole chunks are
    // counted: 3 bitmap blocks with a ratio of 128 give 3 * 129 = 387.
    return m_geometry.bitmapBlocks * (m_geometry.chunkRatio + 1);
}
uint32_t CVhdxDisk::DiskType() {
    CheckMetadataLoaded("DiskType");
    return m_diskType;
}

bool CVhdxDisk::DiskHaveParent() {
    if (!m_opened) throw exc::runtime_exc_t("VHDx:CVhdxDisk.DiskHaveParent: Disk is not opened");
    return bool(m_parent);
}

std::string CVhdxDisk::GetFileName() {
    const size_t slash = m_path.rfind(L'/');
    return WideToUtf8(slash == std::wstring::npos ? m_path : m_path.substr(slash + 1));
}

// Follows the parents to the disk that has none; for a disk without a parent that is its own file
// name.
std::string CVhdxDisk::GetChainBaseFileName() {
    CVhdxDisk* base = this;
    while (base->m_parent)
        base = base->m_parent.get();
    return base->GetFileName();
}

data::SVhdxDataRequest CVhdxDisk::MakeRequest(uint64_t offset, const void* buffer, uint64_t length) {
    // One request type serves both directions, hence the const_cast: DiskWrite passes a const
    // buffer, which the writer must only read from. The block size fits 32 bits, as
    // CreateDataAccessors converts it with a checked cast during the open.
    return data::SVhdxDataRequest(static_cast<uint32_t>(m_geometry.blockSize), offset,
                                  static_cast<uint8_t*>(const_cast<void*>(buffer)), length);
}

void CVhdxDisk::DiskRead(uint64_t offset, void* buffer, uint64_t length) {
    // Shared, as the dispatch of an asynchronous read: the read changes nothing of the disk, and the
    // file object takes reads from several threads at once.
    const disk_lock_t<boost::shared_lock> lock(m_lock);
    try {
        if (!m_opened) throw exc::runtime_exc_t("VHDx:CVhdxDisk.DiskRead: Disk is not opened");
        // The sum saturates instead of wrapping: an offset of 2^64 - 512 with a length of 1024
        // would otherwise wrap to 512 and pass as a range inside the disk. A range that ends
        // exactly at the disk's end is allowed.
        if (base::SaturatingAdd(offset, length) > DiskSize())
            throw exc::runtime_exc_t(
                "VHDx:CVhdxDisk.DiskRead: Failed to read data (too much data requested)");
        data::SVhdxDataRequest request = MakeRequest(offset, buffer, length);
        m_reader->Read(request);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to read data from VHDX [%1].", GetFileName(), e);
    }
}

void CVhdxDisk::DiskWrite(uint64_t offset, const void* data, uint64_t length) {
    // Held alone, because a write may allocate blocks and change the BAT, the bitmaps and the
    // flush counter, which a concurrent read must not see half done.
    const disk_lock_t<boost::unique_lock> lock(m_lock);
    try {
        if (!m_opened) throw exc::runtime_exc_t("VHDx:CVhdxDisk.DiskWrite: Disk is not opened.");
        if (!m_writer)
            throw exc::runtime_exc_t(
                "VHDx:CVhdxDisk.DiskWrite: Failed to write into disk (disk opened in read-only mode).");
        // Checked before any piece is written, as a read is: a write past the end would otherwise
        // leave its first pieces in the file and fail in the middle.
        if (base::SaturatingAdd(offset, length) > DiskSize())
            throw exc::runtime_exc_t(
                "VHDx:CVhdxDisk.DiskWrite: Failed to write data (range is beyond the disk end)");
        // Renewed only after the checks, so a refused write does not cut the link to child disks,
        // and before the data, so that changed contents never stand under the old GUID.
        m_header->RenewDataWriteGuid();
        // Bounds how much written data can wait for a flush. The count is checked before the
        // write, so it may pass the limit by the length of the last one. The lock is already held
        // here, so it has to be FlushLocked and not Flush.
        if (m_flushCounterBytes >= kFlushLimit) FlushLocked();
        data::SVhdxDataRequest request = MakeRequest(offset, data, length);
        m_writer->Write(request);
        m_flushCounterBytes += length;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to write data into VHDX [%1].", GetFileName(), e);
    }
}

// The lock covers only the dispatch; the pieces may finish after it is released, so the buffer has
// to stay valid until the request is complete. The caller still has to call AllSubTasksAdded on
// the request, as ReadAsync does.
void CVhdxDisk::DiskReadAsync(uint64_t offset, void* buffer, uint64_t length,
                              const base::async_request_ptr_t& request) {
    const disk_lock_t<boost::shared_lock> lock(m_lock);
    try {
        if (!m_opened) throw exc::runtime_exc_t("VHDx:CVhdxDisk.DiskReadAsync: Disk is not opened");
        if (base::SaturatingAdd(offset, length) > DiskSize())
            throw exc::runtime_exc_t(
                "VHDx:CVhdxDisk.DiskReadAsync: Failed to read data (too much data requested)");
        data::SVhdxDataRequest cursor = MakeRequest(offset, buffer, length);
        m_reader->ReadAsync(cursor, request);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to read data from VHDX [%1].", GetFileName(), e);
    }
}

void CVhdxDisk::ReadAsync(io::stream_pos_t offset, size_t size, void* buffer,
                          const io::disk::IAsyncIoTask::ptr_t& task) {
    auto request = boost::make_shared<base::CVhdxDiskAsyncIoTask>(offset, size, buffer, task);
    try {
        DiskReadAsync(offset, buffer, size, request);
    } catch (...) {
        // The failure goes to the caller only: the request must not tell the task as well; unless a
        // piece's failure reached the task first, which is then the read's one outcome.
        if (!request->Abandon()) return;
        throw;
    }
    // Reached only when the whole dispatch went through. Pieces can finish while others are still
    // being added, so the request needs this call to know that no more will come.
    request->AllSubTasksAdded();
}

// There is no asynchronous path for writes: the data goes through the ordinary Write, and a
// failure comes back as an exception.
void CVhdxDisk::WriteAsync(io::stream_pos_t offset, const buffers::CAnyBufferHolder::ptr_t& holder) {
    Write(offset, holder->GetSize(), holder->GetData());
}

// The caller holds m_lock alone. The order goes from the top down: cached bitmaps first, then the
// partition of the regions, then the file, so that each step takes along what the one before has
// passed on.
void CVhdxDisk::FlushLocked() {
    try {
        m_bitmapCache->FlushCache();
        m_regionPartition->Flush();
        m_file->Flush();
        // Cleared only after all three flushes succeeded: after a failure the count stays, and
        // once it is at the limit the next write tries the flush again.
        m_flushCounterBytes = 0;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to flush VHDX [%1].", GetFileName(), e);
    }
}

void CVhdxDisk::Flush() {
    const disk_lock_t<boost::unique_lock> lock(m_lock);
    FlushLocked();
}

void CVhdxDisk::Resize(io::stream_size_t newSize) {
    const disk_lock_t<boost::unique_lock> lock(m_lock);
    try {
        // Comes before the test for a resizer, so asking for the current size succeeds on a
        // read-only disk too. On a closed disk DiskSize throws here.
        if (newSize == DiskSize()) return;
        if (!m_resizer) throw exc::runtime_exc_t("VHDx:CVhdxDisk.Resize: Disk is opened in read-only mode.");
        m_resizer->Resize(newSize);
        // The resized structures are made durable before the metadata names the new size; an
        // interruption between the two leaves the old size in the file and not a size whose BAT is
        // not there yet. The second flush makes the new size itself durable.
        FlushLocked();
        m_metadata->SetUint64Property("VirtualDiskSize.VirtualDiskSize", newSize);
        m_metadata->Store();
        FlushLocked();
        // The cached geometry follows the file: reads and writes after the resize see the new size.
        m_geometry =
            region::CheckVhdxGeometry(*m_metadata, region::BatRegionLength(*m_regionTable), m_diskType == 3);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("CVhdxDisk::Resize: failed to resize disk", e);
    }
}

void CVhdxDisk::Close() {
    // The structures and the closed state change under the lock, which every read takes: a task of a
    // read in flight, told on a thread of the file layer, may read on through the disk meanwhile, and
    // finds it closed. The file is let go after the lock: its close ends the file's reader, which may
    // have to tell such a task first.
    filesys::filesys_object_ptr_t file;
    bool flushFile = false;
    // Collects the structures so that they are let go after the lock is released; the element type
    // is void because only their lifetime matters.
    std::vector<boost::shared_ptr<void>> structures;
    {
        const disk_lock_t<boost::unique_lock> lock(m_lock);
        if (!m_readOnly && m_opened) {
            // Both steps come before anything is moved out, so a flush that throws leaves the disk
            // open and intact. The log GUID goes last: a VHDX header without one says there is no
            // log to replay, which holds only once everything is flushed.
            FlushLocked();
            m_header->ClearLogGuid();
        }
        structures = {std::move(m_bitmapCache), std::move(m_header),
                      std::move(m_regionTable), std::move(m_metadata),
                      std::move(m_bat),         std::move(m_log),
                      std::move(m_browser),     std::move(m_regionPartition)};
        file = std::move(m_file);
        flushFile = !m_readOnly;
        m_path.clear();
        m_geometry = {};
        m_scheme.reset();
        m_opened = false;
        m_metadataLoaded = false;
    }
    structures.clear();
    // A second Close finds no file and ends here, so closing twice does no harm.
    if (!file) return;
    // The log GUID was cleared after the flush under the lock; this one covers that last change of
    // the header.
    if (flushFile) file->Flush();
    file->Close();
}

void CVhdxDisk::CloseIfOpen() {
    if (m_opened) Close();
}

io::stream_size_t CVhdxDisk::GetDiskSize() {
    const disk_lock_t<boost::shared_lock> lock(m_lock);
    return DiskSize();
}

// Gives 0 in place of an exception, for instance when the disk is closed; a caller has to read 0
// as "not known".
io::stream_size_t CVhdxDisk::TryGetDiskSize() {
    try {
        return GetDiskSize();
    } catch (const std::exception&) {
        return 0;
    }
}

// Empty once the disk is closed, as Close clears the path.
std::string CVhdxDisk::GetPath4Log() {
    return WideToUtf8(m_path);
}

SHvDiskProps CVhdxDisk::GetDiskProps() {
    SHvDiskProps props;
    props.logicalSectorSize = static_cast<uint32_t>(DiskLogicalSectorSize());
    props.physicalSectorSize = static_cast<uint32_t>(DiskPhysicalSectorSize());
    props.size = DiskSize();
    const uint32_t type = DiskType();
    // A differencing disk is reported as "Dynamic" too; DiskHaveParent tells the two apart.
    props.type = type == 1 ? "Fixed" : type == 2 || type == 3 ? "Dynamic" : "Unknown";
    return props;
}

bool CVhdxDisk::IsAsyncIoEnabled() {
    return CAgentOptions::Instance().GetVhdxDiskPreRead();
}

// Returns 0 both when pre-read is off and when no size is configured; GetPreReadBufSizeFor
// resolves the second case.
uint32_t CVhdxDisk::GetPreReadBufSize() {
    return IsAsyncIoEnabled() ? CAgentOptions::Instance().GetVhdxDiskPreReadBufSize() : 0;
}

size_t CVhdxDisk::GetPreReadBufSizeFor(size_t requestedSize) {
    if (!IsAsyncIoEnabled()) return 0;
    const uint32_t configured = CAgentOptions::Instance().GetVhdxDiskPreReadBufSize();
    // A configured size of 0 means the size of the request: a read of 65536 bytes then gets 65536,
    // while a configured 1048576 is used whatever was asked for.
    return configured != 0 ? configured : requestedSize;
}

uint32_t CVhdxDisk::GetPreReadQueueDepth() {
    return IsAsyncIoEnabled() ? CAgentOptions::Instance().GetVhdxDiskPreReadQueueDepth() : 0;
}

// Hands the generic disk opener the three things it needs for this kind: a test for paths, a test
// for type names and a function that opens. The last one names its return type because OpenDisk
// returns a pointer to the concrete class.
void RegisterVhdxDiskKind() {
    SDiskKind kind;
    kind.isPath = [](const std::string& path) { return IsVhdxPath(path); };
    kind.isType = [](const std::string& type) { return IsVhdxType(type); };
    kind.open = [](const std::string& path, bool readOnly) -> io::disk::disk_t::ptr_t {
        return CVhdxDisk::OpenDisk(path, readOnly);
    };
    SetDiskKind(EDiskKind::Vhdx, kind);
}

}  // namespace disklib::vhdx
