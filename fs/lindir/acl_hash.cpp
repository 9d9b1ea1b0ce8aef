/*
 * Builds an MD5 digest over a fixed byte sequence made from an entry's ids, mode and ACL data, and
 * stores it in the record as Base64. CalcAclHash decides by mode whether to hash at all, then
 * feeds the engine in the order that the file-system type calls for. The order and width of each
 * field shape the digest, so changing either changes the hashes of unchanged entries.
 */
#include "fs/lindir/acl_hash.h"

#include <sys/xattr.h>

#include <array>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <vector>

#include "core/codec/base64.h"
#include "core/exc/errno_exc.h"
#include "core/util/little_endian.h"
#include "crypto/alglib/md5_lite_digest_engine.h"
#include "fs/log/fs_log_section.h"
#include "io/devices/binary_stream.h"
#include "io/devices/mem_dev.h"
#include "nfs/nfs4_acl.h"
#include "os/fileinfo/posix_xattrs.h"
#include "posix/files/sys_calls.h"

namespace fslib::lindir {

namespace {

const char* const kNfs4AclName = "system.nfs4_acl";

// Fixes the byte order, so that the digest does not depend on the host. Callers name T because it
// sets how many bytes are fed: 0 adds eight zero bytes as uint64_t but four as uint32_t.
template <class T>
void FeedLittleEndian(alglib::calc::CMd5LiteDigestEngine& engine, T value) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    std::array<uint8_t, sizeof(T)> bytes{};
    if constexpr (sizeof(T) == 8)
        util::WriteLittleEndian64(bytes.data(), value);
    else
        util::WriteLittleEndian32(bytes.data(), value);
    engine.Update(bytes.data(), bytes.size());
}

// The attribute's value; false when the path has none (or its file system keeps none).
bool ReadNfs4Acl(const std::string& path, std::vector<char>& value) {
    // A value that grows between the two calls is asked for again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A buffer size of 0 only asks for the current length of the value.
        const ssize_t size = posix::SysCalls().lgetxattr(path.c_str(), kNfs4AclName, nullptr, 0);
        if (size < 0) {
            if (errno == ENODATA || errno == ENOTSUP) return false;
            throw posix::errno_exc_t("Failed to read the extended attribute %1 of %2", kNfs4AclName, path,
                                     errno);
        }
        value.assign(static_cast<size_t>(size), '\0');
        const ssize_t read =
            posix::SysCalls().lgetxattr(path.c_str(), kNfs4AclName, value.data(), value.size());
        if (read >= 0) {
            // The value may have shrunk since its length was read; cutting the buffer keeps the
            // padding zeros away from the decoder.
            value.resize(static_cast<size_t>(read));
            return true;
        }
        // The attribute can also vanish between the two calls, which counts as never having had
        // one.
        if (errno == ENODATA || errno == ENOTSUP) return false;
        if (errno != ERANGE)
            throw posix::errno_exc_t("Failed to read the extended attribute %1 of %2", kNfs4AclName, path,
                                     errno);
    }
    // Reached when the value outgrew the buffer on all three attempts.
    throw posix::errno_exc_t("Failed to read the extended attribute %1 of %2", kNfs4AclName, path, ERANGE);
}

}  // namespace

void CalcAclHash(const std::string& path, SEntryInfo& record, uint8_t aclMode, uint8_t fsType) {
    // A record that is skipped here keeps whatever aclHash it already had.
    if (aclMode != kAclHashAlways && !(aclMode == kAclHashDirectories && record.isDirectory)) return;
    alglib::calc::CMd5LiteDigestEngine engine;
    if (fsType == kAclOfXattrs) {
        const auto device = boost::make_shared<io::mem_dev_tt<std::vector<unsigned char>>>();
        io::binary_stream_tt stream(device);
        PosixXattrs(path).Serialize(stream);
        const auto& bytes = *device->GetBuffer();
        if (!bytes.empty()) engine.Update(bytes.data(), bytes.size());
        FeedLittleEndian<uint64_t>(engine, record.uid);
        FeedLittleEndian<uint64_t>(engine, record.gid);
        FeedLittleEndian<uint64_t>(engine, record.rawMode);
    } else if (fsType == kAclOfNfs4) {
        // Sixteen zero bytes take the place of the two ids, so a change of owner does not alter
        // this type's hash.
        FeedLittleEndian<uint64_t>(engine, 0);
        FeedLittleEndian<uint64_t>(engine, 0);
        // The mask drops the file type and the set-id and sticky bits: 0100640 becomes 0640, fed
        // as the bytes a0 01 00 00.
        FeedLittleEndian<uint32_t>(engine, static_cast<uint32_t>(record.rawMode & 0777));
        std::vector<char> value;
        if (ReadNfs4Acl(path, value)) {
            const std::vector<char> acl = nfs::DecodeNfs4AclXattr(value);
            if (!acl.empty()) engine.Update(acl.data(), acl.size());
        } else {
            // A missing attribute is no error: the hash then covers just the 20 bytes fed above.
            fs_section.WarningFmt("Nfs4 Acl extended attribute for %1 was not initialized", path);
        }
    } else {
        FeedLittleEndian<uint64_t>(engine, record.uid);
        FeedLittleEndian<uint64_t>(engine, record.gid);
        FeedLittleEndian<uint32_t>(engine, static_cast<uint32_t>(record.rawMode & 0777));
    }
    const auto digest = engine.Final();
    // The 16 digest bytes become 24 characters of Base64.
    record.aclHash = Base64Encode(digest.data(), digest.size());
}

}  // namespace fslib::lindir
