#include "plugin/filesys/oplog/OplogFsOperations.h"

#include <string_view>

#include "core/exc/not_impl_exc.h"
#include "core/exc/runtime_exc.h"

namespace mongo {
namespace {

// The source path as the build records it, from the repository's top folder on, so that the text
// does not depend on where the tree was built.
constexpr std::string_view SourcePath() {
    constexpr std::string_view file = __FILE__;
    constexpr std::string_view top = "plugin/filesys/oplog/";
    const std::size_t at = file.rfind(top);
    return at == std::string_view::npos ? file : file.substr(at);
}

[[noreturn]] void RefuseHere(const char* operation) {
    throw exc::CNotImplExc(std::string(SourcePath()), operation);
}

// The refusals that the interface's own name stands for.
[[noreturn]] void RefuseAsInterface(const char* operation) {
    throw exc::CNotImplExc("fs_operations_t", operation);
}

}  // namespace

COplogFsOperations::COplogFsOperations(boost::shared_ptr<COplogFileStream> stream)
    : m_stream(std::move(stream)) {}

std::string COplogFsOperations::SourceLocation() {
    return std::string(SourcePath());
}

fslib::file_rstream_ptr_t COplogFsOperations::OpenFile4Read(const std::string& path) {
    if (!m_stream->IsCurrentFile(path)) throw exc::runtime_exc_t("File not found on path: [%1]", path);
    return m_stream;
}

fslib::file_rstream_ptr_t COplogFsOperations::OpenFile4ReadWithoutWriteShare(const std::string&) {
    RefuseHere("OpenFile4ReadWithoutWriteShare");
}

fslib::file_rstream_ptr_t COplogFsOperations::OpenDisk4Read(const std::string&) {
    RefuseAsInterface("OpenDisk4Read");
}

fslib::file_wstream_ptr_t COplogFsOperations::OpenFile4Write(const std::string&, fslib::stream_size_t) {
    RefuseHere("OpenFile4Write");
}

fslib::file_async_read_handle_ptr_t COplogFsOperations::OpenFile4ReadAsync(
    const std::string&, const fslib::async_read_ctx_ptr_t&) {
    RefuseAsInterface("OpenFile4ReadAsync");
}

fslib::file_async_read_handle_ptr_t COplogFsOperations::OpenFile4ReadAsyncWithoutWriteShare(
    const std::string&, const fslib::async_read_ctx_ptr_t&) {
    RefuseAsInterface("OpenFile4ReadAsyncWithoutWriteShare");
}

fslib::file_wstream_ptr_t COplogFsOperations::CreateNewFile(const std::string&, fslib::stream_size_t, bool) {
    RefuseHere("CreateNewFile");
}

void COplogFsOperations::CreateDir(const std::string&) {
    RefuseHere("CreateDir");
}

void COplogFsOperations::RemoveDirRecursive(const std::string&) {
    RefuseHere("RemoveDirRecursive");
}

void COplogFsOperations::DeleteDir(const std::string&, bool) {
    RefuseHere("DeleteDir");
}

bool COplogFsOperations::IsObjectExist(const std::string&) {
    RefuseHere("IsObjectExist");
}

void COplogFsOperations::DeleteFile(const std::string&) {
    RefuseHere("DeleteFile");
}

void COplogFsOperations::RenameFile(const std::string&, const std::string&) {
    RefuseHere("RenameFile");
}

util::CFileInfo COplogFsOperations::GetFileMetadata(const std::string&, uint32_t) {
    RefuseHere("GetFileMetadata");
}

void COplogFsOperations::SetFileMetadata(const util::CFileInfo&, const std::string&) {
    RefuseHere("SetFileMetadata");
}

void COplogFsOperations::CreateSymLink(const std::string&, const fslib::CSymlinkData&) {
    RefuseHere("CreateSymLink");
}

util::file_info_list_t COplogFsOperations::EnumerateDirectoryContent(const std::string&) {
    RefuseHere("EnumerateDirectoryContent");
}

std::string COplogFsOperations::MergePath(const std::string&, const std::string&) {
    RefuseHere("MergePath");
}

fslib::file_item_ptr_t COplogFsOperations::CreateNewFileItem(const std::string&) {
    RefuseAsInterface("CreateNewFileItem");
}

void COplogFsOperations::CreateEmptyFileItem(const std::string&) {
    RefuseHere("CreateEmptyFileItem");
}

fslib::file_item_ptr_t COplogFsOperations::OpenFileItem4Read(const std::string&) {
    RefuseAsInterface("OpenFileItem4Read");
}

fslib::file_item_ptr_t COplogFsOperations::OpenFileItem4Write(const std::string&) {
    RefuseAsInterface("OpenFileItem4Write");
}

}  // namespace mongo
