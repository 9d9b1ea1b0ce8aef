#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "os/hostfile/file_io_dev.h"
#include "posix/files/posix_file.h"

namespace io::file {

// A local file as a file_io_dev_t: the POSIX file behind it, the path for messages and for the
// free-space check. Shares the file's position: one thread at a time.
class hosted_file_dev_t : public file_io_dev_t {
public:
    hosted_file_dev_t(const std::string& path, const posix::posix_file_ptr_t& file);

    // Opens or creates the file by the disposition. A new file gets the template's size after a
    // free-space check of its folder; ECreateNew creates atomically (O_EXCL), so of two creators
    // one gets "File already exists. File path: [<path>]. Disposition mode: [ECreateNew].".
    // ECreateAlways removes the entry at the path (a file, or a link itself) and makes the new file
    // exclusively in its place (posix::new_file_mode_t::kReplaceEntry): nothing is written through a
    // link that another user puts there meanwhile. EOpenExisting and EOpenAlways open a regular file
    // there as it is (it keeps its size) and create a missing one exclusively (O_EXCL|O_NOFOLLOW,
    // trying again a bounded number of times where the path changes under them); the entry is looked
    // at (lstat) before it is opened, never through a link, and confirmed by its descriptor (fstat)
    // after. A link there (a dangling one too) is refused with "A symbolic link stands at [<path>]:
    // nothing is written through it, and it is left as it was.", a device node, a FIFO or a socket with
    // its kind, without being opened (what remains: a node renamed over the path between the look and
    // the open is opened, and refused by the fstat). No disposition writes through a link.
    // Failures carry the trace "Failed to create file. File path: [..]. Read only mode: [..].
    // Disposition mode: [..]. Template parameters: [..].".
    static boost::shared_ptr<hosted_file_dev_t> Create(const std::string& path, bool readOnly,
                                                       EFileCreateMode mode, file_template_ptr_t tmpl);

    size_t Read(void* buf, size_t size) override;
    size_t Write(const void* buf, size_t size) override;
    uint64_t Seek(int64_t offset, int moveMethod) override;
    void Flush() override;
    uint64_t GetSize() override;
    // Checks the folder for the growth beyond the current size only.
    void EnsureFreeSpace(uint64_t requiredSize) override;

private:
    std::string m_path;
    posix::posix_file_ptr_t m_file;
};

// Opens hosted_file_dev_t devices; paths by the narrow path functions. Stateless; any thread.
class hosted_file_factory_t : public file_factory_t {
public:
    file_io_dev_ptr_t CreateFileDev(const std::string& path, bool readOnly, EFileCreateMode mode,
                                    file_template_ptr_t tmpl) override;
    bool HasDirectoryPart(const std::string& path) override;
    void SplitPath(const std::string& path, std::string& dir, std::string& name) override;
    std::string PathCombine(const std::string& a, const std::string& b) override;
};

}  // namespace io::file
