#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <list>
#include <string>

#include "os/fileinfo/file_info.h"

namespace fslib {

// One directory of some file system, listed in batches, whose subdirectories open as further
// sources. The size calculation walks a tree through it without knowing where the tree lives.
//
// Threads: Fetch is called by one thread at a time; OpenSubdirectory and the queries may be called
// by other threads meanwhile (a worker opens a subdirectory that another worker found while that
// one goes on listing the parent), so implementations keep them safe alongside Fetch.
class IDirectoryEnumSource {
public:
    virtual ~IDirectoryEnumSource() = default;

    // Up to maxCount entries that were not returned before ("." and ".." never); an empty list
    // once the directory is exhausted. The fields filled are the name, the type and, for files,
    // the size.
    virtual std::list<util::CFileInfo> Fetch(size_t maxCount) = 0;
    // The source of the subdirectory with that name.
    virtual boost::shared_ptr<IDirectoryEnumSource> OpenSubdirectory(const std::string& name) = 0;
    // The directory's path, for messages and for matching entry paths against masks.
    virtual std::string GetPath() const = 0;
    // The separator between the parts of the source's paths.
    virtual std::string GetSeparator() const = 0;
    // The mask in the form that entry paths are compared with.
    virtual std::wstring NormalizeMask(const std::wstring& mask) const = 0;
};

using directory_enum_source_ptr_t = boost::shared_ptr<IDirectoryEnumSource>;

}  // namespace fslib
