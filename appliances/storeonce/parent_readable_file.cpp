#include "appliances/storeonce/parent_readable_file.h"

#include <boost/make_shared.hpp>

#include "appliances/storeonce/storage_operations.h"
#include "appliances/storeonce/store_once_log.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/trace.h"

namespace storeonce {

namespace {

[[noreturn]] void Refuse(const char* operation) {
    throw exc::runtime_exc_t(FormatMessage(
        "Unsupported operation requested: %1. Only 'Read' operation is supported with ReadFromParent",
        operation));
}

}  // namespace

CStoreOnceParentReadableFile::CStoreOnceParentReadableFile(store_once_path_ptr path,
                                                           boost::shared_ptr<CStoreOnceFile> parent)
    : m_path(std::move(path)), m_parent(std::move(parent)), m_info(GetObjectInfo(m_path)) {}

CStoreOnceParentReadableFile::~CStoreOnceParentReadableFile() {
    try {
        logging::storeonce_section.MessageFmt("Closing CStoreOnceParentReadableFile [{}]",
                                              m_path->ToLogString());
        m_parent->CloseCloneParent(m_path);
    } catch (const std::exception& e) {
        logging::storeonce_section.Error(e);
    }
}

uint64_t CStoreOnceParentReadableFile::Write(uint64_t, uint64_t, const void*) {
    throw exc::runtime_exc_t(
        "Unsupported operation requested: Write. Only 'Read' operation is supported with ReadFromParent.");
}

uint64_t CStoreOnceParentReadableFile::Read(uint64_t offset, void* buffer, uint64_t size) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_parent->ReadFromParent(m_path, offset, buffer, size);
}

uint64_t CStoreOnceParentReadableFile::ReadFromParent(const store_once_path_ptr&, uint64_t, void*, uint64_t) {
    Refuse("ReadFromParent");
}

uint64_t CStoreOnceParentReadableFile::AsyncReadFromParent(const store_once_path_ptr&, uint64_t, void*,
                                                           uint64_t) {
    Refuse("AsyncReadFromParent");
}

uint64_t CStoreOnceParentReadableFile::GetSize() {
    return m_info->GetDataSize();
}

void CStoreOnceParentReadableFile::SetSize(uint64_t) {
    Refuse("SetSize");
}

std::string CStoreOnceParentReadableFile::GetDescription() {
    return m_path->ToStringA();
}

void CStoreOnceParentReadableFile::InsertWIPExtent(uint64_t, uint64_t) {
    Refuse("InsertWIPExtent");
}

void CStoreOnceParentReadableFile::WriteSynthetic(uint64_t, const store_once_path_ptr&, uint64_t, uint64_t) {
    Refuse("WriteSynthetic");
}

void CStoreOnceParentReadableFile::Touch() {
    Refuse("Touch");
}

boost::shared_ptr<IStoreOnceFile> OpenFileReadFromParent(const store_once_path_ptr& path,
                                                         const boost::shared_ptr<CStoreOnceFile>& parent) {
    const std::string parentDescription = parent->GetDescription();
    logging::trace_fail_t trace(
        logging::storeonce_section,
        FormatMessage("Opening file in read from parent mode. Path: %1, ReadFromParent path: %2",
                      path->ToLogString(), parentDescription));
    auto file = boost::make_shared<CStoreOnceParentReadableFile>(path, parent);
    logging::storeonce_section.MessageFmt("File %1 was opened", path->ToLogString());
    trace.SetOk();
    return file;
}

}  // namespace storeonce
