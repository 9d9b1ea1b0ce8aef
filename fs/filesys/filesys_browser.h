#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "fs/filesys/filesys_object.h"

namespace filesys {

class filesys_browser_i;
using filesys_browser_ptr_t = boost::shared_ptr<filesys_browser_i>;

// A place that opens file objects by path (wide text). Item types: 0 no such item, 1 directory, 2
// file. Held through boost::shared_ptr; the file objects it opens do not refer back to it. One
// thread at a time unless a browser says otherwise.
class filesys_browser_i {
public:
    enum : int32_t { kItemNone = 0, kItemDirectory = 1, kItemFile = 2 };

    virtual ~filesys_browser_i() = default;
    virtual int32_t GetItemType(const std::wstring& path) = 0;
    // A name or path resolved the browser's own way.
    virtual filesys_object_ptr_t CreateOrOpenFile(const std::wstring& path) = 0;
    virtual filesys_object_ptr_t CreateOrOpenFileByFullPath(const std::wstring& path) = 0;
    virtual std::wstring GetDescription() = 0;
    virtual bool IsReadOnly() = 0;
    // A new browser of the same kind and place that opens for reading only.
    virtual filesys_browser_ptr_t CloneReadOnly() = 0;
    // The file in the asked mode: directly when the browser's mode matches, through a read-only
    // clone for reading from a writable browser; writing through a read-only browser fails.
    virtual filesys_object_ptr_t OpenFileByFullPath(const std::wstring& path, bool readOnly) = 0;
    virtual bool IsExist(const std::wstring& path) = 0;
};

// What every browser shares: the mode-aware open and the existence test over GetItemType.
class filesys_browser_t : public filesys_browser_i {
public:
    filesys_object_ptr_t OpenFileByFullPath(const std::wstring& path, bool readOnly) override;
    bool IsExist(const std::wstring& path) override { return GetItemType(path) != kItemNone; }
};

}  // namespace filesys
