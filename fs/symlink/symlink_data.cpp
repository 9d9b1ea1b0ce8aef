/*
 * Holds a link record in memory and moves it to and from a byte stream. The methods that treat the
 * data as target text first check the type, while the stream methods carry any type unchanged.
 * Writing and reading mirror each other field by field through the small helpers, which turn a
 * short transfer into an exception, so a change to one side needs the same change on the other.
 */
#include "fs/symlink/symlink_data.h"

#include <algorithm>
#include <utility>

#include "core/exc/internal_error.h"
#include "core/exc/rethrow.h"
#include "core/format/format_message.h"
#include "core/util/checked_cast.h"
#include "core/util/little_endian.h"
#include "io/devices/binary_stream.h"
#include "io/devices/io_dev_redirector.h"

namespace fslib {

namespace {

constexpr const char* kNotPosixForSet = "Symlink target can be set only for POSIX-type symlinks";

// A length read from a stream is not trusted for an allocation: the data grow as their bytes
// arrive, so a corrupt length fails on the missing bytes instead of reserving up to 4 GiB first.
// Every real link target and reparse payload fits one piece, and is read in one read.
constexpr size_t kReadPiece = 1 << 20;

void WriteExactly(io::io_dev_redirector_t& stream, const void* data, size_t count) {
    // Write reports a short transfer by its count, so the count has to be compared.
    const size_t written = stream.Write(data, count);
    if (written != count) io::stream_detail::ThrowShortWrite(written, count);
}

// The bytes are laid out explicitly, so the form does not depend on the machine: 258 is written as
// 02 01 00 00.
void WriteUInt32(io::io_dev_redirector_t& stream, uint32_t value) {
    unsigned char bytes[4];
    util::WriteLittleEndian32(bytes, value);
    WriteExactly(stream, bytes, sizeof(bytes));
}

uint32_t ReadUInt32(io::io_dev_redirector_t& stream) {
    unsigned char bytes[4];
    // One read has to deliver all four bytes; fewer count as a failure and are not topped up by a
    // second read.
    const size_t received = stream.Read(bytes, sizeof(bytes));
    if (received != sizeof(bytes)) io::stream_detail::ThrowShortRead(received, sizeof(bytes));
    return util::ReadLittleEndian32(bytes);
}

}  // namespace

CSymlinkData::CSymlinkData(int32_t type, uint32_t flags, std::vector<char> data)
    : m_type(type), m_data(std::move(data)), m_flags(flags) {}

CSymlinkData::CSymlinkData(int32_t type, const std::string& posixTarget) : m_type(type) {
    // The check reads m_type, which the initializer list has already set.
    if (!IsPosix()) throw exc::COrselInternalError(kNotPosixForSet);
    m_data.assign(posixTarget.begin(), posixTarget.end());
}

CSymlinkData::CSymlinkData(io::io_dev_redirector_t& stream) {
    // Only type and data come from the stream, so the flags keep their default of 0.
    Deserialize(stream);
}

std::string CSymlinkData::GetPosixTarget() const {
    if (!IsPosix()) throw exc::COrselInternalError("Symlink is empty or not posix-compatible");
    return std::string(m_data.begin(), m_data.end());
}

void CSymlinkData::SetPosixTarget(const std::string& target) {
    // Checked before the assignment, so a refused call leaves the data as they were.
    if (!IsPosix()) throw exc::COrselInternalError(kNotPosixForSet);
    m_data.assign(target.begin(), target.end());
}

cnt::byte_array_ptr CSymlinkData::GetRawData() const {
    return cnt::MakeSharedArray(m_data.data(), m_data.size());
}

std::string CSymlinkData::ToString() const {
    switch (m_type) {
        case kPosixFileLink:
            return FormatMessage("[FILELINK->'{}']", GetPosixTarget());
        case kPosixDirLink:
            return FormatMessage("[DIRLINK->'{}']", GetPosixTarget());
        case kReparsePointFile:
            return FormatMessage("[REPARSEPOINT_FILE {} bytes]", m_data.size());
        case kReparsePointDir:
            return FormatMessage("[REPARSEPOINT_DIR {} bytes]", m_data.size());
        // An empty record ends here too, as "[UNKNOWN SYMLINK TYPE 0, 0 bytes]".
        default:
            return FormatMessage("[UNKNOWN SYMLINK TYPE {}, {} bytes]", m_type, m_data.size());
    }
}

void CSymlinkData::Serialize(io::io_dev_redirector_t& stream) const {
    try {
        // The cast keeps the bits and reading casts them back: a type of -1 travels as 0xFFFFFFFF
        // and returns as -1.
        WriteUInt32(stream, static_cast<uint32_t>(m_type));
        // A size that does not fit 32 bits fails here, when the type has already been written.
        WriteUInt32(stream, util::checked_cast<uint32_t>(m_data.size()));
        // A short write of the data would lose bytes as surely as one of the header.
        if (!m_data.empty()) WriteExactly(stream, m_data.data(), m_data.size());
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to serialize symlink data.", e);
    }
}

void CSymlinkData::Deserialize(io::io_dev_redirector_t& stream) {
    try {
        m_type = static_cast<int32_t>(ReadUInt32(stream));
        const uint32_t length = ReadUInt32(stream);
        // Gathered aside and moved into the record only when complete.
        std::vector<char> data;
        size_t received = 0;
        while (received < length) {
            // A length of 2621440 is read as 1048576, 1048576 and 524288 bytes; a length of 0
            // skips the loop and leaves the record with empty data.
            const size_t piece = std::min<size_t>(length - received, kReadPiece);
            data.resize(received + piece);
            const size_t got = stream.Read(data.data() + received, piece);
            // Reports the data bytes received over all pieces against the full length, not those
            // of the last piece.
            if (got != piece) io::stream_detail::ThrowShortRead(received + got, length);
            received += piece;
        }
        m_data = std::move(data);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to deserialize symlink data.", e);
    }
}

}  // namespace fslib
