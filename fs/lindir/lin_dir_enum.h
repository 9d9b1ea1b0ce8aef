#pragma once

#include <dirent.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "core/text/file_mask.h"
#include "fs/lindir/entry_info.h"

namespace fslib::lindir {

// One open directory stream, closed when the last holder lets it go.
class CLinDirHandle {
public:
    explicit CLinDirHandle(DIR* dir) : m_dir(dir) {}
    ~CLinDirHandle();
    CLinDirHandle(const CLinDirHandle&) = delete;
    CLinDirHandle& operator=(const CLinDirHandle&) = delete;

    DIR* Get() const { return m_dir; }
    bool IsOpen() const { return m_dir != nullptr; }

private:
    DIR* m_dir;
};

// One level of the walk: the directory's stream, its path, whether its names have all been read (the
// second lap hands out its subdirectories), and the subdirectories met in the first lap.
struct SDirFrame {
    boost::shared_ptr<CLinDirHandle> handle;
    std::string path;
    bool secondLap = false;
    std::list<std::string> pending;
};

// Walks a directory tree depth-first in steps on the caller's thread (the open streams and positions
// are kept between steps), lists one directory in pages, and describes single paths; every result
// leaves as XML of "lists"/"list" elements. One thread at a time; no lock of its own.
class lin_dir_enum {
public:
    using SEntryInfo = fslib::lindir::SEntryInfo;
    using entry_ptr_t = boost::shared_ptr<SEntryInfo>;
    using entries_t = boost::shared_ptr<std::vector<entry_ptr_t>>;
    // Takes each accepted record; false stops the step.
    using callback_t = std::function<bool(const SEntryInfo&)>;

    // Opens the root and describes it in xml; returns the new id text (a braced GUID).
    std::string StartEnumeration(const std::string& root, const std::string& include,
                                 const std::string& exclude, bool filterDirectories, std::string& xml);
    // True when the callback stopped the walk (call again to go on); false once it has ended.
    bool EnumerateNext(const callback_t& callback);
    // The path and every entry the walk accepts are readable and writable.
    static bool IsDirAccessible(const std::string& path, const std::string& include,
                                const std::string& exclude);

    // The vector forms: the root's record, then pages of about 1000 records.
    entries_t StartEntries(const std::string& root, const std::string& include);
    entries_t NextEntries();

    // One directory in pages of at most 1002 records (a file is described and has no pages).
    std::string StartListing(const std::string& path, const std::string& include, const std::string& exclude,
                             uint8_t aclMode, uint8_t fsType, std::string& xml);
    // True when the page is full and more may follow; false at the end (xml untouched when nothing is open).
    bool ListNext(std::string& xml);
    // The path's own record as XML; "Failed to get path stat. Path: [<path>]" when it is missing.
    static std::string GetPathInfo(const std::string& path, uint8_t aclMode, uint8_t fsType);

    uint64_t GetFilesTotal() const { return m_filesTotal; }
    uint64_t GetDirectoriesTotal() const { return m_directoriesTotal; }

private:
    // The next name of the top frame: its stream's names in the first lap, then its pending subdirectories.
    bool NextName(std::string& name);
    void Open(const std::string& path);
    // The root's record, filled from the open stream's status.
    SEntryInfo DescribeRoot(const std::string& root);

    util::CFileMaskSet m_include;
    util::CFileMaskSet m_exclude;
    bool m_filterDirectories = false;
    boost::shared_ptr<CLinDirHandle> m_current;
    std::vector<SDirFrame> m_frames;
    std::string m_root;
    uint64_t m_filesTotal = 0;
    uint64_t m_directoriesTotal = 0;
    uint64_t m_enteredDirectories = 0;
    uint8_t m_aclMode = 0;
    uint8_t m_fsType = 0;
};

// Whether the path opens as a directory: false for ENOTDIR, other failures pass out.
bool IsDirectory(const std::string& path);

}  // namespace fslib::lindir
