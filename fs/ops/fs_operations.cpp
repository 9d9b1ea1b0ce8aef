#include "fs/ops/fs_operations.h"

#include "core/exc/not_impl_exc.h"

namespace fslib {

namespace {

[[noreturn]] void ThrowNotImplemented(const char* operation) {
    throw exc::CNotImplExc("fs_operations_t", operation);
}

}  // namespace

file_async_read_handle_ptr_t fs_operations_t::OpenFile4ReadAsync(const std::string&,
                                                                 const async_read_ctx_ptr_t&) {
    ThrowNotImplemented("OpenFile4ReadAsync");
}

file_async_read_handle_ptr_t fs_operations_t::OpenFile4ReadAsyncWithoutWriteShare(
    const std::string&, const async_read_ctx_ptr_t&) {
    ThrowNotImplemented("OpenFile4ReadAsyncWithoutWriteShare");
}

bool fs_operations_t::IsAsyncIoSupported() {
    return false;
}

bool fs_operations_t::IsFileAsyncReadSupported(const std::string&) {
    return false;
}

void fs_operations_t::RemoveDirRecursive(const std::string&) {
    ThrowNotImplemented("RemoveDirRecursive");
}

void fs_operations_t::DeleteDir(const std::string& path, bool) {
    DeleteFile(path);
}

util::file_info_list_t fs_operations_t::EnumerateDirectoryContent(const std::string&) {
    ThrowNotImplemented("EnumerateDirectoryContent");
}

std::string fs_operations_t::MergePath(const std::string&, const std::string&) {
    ThrowNotImplemented("MergePath");
}

file_item_ptr_t fs_operations_t::CreateNewFileItem(const std::string&) {
    ThrowNotImplemented("CreateNewFileItem");
}

void fs_operations_t::CreateEmptyFileItem(const std::string&) {
    ThrowNotImplemented("CreateEmptyFileItem");
}

file_item_ptr_t fs_operations_t::OpenFileItem4Read(const std::string&) {
    ThrowNotImplemented("OpenFileItem4Read");
}

file_item_ptr_t fs_operations_t::OpenFileItem4Write(const std::string&) {
    ThrowNotImplemented("OpenFileItem4Write");
}

}  // namespace fslib
