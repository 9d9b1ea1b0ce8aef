#include "disk/vhd/vhd_disk.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <set>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "disk/vhd/dyn_vhd_unit.h"
#include "disk/vhd/vhd_footer.h"
#include "fs/filesys/browser_with_open_retries.h"
#include "fs/filesys/host_file_aligned.h"
#include "fs/filesys/host_file_object.h"
#include "logging/log_section.h"
#include "options/agent/agent_options.h"
#include "options/context/common_lib_ctx.h"
#include "os/paths/path_text.h"
#include "threads/synch/synchronize.h"

namespace disklib::vhd {

namespace {

const char kNoUnits[] = "There is no VHD extents associated with VHD.";

void CheckSectorAligned(uint64_t offset, uint64_t length) {
    if (offset % CVhdDisk::kSectorSize != 0 || length % CVhdDisk::kSectorSize != 0)
        throw exc::runtime_exc_t("offset/size is not multiply size of disk sector (offset: " +
                                 std::to_string(offset) + ", size: " + std::to_string(length) + ")");
}

// The folder of a chain file's path with its last "/" ("" for a bare name), to which its parent's
// relative locator and bare name are joined: each child names its parent beside itself, not beside
// the file first opened.
std::wstring FolderOf(const std::wstring& path) {
    const size_t slash = path.rfind(L'/');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// The relative locator of a child's parent, as a path below the child's folder. Windows writes it
// with backslashes and a leading ".\". The locator comes from the file: one that is absolute, names a
// drive or climbs out of the folder ("..") is refused, so that a crafted image cannot make the disk
// open any file of the host it likes.
std::wstring RelativeParent(const std::wstring& locator, const std::wstring& child) {
    std::wstring relative = locator;
    std::replace(relative.begin(), relative.end(), L'\\', L'/');
    while (relative.rfind(L"./", 0) == 0)
        relative.erase(0, 2);
    const auto refuse = [&](const char* why) {
        throw exc::runtime_exc_t(
            "The differencing VHD '%1' names its parent by the relative locator '%2', %3.",
            WideToUtf8NoThrow(child), WideToUtf8NoThrow(locator), std::string(why));
    };
    if (relative.empty()) refuse("which names no file");
    if (relative[0] == L'/' || relative.find(L':') != std::wstring::npos) refuse("which is not relative");
    for (size_t start = 0; start <= relative.size();) {
        const size_t end = std::min(relative.find(L'/', start), relative.size());
        if (relative.compare(start, end - start, L"..") == 0) refuse("which leads out of its folder");
        start = end + 1;
    }
    return relative;
}

// The header's parent name, where the file has no locator: a file name beside the child, never a path.
std::wstring NamedParent(const std::wstring& name, const std::wstring& child) {
    if (name == L"." || name == L".." || name.find_first_of(L"/\\") != std::wstring::npos)
        throw exc::runtime_exc_t(
            "The differencing VHD '%1' has no parent locator, and its parent name '%2' is not a file name.",
            WideToUtf8NoThrow(child), WideToUtf8NoThrow(name));
    return name;
}

}  // namespace

CVhdDisk::CVhdDisk(filesys::filesys_browser_ptr_t browser, const std::wstring& path)
    : CVhdDisk(std::move(browser), path, {}) {}

CVhdDisk::CVhdDisk(filesys::filesys_browser_ptr_t browser, const std::wstring& path,
                   const std::vector<std::wstring>& autoRecoveryNames)
    : m_path(path),
      m_browser(std::move(browser)),
      m_autoRecoveryNames(autoRecoveryNames),
      m_lock(boost::make_shared<synch::CRwLock>()) {
    m_lock->MarkHeldAs("VHD disk");
    SetPath(path);
    OpenChain(m_browser);
}

void CVhdDisk::OpenChain(filesys::filesys_browser_ptr_t browser) {
    const std::string utf8 = WideToUtf8NoThrow(m_path);
    try {
        if (!browser) throw exc::runtime_exc_t("No file browser was given.");
        logging::cli_section.Message("Adding create/open file retry logic for disk '" + utf8 + "'.");
        browser = filesys::filesys_browser_with_open_retries_t::create(browser, 20, 3);

        const auto context = CCommonLibCtx::Instance();
        const std::wstring resolved = context->ResolvePath(m_path);
        // The paths by which the next file of the chain is tried, in order, none twice: the file
        // opened first by its own path; a parent by its relative locator, then its absolute one.
        std::vector<std::wstring> candidates{resolved};
        // Parent locators come from the files: a chain that names a file already opened (or runs
        // deeper than any real chain) is refused instead of opening files without end.
        std::set<std::wstring> opened;
        for (;;) {
            if (m_units.size() >= kMaxChainLength)
                throw exc::runtime_exc_t("The chain of parents is longer than %1 files; it probably loops.",
                                         kMaxChainLength);
            vhd_unit_ptr_t unit;
            std::wstring openedPath;
            for (size_t i = 0; !unit; ++i) {
                const std::wstring& path = candidates[i];
                try {
                    if (opened.count(path) != 0)
                        throw exc::runtime_exc_t("The parent chain loops: '%1' is already in the chain.",
                                                 WideToUtf8NoThrow(path));
                    unit = OpenVhdUnit(browser, path);
                    openedPath = path;
                } catch (const std::exception& e) {
                    if (i + 1 == candidates.size()) throw;
                    logging::vhd_section.Error(
                        FormatMessage(
                            "Failed to open disk by path '%1', trying to open it using absolute path '%2'",
                            WideToUtf8NoThrow(path), WideToUtf8NoThrow(candidates[i + 1])),
                        e);
                }
            }
            opened.insert(openedPath);
            opened.insert(unit->GetFullPath());
            m_units.push_back(unit);

            const auto info = unit->GetUnitInfo();
            if (info->diskType != static_cast<int32_t>(detail::vhd_footer_t::kDiskTypeDifferencing)) break;
            const std::wstring child = unit->GetFullPath();
            const std::wstring folder = FolderOf(openedPath);
            candidates.clear();
            // An empty locator names nothing: it is never tried (joined to the folder it would name
            // the folder itself).
            const std::wstring& absolute = info->parentAbsoluteLocator;
            // A relative locator refused is not followed; the absolute one, where there is one, still
            // is (as a VHDX differencing disk does).
            if (!info->parentRelativePath.empty()) {
                try {
                    candidates.push_back(folder + RelativeParent(info->parentRelativePath, child));
                } catch (const std::exception& e) {
                    if (absolute.empty()) throw;
                    logging::vhd_section.Error(
                        FormatMessage(
                            "Not following the relative locator of '%1', trying its absolute locator '%2'",
                            WideToUtf8NoThrow(child), WideToUtf8NoThrow(absolute)),
                        e);
                }
            }
            if (!absolute.empty() && (candidates.empty() || candidates.front() != absolute))
                candidates.push_back(absolute);
            // No locator at all: the header's parent name, beside the child (never beside the
            // process's working folder).
            if (candidates.empty() && !info->parentName.empty())
                candidates.push_back(folder + NamedParent(info->parentName, child));
            // A differencing file holds only what changed since its parent: served alone, its blocks
            // and sectors absent would read as zeros or fail where the parent's data belongs.
            if (candidates.empty())
                throw exc::runtime_exc_t(
                    "The differencing VHD '%1' names no parent: its parent name and parent locators are "
                    "empty.",
                    WideToUtf8NoThrow(child));
            for (const auto& path : candidates)
                context->RegisterDummyPrefix(path);
            if (m_units.size() == 1) {
                browser = browser->CloneReadOnly();
                if (!browser)
                    throw exc::runtime_exc_t("The file browser has no read-only form for the parents.");
            }
        }
        if (m_units.size() >= 2)
            for (const auto& unit : m_units)
                unit->SetAllocateOnZeroWrite(true);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("vhd disk: init: \"%1\", error: \"%2\"", utf8, std::string(e.what()), e);
    }
}

vhd_unit_ptr_t CVhdDisk::GetFirstUnit() const {
    if (m_units.empty()) throw exc::runtime_exc_t(kNoUnits);
    return m_units.front();
}

vhd_unit_ptr_t CVhdDisk::GetBaseUnit() const {
    if (m_units.empty()) throw exc::runtime_exc_t(kNoUnits);
    return m_units.back();
}

std::string CVhdDisk::ToString() const {
    return WideToUtf8NoThrow(m_path);
}

std::string CVhdDisk::GetPath4Log() {
    return WideToUtf8NoThrow(m_path);
}

uint64_t CVhdDisk::DoGetSize() {
    synch::RSynchronize lock(m_lock);
    return GetFirstUnit()->GetSize();
}

io::stream_size_t CVhdDisk::TryGetDiskSize() {
    try {
        return GetDiskSize();
    } catch (const std::exception&) {
        return io::kUnknownSize;
    }
}

uint32_t CVhdDisk::ReadChain(uint64_t offset, void* buffer, uint32_t length,
                             const vhd_async_task_ptr_t& task) {
    // The first unit's size is the disk's: a parent larger than its child (the sizes come from the
    // files) must not supply bytes past the disk's end.
    const uint64_t size = GetFirstUnit()->GetSize();
    if (offset >= size) return 0;
    length = static_cast<uint32_t>(std::min<uint64_t>(length, size - offset));
    CVhdSectorMap map(static_cast<uint32_t>((length + kSectorSize - 1) / kSectorSize));
    uint64_t supplied = 0;
    for (size_t i = 0; i < m_units.size() && supplied < length; ++i) {
        supplied += task ? m_units[i]->ReadAsync(offset, buffer, length, &map, task)
                         : m_units[i]->Read(offset, buffer, length, &map);
    }
    return static_cast<uint32_t>(std::min<uint64_t>(supplied, length));
}

uint32_t CVhdDisk::DoRead(uint64_t offset, void* buffer, uint32_t length) {
    // The read side, as an asynchronous read: reads from several threads run at once, and a task of
    // an asynchronous read may read on through the disk while others hold it.
    synch::RSynchronize lock(m_lock);
    try {
        CheckSectorAligned(offset, length);
        if (length == 0) return 0;
        return ReadChain(offset, buffer, length, {});
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("VHD disk: read: error: \"%1\"", std::string(e.what()), e);
    }
}

uint32_t CVhdDisk::DoWrite(uint64_t offset, const void* data, uint32_t length) {
    synch::WSynchronize lock(m_lock);
    try {
        CheckSectorAligned(offset, length);
        if (length == 0) return 0;
        return GetFirstUnit()->Write(offset, data, length);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("VHD disk: write: error: \"%1\"", std::string(e.what()), e);
    }
}

void CVhdDisk::Read(io::stream_pos_t offset, size_t size, void* buffer) {
    uint64_t done = 0;
    while (done < size) {
        const auto piece = static_cast<uint32_t>(std::min<uint64_t>(size - done, kMaxTransferPiece));
        const uint32_t count = DoRead(offset + done, static_cast<char*>(buffer) + done, piece);
        done += count;
        if (count != piece) break;
    }
    if (done != size)
        throw exc::runtime_exc_t(
            "Only '%1' bytes were read from '%2' instead of requested '%3'. Read offset: '%4'.", done,
            GetPath4Log(), static_cast<uint64_t>(size), offset);
}

void CVhdDisk::Write(io::stream_pos_t offset, size_t size, const void* buffer) {
    uint64_t done = 0;
    while (done < size) {
        const auto piece = static_cast<uint32_t>(std::min<uint64_t>(size - done, kMaxTransferPiece));
        const uint32_t count = DoWrite(offset + done, static_cast<const char*>(buffer) + done, piece);
        done += count;
        if (count != piece) break;
    }
    if (done != size)
        throw exc::runtime_exc_t(
            "Only '%1' bytes were written to '%2' instead of requested '%3'. Write offset: '%4'.", done,
            GetPath4Log(), static_cast<uint64_t>(size), offset);
}

void CVhdDisk::OnUpdateFailed(const synch::completion_port_ptr_t&) {
    for (const auto& unit : m_units)
        if (auto* dynamic = dynamic_cast<dyn::CDynVhdUnit*>(unit.get())) dynamic->DisableFooterRepair();
}

void CVhdDisk::Resize(io::stream_size_t newSize) {
    synch::WSynchronize lock(m_lock);
    try {
        if (m_browser->IsReadOnly())
            throw exc::runtime_exc_t("Failed to resize disk: disk is opened in read only mode");
        if (m_units.size() >= 2)
            throw exc::runtime_exc_t(
                "Failed to resize multiunit disk (resize of difference VHD is not supported)");
        if (newSize > kMaxDiskSize)
            throw exc::runtime_exc_t("Requested disk size is too large: " + std::to_string(newSize) +
                                     " bytes. Max VHD size is " + std::to_string(kMaxDiskSize) + " bytes");
        GetFirstUnit()->ResizeUnit(newSize);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("CVhdDisk::Resize: failed to resize disk", e);
    }
}

void CVhdDisk::Flush() {
    synch::WSynchronize lock(m_lock);
    for (const auto& unit : m_units)
        unit->Flush();
}

SHvDiskProps CVhdDisk::GetDiskProps() {
    SHvDiskProps props;
    props.size = DoGetSize();
    props.type = GetBaseUnit()->GetScheme().fixed ? "Fixed" : "Dynamic";
    return props;
}

bool CVhdDisk::IsAsyncIoEnabled() {
    return CAgentOptions::Instance().GetVhdDiskPreRead();
}

uint32_t CVhdDisk::GetPreReadBufSize() {
    return IsAsyncIoEnabled() ? CAgentOptions::Instance().GetVhdDiskPreReadBufSize() : 0;
}

size_t CVhdDisk::GetPreReadBufSizeFor(size_t requestedSize) {
    if (!IsAsyncIoEnabled()) return 0;
    const uint32_t configured = CAgentOptions::Instance().GetVhdDiskPreReadBufSize();
    return configured != 0 ? configured : requestedSize;
}

uint32_t CVhdDisk::GetPreReadQueueDepth() {
    return IsAsyncIoEnabled() ? CAgentOptions::Instance().GetVhdDiskPreReadQueueDepth() : 0;
}

void CVhdDisk::ReadAsync(io::stream_pos_t offset, size_t size, void* buffer,
                         const io::disk::IAsyncIoTask::ptr_t& task) {
    const auto request = boost::make_shared<CVhdDiskAsyncIoTask>(offset, size, buffer, task);
    {
        synch::RSynchronize lock(m_lock);
        try {
            CheckSectorAligned(offset, size);
            uint64_t done = 0;
            while (done < size) {
                const auto piece = static_cast<uint32_t>(std::min<uint64_t>(size - done, kMaxTransferPiece));
                const uint32_t count =
                    ReadChain(offset + done, static_cast<char*>(buffer) + done, piece, request);
                done += count;
                if (count != piece) break;
            }
        } catch (const std::exception& e) {
            // The caller hears of this failure from the throw, and the record tells it nothing more;
            // unless a piece's failure reached the task first, which is then the read's one outcome.
            if (!request->Silence()) return;
            exc::RethrowWithTrace("VHD disk: read: error: \"%1\"", std::string(e.what()), e);
        }
    }
    request->Seal();
}

void CVhdDisk::WriteAsync(io::stream_pos_t offset, const buffers::CAnyBufferHolder::ptr_t& holder) {
    if (!holder) throw exc::runtime_exc_t("VHD disk: write: no buffer was given.");
    Write(offset, holder->GetSize(), holder->GetData());
}

namespace {

template <class Browser>
CVhdDisk::ptr_t OpenWithBrowser(const std::string& path, bool readOnly, const char* context) {
    try {
        const std::wstring wide = Utf8ToWide(path);
        std::wstring folder;
        std::wstring name;
        util::SplitPath(wide, folder, name);
        return boost::make_shared<CVhdDisk>(boost::make_shared<Browser>(folder, readOnly), wide);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(context, path, readOnly ? "true" : "false", e);
    }
}

// The aligned browser with asynchronous reads off, as the unbuffered open wants it.
struct aligned_sync_browser_t : filesys::host_file_browser_aligned_t {
    aligned_sync_browser_t(const std::wstring& root, bool readOnly)
        : filesys::host_file_browser_aligned_t(root, readOnly, false) {}
};

}  // namespace

CVhdDisk::ptr_t OpenVhdDisk(const std::string& path, bool readOnly) {
    return OpenWithBrowser<filesys::host_file_browser_t>(path, readOnly,
                                                         "Failed to open VHD '%1'. Is read-only: '%2'.");
}

CVhdDisk::ptr_t OpenVhdDiskNoCache(const std::string& path, bool readOnly) {
    return OpenWithBrowser<aligned_sync_browser_t>(
        path, readOnly, "Failed to open VHD '%1'. Is read-only: '%2'. With NoCache option.");
}

}  // namespace disklib::vhd
