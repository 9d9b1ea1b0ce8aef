/*
 * Implements a file system whose files are bounded in-process queues, found by name in the shared
 * slot registry. CreateNewFile makes a writing stream, whose constructor registers the queue;
 * OpenFile4Read looks that queue up and gives a reading stream its own reference, so a file must
 * be created before it can be opened. From then on bytes pass from Write to Read through the
 * device, without the registry. Unsupported operations such as renaming throw.
 */
#include "fs/queuefs/queuefs_operations.h"

#include <boost/make_shared.hpp>

#include "core/exc/not_impl_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "fs/queuefs/buffer_slots.h"
#include "fs/queuefs/queuefs_path.h"
#include "io/buffers/fast_buffer.h"
#include "logging/log_section.h"

namespace fslib::queuefs {

CFileWStream::CFileWStream(const std::string& name) : m_name(name) {
    try {
        // The 0 becomes the slot's size, which OpenFile4Read passes on, so GetFileSize on the
        // reading end gives 0 however much is written.
        m_device = GetBufferSlots().Create(name, 0);
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("QueueFS: Unable to initialize write stream. File path: [%1].",
                                MakeQueueFsPath(name), e);
    }
}

void CFileWStream::SeekTo(stream_size_t /*offset*/) {
    throw exc::CNotImplExc("virtual void fslib::queuefs::CFileWStream::SeekTo(stream_size_t)");
}

size_t CFileWStream::Write(const void* data, size_t count) {
    try {
        // One call makes one buffer whatever its length, so the queue's limit counts writes and
        // not bytes: with eight buffers waiting, the next Write blocks until there is room.
        m_device->Push(boost::make_shared<buffers::CFastBuffer>(data, count));
        return count;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "QueueFS: Failed to write data to the write stream. File path: [%1]. Data size: [%2].",
            MakeQueueFsPath(m_name), count, e);
    }
}

stream_size_t CFileWStream::WriteZeroes(size_t /*count*/) {
    throw exc::CNotImplExc("virtual stream_size_t fslib::queuefs::CFileWStream::WriteZeroes(size_t)");
}

std::string CFileWStream::GetPath() {
    return MakeQueueFsPath(m_name);
}

void CFileWStream::Flush() {
    // Needs a reader at work: a thread that writes, flushes and only then reads the same file
    // would wait for itself.
    m_device->Finish();
}

CFileRStream::CFileRStream(const std::string& name, const boost::shared_ptr<buffers::CBufferQueueDev>& device,
                           uint64_t size)
    : m_name(name), m_device(device), m_size(size) {
    // A caller that has the device supplies the size with it, and the stream then opens even if
    // the name has left the registry meanwhile.
    if (m_device) return;
    try {
        const SBufferSlot slot = GetBufferSlots().Get(name);
        m_device = slot.device;
        m_size = slot.size;
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("QueueFS: Unable to initialize read stream. File path: [%1].",
                                MakeQueueFsPath(name), e);
    }
}

std::string CFileRStream::GetPath() {
    return MakeQueueFsPath(m_name);
}

void CFileRStream::SeekTo(stream_size_t offset) {
    // The device skips in counts it can address; a larger offset goes in several steps.
    while (offset > 0) {
        // With a 32-bit size_t, an offset of 5368709120 is first cut to 4294967295; if all of that
        // is skipped, 1073741825 remains for the next round.
        const size_t step = static_cast<size_t>(std::min<stream_size_t>(offset, SIZE_MAX));
        const size_t skipped = m_device->Skip(step);
        // A short skip just leads to another round. Seeking past the end is no error and leaves
        // the stream at the end.
        if (skipped == 0) return;  // the end of the data
        offset -= skipped;
    }
}

size_t CFileRStream::Read(void* buffer, size_t count) {
    return m_device->Read(buffer, count);
}

