#include "fs/lindir/lin_dir_enum.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cerrno>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "core/guid/guid.h"
#include "core/util/errno_keeper.h"
#include "fs/lindir/acl_hash.h"
#include "fs/lindir/dir_ops.h"
#include "fs/lindir/pseudo_fs.h"
#include "fs/log/fs_log_section.h"
#include "options/context/common_lib_ctx.h"
#include "os/paths/path_text.h"
#include "posix/files/posix_file.h"
#include "posix/files/sys_calls.h"

namespace fslib::lindir {

namespace {

// Records after which a page of the vector form ends.
constexpr size_t kEntriesPage = 1000;
// Records already in a listing page when the next one fills it.
constexpr size_t kListingPageFull = 1001;

std::string NewId() {
    return guid::guid_t::Create().ToString();
}

std::string JoinSlash(const std::string& a, const std::string& b) {
    return util::JoinPathParts(a, b, "/");
}

// A record for an entry whose status could not be read: its name, place and the lstat errno.
void DescribeUnreadable(SEntryInfo& record, const std::string& name, const std::string& directory,
                        int error) {
    record.name = name;
    record.directory = directory;
    if (!record.directory.empty() && record.directory.back() != '/') record.directory += '/';
    record.accessError = error;
}

// The record of a path named whole (a start path or a single path), split into its folder and name.
SEntryInfo DescribePath(const struct stat& status, const std::string& path) {
    SEntryInfo record;
    std::string name;
    std::string directory;
    SplitPath(path, name, directory);
    FillEntryInfo(record, status, name, directory, path);
    return record;
}

std::string XmlOf(const SEntryInfo& record) {
    xmlpp::CXmlDocument document;
    record.Serialize(CreateListsElement(document));
    return document.ToString(false);
}

}  // namespace

CLinDirHandle::~CLinDirHandle() {
    if (m_dir != nullptr) posix::SysCalls().closedir(m_dir);
}

bool IsDirectory(const std::string& path) {
    try {
        CloseDir(OpenDir(path));
        return true;
    } catch (const posix::errno_exc_t& e) {
        if (e.GetErrno() == ENOTDIR) return false;
        throw;
    }
}

void lin_dir_enum::Open(const std::string& path) {
    m_current = boost::make_shared<CLinDirHandle>(OpenDir(path));
}

lin_dir_enum::SEntryInfo lin_dir_enum::DescribeRoot(const std::string& root) {
    const int fd = GetDirFd(m_current->Get(), root);
    m_frames.clear();
    m_frames.push_back({m_current, root, false, {}});
    struct stat status {};
    FstatFd(fd, status, root);
    return DescribePath(status, root);
}

std::string lin_dir_enum::StartEnumeration(const std::string& root, const std::string& include,
                                           const std::string& exclude, bool filterDirectories,
                                           std::string& xml) {
    const std::string id = NewId();
    m_fsType = 0;
    m_filesTotal = 0;
    m_directoriesTotal = 0;
    m_enteredDirectories = 0;
    m_root = root;
    Open(root);
    m_include.SetFromText(include);
    m_exclude.SetFromText(exclude);
    m_filterDirectories = filterDirectories;
    xml = XmlOf(DescribeRoot(root));
    return id;
}

bool lin_dir_enum::NextName(std::string& name) {
    SDirFrame& top = m_frames.back();
    if (!top.secondLap) {
        for (;;) {
            const dirent* entry = posix::SysCalls().readdir(top.handle->Get());
            if (entry == nullptr) break;
            if (IsDotEntry(*entry)) continue;
            name = entry->d_name;
            return true;
        }
        top.secondLap = true;
    }
    if (top.pending.empty()) return false;
    name = std::move(top.pending.front());
    top.pending.pop_front();
    return true;
}

bool lin_dir_enum::EnumerateNext(const callback_t& callback) {
    if (!m_current || !m_current->IsOpen()) return false;
    uint64_t found = 0;
    uint64_t directories = 0;
    uint64_t inappropriate = 0;
    std::string lastChecked;
    bool stopped = false;
    while (!m_frames.empty() && !stopped) {
        const std::string parent = m_frames.back().path;
        std::string name;
        errno = 0;
        if (!NextName(name)) {
            if (errno != 0) throw posix::errno_exc_t("Failed to call readdir for item: %1", m_root, errno);
            m_frames.pop_back();
            continue;
        }
        const std::string full = JoinSlash(parent, name);
        struct stat status {};
        int error = 0;
        const bool statRead = LstatItem(full, status, error);
        if (statRead && !IsPseudoFsAllowed() && IsPseudoFsDevice(status)) continue;
        const bool isDirectory = statRead && S_ISDIR(status.st_mode);
        if (!m_frames.back().secondLap && isDirectory) {
            m_frames.back().pending.push_back(name);
            continue;
        }
        if (m_frames.back().secondLap && !isDirectory)
            throw exc::runtime_exc_t("It can't be file (%1) on second lap of search in %2", name, parent);
        lastChecked = full;
        const bool accepted = m_include.MatchFile(name) && !m_exclude.MatchesAnyMask(name);
        SEntryInfo record;
        if (!accepted && (m_filterDirectories || !isDirectory)) {
            ++inappropriate;
            if (!isDirectory) continue;
            // A directory left out by the masks is still walked for the entries they take.
            FillEntryInfo(record, status, name, parent, full);
            if (!record.isLink && record.accessError == 0) {
                Open(full);
                m_frames.push_back({m_current, full, false, {}});
                ++m_enteredDirectories;
            }
            continue;
        }
        if (statRead)
            FillEntryInfo(record, status, name, parent, full);
        else
            DescribeUnreadable(record, name, parent, error);
        const bool goOn = callback(record);
        ++found;
        if (isDirectory && !record.isLink) {
            ++directories;
            if (record.accessError == 0) {
                Open(full);
                m_frames.push_back({m_current, full, false, {}});
                ++m_enteredDirectories;
            }
        }
        if (!goOn) stopped = true;
    }
    util::errno_keeper_t keep;
    const char* state = stopped ? "waiting next command" : "ending";
    fs_section.Info(
        FormatMessage("Find %1 items, count of dirs is %2. And %3 Inappropriate items. Searching is %4. Last "
                      "checked file is %5",
                      found, directories, inappropriate, state, lastChecked));
    m_filesTotal += found - directories;
    m_directoriesTotal += directories;
    fs_section.Info(
        FormatMessage("FULL STATISTIC: Find %1 files, count of dirs is %2. Count of checked dirs is %3",
                      m_filesTotal, m_directoriesTotal, m_enteredDirectories));
    return stopped;
}

bool lin_dir_enum::IsDirAccessible(const std::string& path, const std::string& include,
                                   const std::string& exclude) {
    lin_dir_enum walk;
    std::string xml;
    walk.StartEnumeration(path, include, exclude, false, xml);
    if (::access(path.c_str(), R_OK | W_OK) != 0) return false;
    bool passed = true;
    const callback_t test = [&passed](const SEntryInfo& record) {
        passed = record.accessError == 0 &&
                 ::access(JoinSlash(record.directory, record.name).c_str(), R_OK | W_OK) == 0;
        return passed;
    };
    while (passed && walk.EnumerateNext(test)) {
    }
    return passed;
}

lin_dir_enum::entries_t lin_dir_enum::StartEntries(const std::string& root, const std::string& include) {
    m_filesTotal = 0;
    m_directoriesTotal = 0;
    m_root = root;
    Open(root);
    m_include.SetFromText(include);
    auto entries = boost::make_shared<std::vector<entry_ptr_t>>();
    entries->push_back(boost::make_shared<SEntryInfo>(DescribeRoot(root)));
    return entries;
}

lin_dir_enum::entries_t lin_dir_enum::NextEntries() {
    auto page = boost::make_shared<std::vector<entry_ptr_t>>();
    if (!m_current || !m_current->IsOpen()) return page;
    uint64_t entered = 0;
    while (!m_frames.empty()) {
        SDirFrame& top = m_frames.back();
        errno = 0;
        const dirent* entry = posix::SysCalls().readdir(top.handle->Get());
        if (entry == nullptr) {
            if (errno != 0) throw posix::errno_exc_t("Failed to call readdir for item: %1", m_root, errno);
            m_frames.pop_back();
            if (page->size() >= kEntriesPage) break;
            continue;
        }
        if (IsDotEntry(*entry)) continue;
        const std::string name = entry->d_name;
        const std::string parent = top.path;
        const std::string full = JoinSlash(parent, name);
        struct stat status {};
        int error = 0;
        if (!LstatItem(full, status, error)) continue;
        const bool isDirectory = S_ISDIR(status.st_mode);
        if (!isDirectory && !(m_include.MatchFile(name) && !m_exclude.MatchesAnyMask(name))) continue;
        auto record = boost::make_shared<SEntryInfo>();
        FillEntryInfo(*record, status, name, parent, full);
        page->push_back(record);
        if (isDirectory && record->accessError == 0) {
            Open(full);
            m_frames.push_back({m_current, full, false, {}});
            ++entered;
            if (page->size() >= kEntriesPage) break;
        } else if (!isDirectory && page->size() > kEntriesPage) {
            break;
        }
    }
    m_directoriesTotal += entered;
    m_filesTotal += page->size() - entered;
    return page;
}

std::string lin_dir_enum::StartListing(const std::string& path, const std::string& include,
                                       const std::string& exclude, uint8_t aclMode, uint8_t fsType,
                                       std::string& xml) {
    try {
        const std::string id = NewId();
        m_root = path;
        m_aclMode = aclMode;
        m_fsType = fsType;
        // A file is described from its own descriptor and leaves nothing open to list.
        posix::posix_file_ptr_t file;
        int fd = -1;
        if (IsDirectory(path)) {
            Open(path);
            fd = GetDirFd(m_current->Get(), path);
        } else {
            file = posix::posix_file_t::OpenFile4Read(path);
            fd = file->GetFd();
        }
        m_include.SetFromText(include);
        m_exclude.SetFromText(exclude);
        m_filterDirectories = false;
        struct stat status {};
        FstatFd(fd, status, path);
        SEntryInfo record = DescribePath(status, path);
        CalcAclHash(path, record, aclMode, fsType);
        xml = XmlOf(record);
        return id;
    } catch (const posix::errno_exc_t&) {
        throw;
    } catch (const std::exception& e) {
        fs_section.ErrorFmt("Cannot start enum for %1", path, e);
        throw posix::errno_exc_t("Cannot start enum for %1", path, 1);
    }
}

bool lin_dir_enum::ListNext(std::string& xml) {
    if (!m_current || !m_current->IsOpen()) return false;
    xmlpp::CXmlDocument document;
    const xmlpp::CXmlNode lists = CreateListsElement(document);
    const auto context = CCommonLibCtx::Instance();
    const std::string maskBase =
        context->IsLinuxPathsMappingSet() ? context->GetSharePathForAbsolutePath(m_root) : m_root;
    size_t count = 0;
    bool full = false;
    errno = 0;
    for (;;) {
        const dirent* entry = posix::SysCalls().readdir(m_current->Get());
        if (entry == nullptr) break;
        if (IsDotEntry(*entry)) continue;
        const std::string name = entry->d_name;
        const std::string path = JoinSlash(m_root, name);
        const std::string maskPath = JoinSlash(maskBase, name);
        struct stat status {};
        int error = 0;
        const bool statRead = LstatItem(path, status, error);
        const bool skipped = statRead && !IsPseudoFsAllowed() && IsPseudoFsDevice(status);
        const bool isDirectory = statRead && S_ISDIR(status.st_mode);
        const bool kept =
            !skipped && !m_exclude.MatchesAnyMask(maskPath) &&
            (isDirectory ? m_include.MatchDirectory(maskPath + "/") : m_include.MatchFile(maskPath));
        if (kept) {
            SEntryInfo record;
            if (statRead) {
                FillEntryInfo(record, status, name, m_root, path);
                // Each entry's hash covers its own attributes, so that a change to one entry's ACL shows
                // in that entry's hash.
                CalcAclHash(path, record, m_aclMode, m_fsType);
            } else {
                DescribeUnreadable(record, name, m_root, error);
            }
            record.Serialize(lists.AddChildElement("list"));
            if (count++ >= kListingPageFull) {
                full = true;
                break;
            }
        }
        errno = 0;
    }
    if (!full && errno != 0) throw posix::errno_exc_t("Failed to call readdir for item: %1", m_root, errno);
    xml = document.ToString(false);
    return full;
}

std::string lin_dir_enum::GetPathInfo(const std::string& path, uint8_t aclMode, uint8_t fsType) {
    try {
        struct stat status {};
        int error = 0;
        if (!LstatItem(path, status, error))
            throw posix::errno_exc_t("Failed to get path stat. Path: [%1]", path, error);
        SEntryInfo record = DescribePath(status, path);
        CalcAclHash(path, record, aclMode, fsType);
        return XmlOf(record);
    } catch (const posix::errno_exc_t&) {
        throw;
    } catch (const std::exception& e) {
        fs_section.ErrorFmt("Failed to get path info. Path: [%1], AclMode: [%2], FsType: [%3]", path,
                            static_cast<int>(aclMode), static_cast<int>(fsType), e);
        throw posix::errno_exc_t("Failed to get path info. Path: [%1]", path, 1);
    }
}

}  // namespace fslib::lindir
