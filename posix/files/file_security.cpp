/*
 * Reads a file's owner, group and mode, applies them to another path, and converts them to and
 * from a fixed binary form. Serialize and Deserialize must agree on the header, the field order
 * and the widths, since the offsets are fixed numbers. Failures derived from std::exception are
 * rethrown with the name of the operation, and with the path where there is one.
 */
#include "posix/files/file_security.h"

#include <sys/stat.h>

#include <boost/make_shared.hpp>
#include <cstring>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/util/little_endian.h"
#include "io/devices/mem_stream.h"
#include "posix/files/owner_mode.h"

namespace posix {

namespace {

// Three letters without a terminating zero, so that sizeof gives exactly the header's length.
constexpr char kHeader[3] = {'N', 'I', 'X'};

std::string HexByte(char byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Made unsigned first: a negative char would give a negative table index after the shift. The
    // letter A (0x41) gives "41".
    const auto value = static_cast<unsigned char>(byte);
    return std::string{kDigits[value >> 4], kDigits[value & 0xF]};
}

int32_t Low32At(const std::vector<char>& data, size_t offset) {
    // Reads eight bytes from the offset, so the caller must have checked the size; the last field
    // starts at 19 and ends at 27.
    const uint64_t value = util::ReadLittleEndian64(reinterpret_cast<const uint8_t*>(data.data() + offset));
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// The 32-bit value zero-extended, as the binary form carries it.
uint64_t Widened(int32_t value) {
    // Going through uint32_t keeps the sign from spreading: -1 is stored as 0x00000000FFFFFFFF,
    // and Low32At turns it back into -1.
    return static_cast<uint64_t>(static_cast<uint32_t>(value));
}

}  // namespace

boost::shared_ptr<posix_file_security> posix_file_security::FromPath(const std::string& path) {
    try {
        const int32_t uid = GetOwnerUid(path);
        const int32_t gid = GetOwnerGid(path);
        const int32_t mode = GetMode(path);
        return boost::make_shared<posix_file_security>(uid, gid, mode);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("posix_file_security failed to get file security, path: %1", path, e);
    }
}

void posix_file_security::Apply(const std::string& path) const {
    try {
        // The owner goes first because a change of owner can clear the set-user-ID and
        // set-group-ID bits, which SetMode then puts back.
        SetOwner(path, uid, gid);
        if ((GetLinkType(path) & S_IFMT) != S_IFLNK) SetMode(path, mode);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("posix_file_security failed to apply security for file: %1.", path, e);
    }
}

std::vector<char> posix_file_security::Serialize() const {
    try {
        ::io::mem_stream_tt<std::vector<char>> stream;
        for (const char letter : kHeader)
            stream << letter;
        stream << Widened(uid) << Widened(gid) << Widened(mode);
        return *stream.GetBuffer();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("posix_file_security failed to serialize.", e);
    }
}

boost::shared_ptr<posix_file_security> posix_file_security::Deserialize(const std::vector<char>& data) {
    try {
        // Checked before anything else, since the header comparison and the fixed offsets below
        // read without bounds checks.
        if (data.size() != kSerializedSize)
            throw exc::runtime_exc_t("Invalid security buffer size: %1 != %2", uint64_t{data.size()},
                                     uint64_t{kSerializedSize});
        if (std::memcmp(data.data(), kHeader, sizeof kHeader) != 0)
            throw exc::runtime_exc_t("Invalid security buffer data, header: %1 %2 %3.", HexByte(data[0]),
                                     HexByte(data[1]), HexByte(data[2]));
        // Three header bytes, then eight per field: 3, 3 + 8 = 11 and 11 + 8 = 19.
        return boost::make_shared<posix_file_security>(Low32At(data, 3), Low32At(data, 11),
                                                       Low32At(data, 19));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("posix_file_security failed to deserialize.", e);
    }
}

}  // namespace posix
