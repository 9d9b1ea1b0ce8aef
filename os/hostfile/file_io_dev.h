#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "io/devices/io_dev.h"

namespace io::file {

// How an open treats an existing or a missing file. Read-only access takes only EOpenExisting.
enum EFileCreateMode : int32_t {
    EOpenExisting = 1,  // for write access a missing file is created, as with EOpenAlways
    EOpenAlways = 2,
    ECreateAlways = 3,  // an existing file is deleted first
    ECreateNew = 4,     // an existing file is an error
};

// What a new file is created with. Passed as a shared pointer that may be empty (size 0).
class file_template_t {
public:
    explicit file_template_t(uint64_t size) : m_size(size) {}
    uint64_t GetSize() const { return m_size; }

private:
    uint64_t m_size;
};
using file_template_ptr_t = boost::shared_ptr<file_template_t>;

// A file as a positioned device with a size, a flush and a free-space check, wherever it lives.
// One thread at a time.
class file_io_dev_t : public io_dev_t {
public:
    // moveMethod 0 from the start, 1 from the current position, 2 from the end; the new position.
    virtual uint64_t Seek(int64_t offset, int moveMethod) = 0;
    virtual void Flush() = 0;
    virtual uint64_t GetSize() = 0;
    // Makes sure the storage can take the file growing to requiredSize, or throws.
    virtual void EnsureFreeSpace(uint64_t requiredSize) = 0;
};
using file_io_dev_ptr_t = boost::shared_ptr<file_io_dev_t>;

// Opens such devices and handles the paths of its storage.
class file_factory_t {
public:
    virtual ~file_factory_t() = default;
    virtual file_io_dev_ptr_t CreateFileDev(const std::string& path, bool readOnly, EFileCreateMode mode,
                                            file_template_ptr_t tmpl) = 0;
    virtual bool HasDirectoryPart(const std::string& path) = 0;
    virtual void SplitPath(const std::string& path, std::string& dir, std::string& name) = 0;
    virtual std::string PathCombine(const std::string& a, const std::string& b) = 0;
};

// "EOpenExisting" .. "ECreateNew"; any other value "EFileCreateMode: <n>".
std::string FileCreateModeToString(EFileCreateMode mode);
// "file size: " and the size grouped by thousands with ",".
std::string FileSizeToString(const file_template_t& tmpl);

}  // namespace io::file
