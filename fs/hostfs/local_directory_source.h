#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "fs/hostfs/directory_enum_source.h"
#include "posix/files/directory_reader.h"

namespace fslib {

// A local directory as a directory source. A subdirectory is opened relative to its parent's
// open descriptor (openat), so renaming a parent while the walk goes on does not lead it astray
// and the kernel does not resolve the whole path again for every level. Entries are described by
// statx without following links: a link to a directory is an entry, not a directory. An entry that
// disappears between the listing and the look at it is left out. Masks are returned unchanged and
// the separator is "/".
//
// Threads: Fetch by one thread at a time; OpenSubdirectory and the queries by any thread, also
// during a Fetch (the descriptor stays open, unchanged, for the source's whole life).
class CLocalDirectorySource : public IDirectoryEnumSource {
public:
    // posix::errno_exc_t when the directory cannot be opened.
    explicit CLocalDirectorySource(const std::string& path);
    // The subdirectory `name` of the directory open at parentFd; path is its full path.
    CLocalDirectorySource(int parentFd, const std::string& name, const std::string& path);

    std::list<util::CFileInfo> Fetch(size_t maxCount) override;
    boost::shared_ptr<IDirectoryEnumSource> OpenSubdirectory(const std::string& name) override;
    std::string GetPath() const override { return m_path; }
    std::string GetSeparator() const override { return "/"; }
    std::wstring NormalizeMask(const std::wstring& mask) const override { return mask; }

private:
    posix::CDirectoryReader m_reader;
    const std::string m_path;
};

}  // namespace fslib
