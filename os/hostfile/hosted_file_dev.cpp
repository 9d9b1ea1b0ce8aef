#include "os/hostfile/hosted_file_dev.h"

#include <boost/make_shared.hpp>
#include <cerrno>
#include <exception>
#include <memory>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "os/paths/free_space.h"
#include "os/paths/path_parts.h"
#include "os/paths/path_text.h"
#include "posix/files/new_file.h"

namespace io::file {
namespace {

[[noreturn]] void ThrowAlreadyExists(const std::string& path, EFileCreateMode mode) {
    throw exc::runtime_exc_t("File already exists. File path: [%1]. Disposition mode: [%2].", path,
                             FileCreateModeToString(mode));
}

void CheckSpaceForNewFile(const std::string& path, uint64_t size) {
    try {
        util::CheckFreeSpace(util::GetFolderPath(path), size);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Insufficient disk space. Cannot create file [%1]. Required disk space [%2].",
                              path, std::to_string(size), e);
    }
}

// The file of every writable disposition, a new one sized after the free-space check: O_CREAT|O_EXCL
// for ECreateNew (the file is ours only when nobody made it first); for ECreateAlways the older entry is
// removed first and the file made exclusively in its place (whatever appears there meanwhile is removed
// too, never opened); else (EOpenExisting, EOpenAlways) a regular file there is opened as it is and keeps
// its size, by posix::new_file_mode_t::kReplace without its start (never emptied): looked at before it is
// opened and confirmed by its descriptor after, never through a link (a link that stays refuses, a
// dangling one too), and a device node, a FIFO or a socket there refuses without being opened. A file
// this open made is taken back when a later step fails, with a word about an older file that went for it.
posix::posix_file_ptr_t CreateSizedFile(const std::string& path, EFileCreateMode mode, uint64_t size) {
    const posix::new_file_mode_t disposition = mode == ECreateNew      ? posix::new_file_mode_t::kCreateNew
                                               : mode == ECreateAlways ? posix::new_file_mode_t::kReplaceEntry
                                                                       : posix::new_file_mode_t::kReplace;
    std::unique_ptr<posix::new_file_t> created;
    try {
        created = std::make_unique<posix::new_file_t>(util::str_t(path), 0, disposition,
                                                      posix::new_file_start_t::kDeferred);
    } catch (const posix::errno_exc_t& e) {
        if (e.GetErrno() == EEXIST && mode == ECreateNew) ThrowAlreadyExists(path, ECreateNew);
        throw;
    }
    if (!created->Identity().made) {
        created->Keep();
        return created->File();
    }
    try {
        CheckSpaceForNewFile(path, size);
        created->File()->SetSize(size);
    } catch (const std::exception& e) {
        posix::RethrowNamingLeftovers(created->TakeBack(), e);
    }
    created->Keep();
    return created->File();
}

}  // namespace

hosted_file_dev_t::hosted_file_dev_t(const std::string& path, const posix::posix_file_ptr_t& file)
    : m_path(path), m_file(file) {}

boost::shared_ptr<hosted_file_dev_t> hosted_file_dev_t::Create(const std::string& path, bool readOnly,
                                                               EFileCreateMode mode,
                                                               file_template_ptr_t tmpl) {
    try {
        if (readOnly) {
            if (mode != EOpenExisting)
                throw exc::runtime_exc_t("Unsupported disposition mode for read-only file access.");
            return boost::make_shared<hosted_file_dev_t>(path, posix::posix_file_t::OpenFile4Read(path));
        }
        // No look by name first: the open itself tells whether the path held an entry.
        return boost::make_shared<hosted_file_dev_t>(path,
                                                     CreateSizedFile(path, mode, tmpl ? tmpl->GetSize() : 0));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to create file. File path: [%1]. Read only mode: [%2]. Disposition mode: [%3]. Template "
            "parameters: [%4].",
            path, std::string(readOnly ? "true" : "false"), FileCreateModeToString(mode),
            tmpl ? FileSizeToString(*tmpl) : std::string(), e);
    }
}

size_t hosted_file_dev_t::Read(void* buf, size_t size) {
    return m_file->Read(buf, size);
}

size_t hosted_file_dev_t::Write(const void* buf, size_t size) {
    return m_file->Write(buf, size);
}

uint64_t hosted_file_dev_t::Seek(int64_t offset, int moveMethod) {
    switch (moveMethod) {
        case 0:
            return static_cast<uint64_t>(m_file->SetPosition(offset));
        case 1:
            return static_cast<uint64_t>(m_file->SetPositionFromCurrent(offset));
        case 2:
            return static_cast<uint64_t>(m_file->SetPositionFromEnd(offset));
        default:
            throw exc::runtime_exc_t("HostFS: Invalid move method: [%1]. File path: [%2].", moveMethod,
                                     m_path);
    }
}

void hosted_file_dev_t::Flush() {
    m_file->Flush();
}

uint64_t hosted_file_dev_t::GetSize() {
    return m_file->GetSize();
}

void hosted_file_dev_t::EnsureFreeSpace(uint64_t requiredSize) {
    const uint64_t current = GetSize();
    if (current >= requiredSize) return;
    try {
        util::CheckFreeSpace(util::GetFolderPath(m_path), requiredSize - current);
    } catch (const std::exception& e) {
        std::string available;
        try {
            available = std::to_string(util::GetFreeSpace(m_path));
        } catch (const std::exception& measure) {
            available = measure.what();
        }
        exc::RethrowWithTrace(
            "Insufficient disk space. Cannot store data in backup file [%1]. Current size: [%2]. Required "
            "size: "
            "[%3]. Free space available: [%4].",
            m_path, std::to_string(current), std::to_string(requiredSize), available, e);
    }
}

file_io_dev_ptr_t hosted_file_factory_t::CreateFileDev(const std::string& path, bool readOnly,
                                                       EFileCreateMode mode, file_template_ptr_t tmpl) {
    return hosted_file_dev_t::Create(path, readOnly, mode, std::move(tmpl));
}

bool hosted_file_factory_t::HasDirectoryPart(const std::string& path) {
    return util::HasDirectoryPart(path);
}

void hosted_file_factory_t::SplitPath(const std::string& path, std::string& dir, std::string& name) {
    util::SplitPath(path, dir, name);
}

std::string hosted_file_factory_t::PathCombine(const std::string& a, const std::string& b) {
    return util::PathCombine(a, b);
}

}  // namespace io::file
