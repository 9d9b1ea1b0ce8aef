#include "os/fileinfo/file_info.h"

#include <sys/stat.h>

#include <boost/optional.hpp>
#include <cerrno>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/format/format_message.h"
#include "core/text/parse.h"
#include "io/devices/binary_stream.h"
#include "logging/log_section.h"
#include "os/paths/path_utils.h"

namespace {

// Presence flags travel as 32-bit words; only 1 reads back as present.
void WriteFlag(io::binary_stream_tt& stream, bool present) {
    const uint32_t word = present ? 1 : 0;
    stream.WriteExactly(&word, sizeof(word));
}

uint32_t ReadWord(io::binary_stream_tt& stream) {
    uint32_t word = 0;
    stream.ReadExactly(&word, sizeof(word));
    return word;
}

template <class T>
void WriteFlagged(io::binary_stream_tt& stream, const util::flagged_t<T>& field) {
    WriteFlag(stream, field.present);
    stream.WriteExactly(&field.value, sizeof(T));
}

template <class T>
void ReadFlagged(io::binary_stream_tt& stream, util::flagged_t<T>& field) {
    field.present = ReadWord(stream) == 1;
    stream.ReadExactly(&field.value, sizeof(T));
}

template <class T>
boost::optional<T> Optional(const util::flagged_t<T>& field) {
    return field.present ? boost::optional<T>(field.value) : boost::none;
}

}  // namespace

FileMeta::FileMeta(io::binary_stream_tt& stream) {
    DeSerialize(stream);
}

bool FileMeta::IsValid() const {
    return CreationTime.IsValid() && LastWriteTime.IsValid() && LastAccessTime.IsValid();
}

void FileMeta::ResetSecurity() {
    Acl = CPosixAclValue();
    SecurityDescriptor.clear();
    Uid.present = false;
    Gid.present = false;
    Mode.present = false;
    Xattrs.present = false;
}

void FileMeta::Serialize(io::binary_stream_tt& stream) const {
    try {
        WriteFlag(stream, Attributes.present);
        Attributes.value.Serialize(stream);
        CreationTime.Serialize(stream);
        LastWriteTime.Serialize(stream);
        LastAccessTime.Serialize(stream);
        WriteFlagged(stream, Uid);
        WriteFlagged(stream, Gid);
        WriteFlagged(stream, Mode);
        Acl.Serialize(stream);
        WriteFlag(stream, Xattrs.present);
        if (Xattrs.present) Xattrs.value.Serialize(stream);
        const auto length = NumericCast<uint32_t>(SecurityDescriptor.size());
        stream.WriteExactly(&length, sizeof(length));
        if (length != 0) stream.WriteExactly(SecurityDescriptor.data(), length);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to serialize file metadata.", e);
    }
}

void FileMeta::DeSerialize(io::binary_stream_tt& stream) {
    try {
        Attributes.present = ReadWord(stream) == 1;
        Attributes.value.DeSerialize(stream);
        CreationTime.DeSerialize(stream);
        LastWriteTime.DeSerialize(stream);
        LastAccessTime.DeSerialize(stream);
        ReadFlagged(stream, Uid);
        ReadFlagged(stream, Gid);
        ReadFlagged(stream, Mode);
        Acl = CPosixAclValue(stream);
        // Any non-zero word here announces a block, unlike the other flags.
        if (ReadWord(stream) != 0) Xattrs.Set(PosixXattrs(stream));
        const uint32_t length = ReadWord(stream);
        if (length != 0) {
            SecurityDescriptor.resize(length);
            stream.ReadExactly(SecurityDescriptor.data(), length);
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to deserialize file metadata.", e);
    }
}

namespace util {

CFileInfo::CFileInfo(io::binary_stream_tt& stream) {
    DeSerialize(stream);
}

CFileInfo CFileInfo::FromPath(const std::string& path, bool collectXattrs) {
    CFileInfo info;
    try {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            throw posix::errno_exc_t(FormatMessage("lstat failed. Path: [%1]", path), errno);
        }
        info.Name.Set(CPathUtils::GetFileName(path));
        info.Size.Set(st.st_size);
        info.FileType.Set(FileTypeFromMode(st.st_mode));
        info.LinkCount.Set(static_cast<uint32_t>(st.st_nlink));
        info.FileMeta.CreationTime = CUnixTime(st.st_mtim.tv_sec);
        info.FileMeta.LastWriteTime = CUnixTime(st.st_mtim.tv_sec);
        info.FileMeta.LastAccessTime = CUnixTime(st.st_atim.tv_sec);
        info.FileMeta.Uid.Set(st.st_uid);
        info.FileMeta.Gid.Set(st.st_gid);
        if (!S_ISLNK(st.st_mode)) info.FileMeta.Mode.Set(BitsToMode(st.st_mode & 07777));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Can't get info for file [%1].", path, e);
    }
    if (collectXattrs) {
        try {
            info.FileMeta.Xattrs.Set(PosixXattrs(path));
        } catch (const std::exception& e) {
            logging::default_section.Error(FormatMessage("Unable to collect xattrs for %1", path), e);
        }
    }
    return info;
}

std::string CFileInfo::ToString() const {
    const boost::optional<uint32_t> type =
        FileType.present ? boost::optional<uint32_t>(static_cast<uint32_t>(FileType.value)) : boost::none;
    const boost::optional<uint64_t> size =
        Size.present ? boost::optional<uint64_t>(static_cast<uint64_t>(Size.value)) : boost::none;
    return FormatMessage("Name: [{}], FileType: [{}], Size: {}", Optional(Name), type, size);
}

void CFileInfo::Serialize(io::binary_stream_tt& stream) const {
    try {
        WriteFlagged(stream, FileType);
        WriteFlagged(stream, LinkCount);
        WriteFlag(stream, Name.present);
        const auto length = NumericCast<uint32_t>(Name.value.size());
        stream.WriteExactly(&length, sizeof(length));
        if (length != 0) stream.WriteExactly(Name.value.data(), length);
        WriteFlagged(stream, Size);
        FileMeta.Serialize(stream);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to serialize file info.", e);
    }
}

void CFileInfo::DeSerialize(io::binary_stream_tt& stream) {
    try {
        ReadFlagged(stream, FileType);
        ReadFlagged(stream, LinkCount);
        Name.present = ReadWord(stream) == 1;
        stream.ReadString(Name.value);
        ReadFlagged(stream, Size);
        FileMeta.DeSerialize(stream);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to deserialize file info.", e);
    }
}

uint32_t CFileInfo::BitsToMode(uint32_t bits) {
    uint32_t mode = 0;
    uint32_t scale = 1;
    for (bits &= 07777; bits != 0; bits >>= 3, scale *= 10)
        mode += (bits & 7) * scale;
    return mode;
}

uint32_t CFileInfo::ModeToBits(uint32_t decimalCodedMode) {
    if (decimalCodedMode > 7777) {
        throw exc::runtime_exc_t("Invalid permission mode [%1]: more than four octal digits.",
                                 decimalCodedMode);
    }
    uint32_t bits = 0;
    uint32_t shift = 0;
    for (uint32_t rest = decimalCodedMode; rest != 0; rest /= 10, shift += 3) {
        const uint32_t digit = rest % 10;
        if (digit > 7) {
            throw exc::runtime_exc_t("Invalid permission mode [%1]: digit %2 is not octal.", decimalCodedMode,
                                     digit);
        }
        bits |= digit << shift;
    }
    return bits;
}

CFileInfo GetFileInfo(const std::string& path) {
    return CFileInfo::FromPath(path, true);
}

}  // namespace util
