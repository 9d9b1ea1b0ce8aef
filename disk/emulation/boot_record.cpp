#include "disk/emulation/boot_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/util/checked_cast.h"
#include "core/util/little_endian.h"
#include "core/util/scoped_fd.h"
#include "disk/emulation/builtin_boot_program.h"
#include "logging/log_section.h"

namespace disklib::emulation::disk::mbr {

namespace {

// Reads exactly size bytes at offset, retrying short reads and interruptions.
bool ReadFully(int fd, uint8_t* buffer, uint64_t size, uint64_t offset) {
    while (size > 0) {
        const ssize_t got =
            ::pread(fd, buffer, std::min<uint64_t>(size, 1u << 30), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        buffer += got;
        size -= static_cast<uint64_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

}  // namespace

CBootRecord::CBootRecord(const entries_t& entries, uint64_t blockSize, uint32_t diskId)
    : m_blockSize(blockSize) {
    const uint32_t size = util::checked_cast<uint32_t>(blockSize);
    if (size == 0) throw exc::runtime_exc_t("Buffer is empty.");
    if (size < kRecordSize)
        throw exc::runtime_exc_t(
            FormatMessage("A boot record needs blocks of at least 512 bytes, not %1.", size));
    m_bytes.assign(size, 0);
    std::copy(kBuiltInBootProgram.begin(), kBuiltInBootProgram.end(), m_bytes.begin());
    util::WriteLittleEndian32(m_bytes.data() + kDiskSignatureOffset, diskId);
    std::copy(entries.begin(), entries.end(), m_bytes.begin() + kEntriesOffset);
    StoreBootSignature(m_bytes.data());
}

void CBootRecord::Check(const CLba& addr, uint32_t blocks, const char* verb, const char* countName) const {
    if (addr.GetBlockSize() != m_blockSize)
        throw exc::runtime_exc_t(
            FormatMessage("Failed to %1 boot record: addr.GetBlockSize(): [%2] != m_blockSize: [%3]", verb,
                          addr.GetBlockSize(), m_blockSize));
    if (addr.Value() > 1 || blocks > 1 - addr.Value())
        throw exc::runtime_exc_t(
            FormatMessage("Failed to %1 boot record: addr.Value(): [%2] + %3: [%4] > GetSizeLba(): %5", verb,
                          addr.Value(), countName, blocks, 1));
    if (m_bytes.empty()) throw exc::runtime_exc_t("Buffer is empty.");
}

void CBootRecord::Read(CLba addr, void* buffer, uint32_t blocksToRead) {
    if (blocksToRead == 0) return;
    Check(addr, blocksToRead, "read", "blocksToRead");
    std::memcpy(buffer, m_bytes.data(), m_bytes.size());
}

void CBootRecord::Write(CLba addr, const void* buffer, uint32_t blocksToWrite) {
    if (blocksToWrite == 0) return;
    Check(addr, blocksToWrite, "write", "blocksToWrite");
    std::memcpy(m_bytes.data(), buffer, m_bytes.size());
}

CLinuxBootRecord::CLinuxBootRecord(const std::string& path, const entries_t& entries, uint64_t offset,
                                   uint64_t length, uint64_t blockSize)
    : m_blockSize(blockSize) {
    if (length == 0) {
        logging::dsk_section.Warning("LinuxBootRecord is empty.");
        return;
    }
    try {
        if (length < kRecordSize)
            throw exc::runtime_exc_t(FormatMessage("Invalid boot record length [%1].", length));
        // Only read: the record's writes stay in memory, never reach the file.
        const util::CScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        const auto unreadable = [&] {
            return exc::runtime_exc_t(
                FormatMessage("Unable to read LinuxBootRecord from device [%1].", path));
        };
        if (!fd.IsOpen()) throw unreadable();
        const off_t end = ::lseek(fd.Get(), 0, SEEK_END);
        // Checked before anything is allocated: the length comes from outside.
        if (end < 0 || offset > static_cast<uint64_t>(end) || length > static_cast<uint64_t>(end) - offset)
            throw unreadable();
        m_bytes.assign(length, 0);
        if (!ReadFully(fd.Get(), m_bytes.data(), length, offset)) throw unreadable();
        std::copy(entries.begin(), entries.end(), m_bytes.begin() + kEntriesOffset);
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Unable to create LinuxBootRecord.", e);
    }
}

uint64_t CLinuxBootRecord::GetSizeLba() {
    return m_bytes.size() < m_blockSize ? 1 : m_bytes.size() / m_blockSize;
}

uint64_t CLinuxBootRecord::Position(const CLba& addr, uint32_t blocks) const {
    const uint64_t a = addr.GetBlockSize();
    const uint64_t size = m_bytes.size();
    // a * (value + blocks) <= size, computed without wrapping.
    const bool inside = a == 0 || (addr.Value() <= size / a && blocks <= size / a - addr.Value());
    if (!inside)
        throw exc::runtime_exc_t(
            FormatMessage("The boot record holds [%1] bytes; blocks %2 to %3 of [%4] bytes lie beyond them.",
                          size, addr.Value(), addr.Value() + blocks - 1, a));
    return a * addr.Value();
}

void CLinuxBootRecord::Read(CLba addr, void* buffer, uint32_t blocksToRead) {
    if (blocksToRead == 0) return;
    try {
        const uint64_t at = Position(addr, blocksToRead);
        std::memcpy(buffer, m_bytes.data() + at, addr.GetBlockSize() * blocksToRead);
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("LinuxBootRecord: Unable to read data.", e);
    }
}

void CLinuxBootRecord::Write(CLba addr, const void* buffer, uint32_t blocksToWrite) {
    if (blocksToWrite == 0) return;
    try {
        const uint64_t at = Position(addr, blocksToWrite);
        std::memcpy(m_bytes.data() + at, buffer, addr.GetBlockSize() * blocksToWrite);
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("LinuxBootRecord: Unable to write data.", e);
    }
}

}  // namespace disklib::emulation::disk::mbr
