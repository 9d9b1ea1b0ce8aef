/*
 * Decides once, when a file is wrapped, whether preallocation is allowed; the file system is asked
 * for its type only if the option is on.
 */
#include "posix/async/async_io.h"
#include "posix/files/file_layer_options.h"
#include "posix/system/fs_stat.h"
#include "posix/system/fs_types.h"

namespace io::async {

namespace {

bool MayPreallocate(int fd) {
    if (!posix::GetFileLayerOptions().dataMoverAsyncWriteForce) return false;
    return lin::IsFallocateFsType(lin::GetFsType(fd));
}

}  // namespace

OSFileHandleHolder::OSFileHandleHolder(const boost::shared_ptr<posix::posix_file_t>& file)
    : m_handle(file, MayPreallocate(file->GetFd())) {}

}  // namespace io::async
