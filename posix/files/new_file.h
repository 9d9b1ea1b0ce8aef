#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>

#include "core/text/str.h"
#include "posix/files/posix_file.h"

namespace posix {

// What a creation does about an entry that already stands at its path.
enum class new_file_mode_t {
    kReplace,    // a file there is emptied and becomes the new file (O_TRUNC)
    kCreateNew,  // anything there refuses the creation with EEXIST, atomically (O_EXCL)
};

// The file one open made or emptied, told by its device and inode from the open descriptor, so that
// taking it back never removes an entry that replaced it at the path.
struct file_identity_t {
    bool opened = false;       // the open succeeded: the file is the creation's
    bool known = false;        // device and inode were read
    bool throughLink = false;  // a link stood at the path, and the open followed it
    dev_t device = 0;
    ino_t inode = 0;
};

// A file that one creation makes, taken back unless the creation keeps it. The path is opened as
// posix_file_t::CreateFile opens it (the files-access policy first, the system-call table, the
// preallocation, the same failure text naming the path and the system's reason), so a refused or
// failed open throws and leaves the path exactly as it was. Once the open succeeded the file is the
// creation's (it made it or emptied it): unless Keep was called, the object closes it when it goes
// and removes the path, but only while the path still names that file (an entry put there
// meanwhile stays). A removal that fails is logged as a warning; the failure that ended the
// creation is the one that propagates. Held on the creating thread's stack; one thread.
class new_file_t {
public:
    new_file_t(const util::str_t& path, uint64_t preallocateSize,
               new_file_mode_t mode = new_file_mode_t::kReplace);
    ~new_file_t();
    new_file_t(const new_file_t&) = delete;
    new_file_t& operator=(const new_file_t&) = delete;

    const posix_file_ptr_t& File() const { return m_file; }
    const util::str_t& Path() const { return m_path; }
    // The preallocation only logs a refusal and may reserve blocks without giving the file its
    // length: the file gets exactly length bytes here (it is grown when shorter), or this throws.
    void GiveLength(uint64_t length);
    // Closes the file now, inside the guard: a close that fails (a delayed write error, on NFS) throws,
    // and the file is still taken back unless kept.
    void Close();
    // The creation is complete: the file stays at the path.
    void Keep() noexcept { m_kept = true; }

private:
    void TakeBack() noexcept;

    util::str_t m_path;
    file_identity_t m_identity;
    posix_file_ptr_t m_file;
    bool m_kept = false;
};

// Writes a new file that holds exactly bytes: a file at the path is replaced; a failure at any
// step leaves nothing there (a refused open leaves the path as it was).
void WriteNewFile(const util::str_t& path, std::string_view bytes);

}  // namespace posix