file_rstream_ptr_t COperations::OpenFile4Read(const std::string& path) {
    try {
        const std::string name = GetQueueFsName(path);
        const SBufferSlot slot = GetBufferSlots().Get(name);
        // The slot is a copy, so the queue stays alive for this stream even if the file is deleted
        // right after the lookup.
        return boost::make_shared<CFileRStream>(name, slot.device, slot.size);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("QueueFS: Failed to open file. File path: [%1].", path, e);
    }
}

file_rstream_ptr_t COperations::OpenFile4ReadWithoutWriteShare(const std::string& /*path*/) {
    throw exc::CNotImplExc(
        "virtual fslib::file_rstream_ptr_t fslib::queuefs::COperations::OpenFile4ReadWithoutWriteShare(const "
        "string&)");
}

file_rstream_ptr_t COperations::OpenDisk4Read(const std::string& /*path*/) {
    throw exc::CNotImplExc(
        "virtual fslib::file_rstream_ptr_t fslib::queuefs::COperations::OpenDisk4Read(const string&)");
}

file_wstream_ptr_t COperations::OpenFile4Write(const std::string& path, stream_size_t /*length*/) {
    throw exc::runtime_exc_t("Failed to open file '%1' for incremental update.", path);
}

file_wstream_ptr_t COperations::CreateNewFile(const std::string& path, stream_size_t initialSize,
                                              bool /*overwrite*/) {
    // Logged before the attempt, so the entry appears even when creation then fails.
    if (m_log)
        logging::default_section.Message(FormatMessage(
            "QueueFS: Creating new file. File path: [%1]. File size: [%2].", path, initialSize));
    try {
        // The overwrite argument plays no part: a name in use makes creation fail, and the file
        // must be deleted before its name can be used again.
        return boost::make_shared<CFileWStream>(GetQueueFsName(path));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("QueueFS: Failed to create new file: [%1]. File size: [%2].", path, initialSize,
                              e);
    }
}

void COperations::CreateDir(const std::string& /*path*/) {
    throw exc::CNotImplExc("virtual void fslib::queuefs::COperations::CreateDir(const string&)");
}

bool COperations::IsObjectExist(const std::string& path) {
    try {
        return GetBufferSlots().Exists(GetQueueFsName(path));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("QueueFS: Failed to check whether file exitst: [%1].", path, e);
    }
}

void COperations::DeleteFile(const std::string& path) {
    if (m_log) logging::default_section.Message(FormatMessage("QueueFS: Deleting file: [%1].", path));
    try {
        // Frees the name at once, while streams already open carry on with the old queue. Deleting
        // an absent file passes without an error.
        GetBufferSlots().Remove(GetQueueFsName(path));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("QueueFS: Failed to delete file: [%1].", path, e);
    }
}

void COperations::RenameFile(const std::string& /*currentPath*/, const std::string& /*newPath*/) {
    throw exc::CNotImplExc(
        "virtual void fslib::queuefs::COperations::RenameFile(const string&, const string&)");
}

backup_media_ptr_t COperations::GetBackupMedia() {
    throw exc::CNotImplExc("virtual fslib::backup_media_ptr_t fslib::queuefs::COperations::GetBackupMedia()");
}

util::CFileInfo COperations::GetFileMetadata(const std::string& /*path*/, uint32_t /*selector*/) {
    // An empty record for every path, made without a lookup, so it does not tell whether the file
    // exists; IsObjectExist does.
    return {};
}

void COperations::SetFileMetadata(const util::CFileInfo& /*info*/, const std::string& /*path*/) {
    throw exc::CNotImplExc(
        "virtual void fslib::queuefs::COperations::SetFileMetadata(const util::CFileInfo&, const string&)");
}

void COperations::CreateSymLink(const std::string& /*path*/, const CSymlinkData& /*link*/) {
    throw exc::CNotImplExc(
        "virtual void fslib::queuefs::COperations::CreateSymLink(const string&, const fslib::CSymlinkData&)");
}

}  // namespace fslib::queuefs
